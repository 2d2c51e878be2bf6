// What the registration dialog opened with, and what a save sends. The plan compares the form with
// that one value, so that every difference the operator made is sent and nothing else is: a
// registration is written only when the course or the group changed.
import type {
  DesktopCompetitorRow,
  DesktopUpdateCompetitorDataRequest,
  Gender,
  RecentRegistration,
  SelectedRegistration,
} from "../api/contracts";
import { translate } from "../text/translations";

// A competitor's registration in the selected event as it stands.
export interface Registration {
  courseId: string;
  // Whatever its name: empty for another desk's registration that came without one, a course id
  // where the store's start-up fix-up put one in its place.
  groupName: string;
  // What it costs as written; null when the held lists lack it.
  priceCents: number | null;
  paidPriceCents: number;
  paymentMethod: string;
}

// The competitor's held registration, in the group of their newest one (the recent list is newest
// first); null when they have none.
export function standingRegistration(
  competitorId: string,
  selected: ReadonlyMap<string, SelectedRegistration>,
  recent: readonly RecentRegistration[],
): Registration | null {
  const held = selected.get(competitorId);
  if (!held) return null;
  const newest = recent.find((r) => r.competitorId === competitorId);
  return {
    courseId: held.courseId,
    groupName: newest?.competitionGroupName ?? "",
    priceCents: newest?.priceCents ?? null,
    paidPriceCents: held.paidPriceCents,
    paymentMethod: held.paymentMethod,
  };
}

export interface OpenedWith {
  competitorId: string;
  // The competitor record's own values; only a missing one is completed.
  gender: Gender | null;
  dob: string | null;
  // Null when the competitor has none in the event, and while the lists are another event's.
  registration: Registration | null;
  // The group the store holds for the competitor (the row's selected group).
  storedGroup: string | null;
}

export const sameRegistration = (a: Registration | null, b: Registration | null) =>
  a === b ||
  (a !== null &&
    b !== null &&
    a.courseId === b.courseId &&
    a.groupName === b.groupName &&
    a.priceCents === b.priceCents &&
    a.paidPriceCents === b.paidPriceCents &&
    a.paymentMethod === b.paymentMethod);

// The parts of the form the operator has changed; a part left out follows what the dialog opened
// with, so a registration that changes under the dialog (another desk's, brought by a sync) shows
// as it now stands wherever the operator changed nothing.
export interface FormEdits {
  course?: string | null;
  method?: string;
  price?: { custom: boolean; amount: string };
  paymentGroupId?: string;
}

export interface FormShows {
  gender: Gender | "";
  dob: string;
  // "" for none.
  group: string;
  // The group is one of the desk's competition groups: a registration is written only in one.
  knownGroup: boolean;
  // "" for none.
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
  const held = opened.registration;
  const registers = held === null || form.courseId !== held.courseId || form.group !== held.groupName;
  // Only a registration to write needs the choices: a registration kept as it stands is in
  // whatever group it holds, an empty one included.
  const missing = registers ? missingChoices(form.knownGroup ? form.group : "", form.courseId) : NOTHING_MISSING;
  if (missing.groupError || missing.courseError) return { ...missing, commands: [] };
  const plan: SaveCommand[] = [];
  const request: DesktopUpdateCompetitorDataRequest = { competitorId: opened.competitorId };
  if (!opened.gender && form.gender) request.gender = form.gender;
  if (!opened.dob && form.dob.trim()) request.dob = form.dob.trim();
  if (request.gender !== undefined || request.dob !== undefined) plan.push({ kind: "competitorData", request });

  if (registers && form.group !== (opened.storedGroup ?? "")) plan.push({ kind: "group", group: form.group });
  if (form.joinPaymentGroupId !== null) plan.push({ kind: "member", paymentGroupId: form.joinPaymentGroupId });

  if (registers) {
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

const NOTHING_MISSING = { groupError: "", courseError: "" };

// Both dialogs require a group and a course before they register; "" for none.
export function missingChoices(group: string, course: string): { groupError: string; courseError: string } {
  return {
    groupError: group ? "" : translate("competition_group_required"),
    courseError: course ? "" : translate("course_required"),
  };
}
