// What a registration save sends: worked out from what the dialog opened with and what the form
// shows now, so that every difference the operator sees is sent and nothing else is.
import type { DesktopUpdateCompetitorDataRequest, Gender } from "../api/contracts";
import { translate } from "../text/translations";

export interface OpenedWith {
  competitorId: string;
  // The competitor record's own values; only a missing one is completed.
  gender: string | null;
  dob: string | null;
  // The registration as it stands, null when the competitor has none in the event.
  registration: {
    courseId: string;
    groupName: string;
    paidPriceCents: number;
    paymentMethod: string;
  } | null;
  // The group the store holds for the competitor (the row's selected group).
  storedGroup: string | null;
}

export interface FormShows {
  gender: Gender | "";
  dob: string;
  // "" for none; both are required.
  group: string;
  courseId: string;
  paidPriceCents: number;
  // The method as it is stored ("other(" + payment group + ")" included).
  paymentMethod: string;
  // The payment group the competitor joins with this save, null for none.
  joinPaymentGroupId: string | null;
}

export type SaveCommand =
  | { kind: "competitorData"; request: DesktopUpdateCompetitorDataRequest }
  | { kind: "group"; group: string }
  | { kind: "member"; paymentGroupId: string }
  | { kind: "register"; courseId: string; paidPriceCents: number; paymentMethod: string; group: string }
  | { kind: "payment"; paidPriceCents: number; paymentMethod: string };

export interface SavePlan {
  groupError: string;
  courseError: string;
  // In the order they are sent; none while a choice is missing. A new member comes before the
  // registration, so the store prices the entry with the group.
  commands: SaveCommand[];
}

export function savePlan(opened: OpenedWith, form: FormShows): SavePlan {
  const missing = missingChoices(form.group, form.courseId);
  if (missing.groupError || missing.courseError) return { ...missing, commands: [] };
  const plan: SaveCommand[] = [];
  const request: DesktopUpdateCompetitorDataRequest = { competitorId: opened.competitorId };
  if (!opened.gender && form.gender) request.gender = form.gender;
  if (!opened.dob && form.dob.trim()) request.dob = form.dob.trim();
  if (request.gender !== undefined || request.dob !== undefined) plan.push({ kind: "competitorData", request });

  if (form.group !== (opened.storedGroup ?? "")) plan.push({ kind: "group", group: form.group });
  if (form.joinPaymentGroupId !== null) plan.push({ kind: "member", paymentGroupId: form.joinPaymentGroupId });

  const held = opened.registration;
  if (held === null || form.courseId !== held.courseId || form.group !== held.groupName) {
    plan.push({
      kind: "register",
      courseId: form.courseId,
      paidPriceCents: form.paidPriceCents,
      paymentMethod: form.paymentMethod,
      group: form.group,
    });
  } else if (form.paymentMethod !== held.paymentMethod || form.paidPriceCents !== held.paidPriceCents) {
    plan.push({ kind: "payment", paidPriceCents: form.paidPriceCents, paymentMethod: form.paymentMethod });
  }
  return { ...missing, commands: plan };
}

// Both dialogs require a group and a course before they save; "" for none.
export function missingChoices(group: string, course: string): { groupError: string; courseError: string } {
  return {
    groupError: group ? "" : translate("competition_group_required"),
    courseError: course ? "" : translate("course_required"),
  };
}
