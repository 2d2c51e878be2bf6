// The registration dialog's form as one state: what the dialog opened with, the gender and date the
// operator completes, their other edits, and the group the form holds. Each change is an action,
// and every action leaves the group one the form may hold (see useGroupPreselection).
import { useReducer } from "react";
import type { CompetitionGroupPayload, DesktopCompetitorRow, Gender } from "../api/contracts";
import { filterCompetitionGroups, sortCompetitionGroups } from "./competitionGroups";
import { sameRegistration, type FormEdits, type OpenedWith, type Registration } from "./openedWith";
import { AUTO_GROUP, listChanged, preselectedGroup, type GroupChoice } from "./useGroupPreselection";

export interface DialogForm {
  opened: OpenedWith;
  // The lists handed in are the selected event's.
  eventReady: boolean;
  // The desk's competition groups, as last handed in.
  groups: readonly CompetitionGroupPayload[];
  // A missing gender or date as completed so far; "" for none. Kept when the event changes: they
  // are the competitor's, not the event's.
  gender: Gender | "";
  dob: string;
  // Dropped when the lists change event: nothing chosen for one event is carried into another.
  edits: FormEdits;
  groupChoice: GroupChoice;
}

export type DialogAction =
  // What the dialog is handed, as it is drawn: the competitor, their registration, whether the lists
  // are the selected event's, the desk's groups.
  | { type: "shown"; opened: OpenedWith; eventReady: boolean; groups: readonly CompetitionGroupPayload[] }
  | { type: "completed"; gender?: Gender; dob?: string }
  | { type: "edited"; change: FormEdits }
  | { type: "groupPicked"; name: string };

// While the lists are another event's, the dialog holds no registration.
export function openedWith(competitor: DesktopCompetitorRow, registration: Registration | null, eventReady: boolean): OpenedWith {
  return {
    competitorId: competitor.competitorId,
    gender: competitor.gender,
    dob: competitor.dob,
    registration: eventReady ? registration : null,
    storedGroup: competitor.selectedCompetitionGroupName,
  };
}

const sameOpened = (a: OpenedWith, b: OpenedWith) =>
  a.competitorId === b.competitorId &&
  a.gender === b.gender &&
  a.dob === b.dob &&
  a.storedGroup === b.storedGroup &&
  sameRegistration(a.registration, b.registration);

// Groups handed in anew with the same content are no change (a reload brings every list anew).
const sameGroups = (a: readonly CompetitionGroupPayload[], b: readonly CompetitionGroupPayload[]) =>
  a === b ||
  (a.length === b.length &&
    a.every(
      (g, i) =>
        g.name === b[i].name &&
        g.gender === b[i].gender &&
        g.minYear === b[i].minYear &&
        g.maxYear === b[i].maxYear &&
        g.priceCents === b[i].priceCents,
    ));

const openingGroup = (registration: Registration | null): GroupChoice =>
  registration === null ? AUTO_GROUP : { name: registration.groupName, source: "registered" };

// The groups the completed gender and date admit, in the order the select offers them.
export const eligibleGroups = (form: Pick<DialogForm, "gender" | "dob" | "groups">): CompetitionGroupPayload[] =>
  sortCompetitionGroups(filterCompetitionGroups(form.gender || null, form.dob || null, form.groups));

// The same object when the group stands.
function withPreselection(form: DialogForm): DialogForm {
  const groupChoice = preselectedGroup(form.groupChoice, eligibleGroups(form));
  return groupChoice === form.groupChoice ? form : { ...form, groupChoice };
}

export function openingForm(shown: Extract<DialogAction, { type: "shown" }>): DialogForm {
  const { opened, eventReady, groups } = shown;
  return withPreselection({
    opened,
    eventReady,
    groups,
    gender: opened.gender ?? "",
    dob: opened.dob ?? "",
    edits: {},
    groupChoice: openingGroup(opened.registration),
  });
}

// The same object when nothing changes, so a drawing that hands in what it held dispatches nothing.
export function dialogForm(form: DialogForm, action: DialogAction): DialogForm {
  switch (action.type) {
    case "shown": {
      const { opened, eventReady } = action;
      const groups = sameGroups(action.groups, form.groups) ? form.groups : action.groups;
      if (eventReady === form.eventReady && groups === form.groups && sameOpened(opened, form.opened)) return form;
      // A registration that changes under the dialog (another desk's, brought by a sync; the lists
      // turning to another event) brings its group, unless the operator picked one.
      const registrationChanged = !sameRegistration(opened.registration, form.opened.registration);
      return withPreselection({
        ...form,
        opened,
        eventReady,
        groups,
        edits: eventReady === form.eventReady ? form.edits : {},
        groupChoice: registrationChanged && form.groupChoice.source !== "picked" ? openingGroup(opened.registration) : form.groupChoice,
      });
    }
    case "completed":
      return withPreselection({
        ...form,
        gender: action.gender ?? form.gender,
        dob: action.dob ?? form.dob,
        groupChoice: listChanged(form.groups)(form.groupChoice),
      });
    case "edited":
      return { ...form, edits: { ...form.edits, ...action.change } };
    case "groupPicked":
      return withPreselection({ ...form, groupChoice: { name: action.name, source: "picked" } });
  }
}

// What the dialog is handed is taken in as it is drawn, so that no frame shows a form that does
// not follow it (a dispatch while drawing redraws at once, before anything is shown).
export function useDialogForm(
  competitor: DesktopCompetitorRow,
  registration: Registration | null,
  eventReady: boolean,
  groups: readonly CompetitionGroupPayload[],
) {
  const shown: DialogAction = { type: "shown", opened: openedWith(competitor, registration, eventReady), eventReady, groups };
  const [held, dispatch] = useReducer(dialogForm, shown, openingForm);
  const form = dialogForm(held, shown);
  if (form !== held) dispatch(shown);
  return [form, dispatch] as const;
}
