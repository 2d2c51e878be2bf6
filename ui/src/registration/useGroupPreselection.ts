// The competition group a form holds follows its eligible groups. A group the form took by itself
// follows the first eligible group whenever the list changes; one the operator picked, or the
// competitor's registration holds, stays while it is eligible (a list with the same names is no
// change), and gives way to the first eligible group once it is not. With no group eligible the
// form holds none: it never holds a group its select does not offer.
//
// The registration's group as it stands stays whatever the list, and is offered beside it: the
// registration is in that group, and a save that changes only the payment keeps it there. An
// empty one is shown as no group chosen. It becomes an ordinary kept group once the operator
// changes what the list depends on, unless it names no competition group at all (another desk's
// empty one, a course id left by the store's fix-up): nobody chose a group for that registration,
// and the form does not choose one for it either.
export interface GroupChoice {
  name: string;
  // "auto": taken by the form; "registered": the registration's, as opened; "kept": the
  // registration's after the list was changed; "picked": the operator's.
  source: "auto" | "registered" | "kept" | "picked";
}

export const AUTO_GROUP: GroupChoice = { name: "", source: "auto" };

// The same object when nothing changes.
export function preselectedGroup(choice: GroupChoice, eligible: readonly { name: string }[]): GroupChoice {
  if (choice.source === "registered") return choice;
  if (eligible.length === 0) return choice.name !== "" || choice.source !== "auto" ? AUTO_GROUP : choice;
  if (choice.source !== "auto" && eligible.some((g) => g.name === choice.name)) return choice;
  const first = eligible[0].name;
  return choice.source === "auto" && choice.name === first ? choice : { name: first, source: "auto" };
}

// The groups the select offers: the eligible ones, and the registration's own while it stands.
export function offeredGroups<G extends { name: string }>(choice: GroupChoice, eligible: readonly G[]): readonly (G | { name: string })[] {
  if (choice.source !== "registered" || choice.name === "" || eligible.some((g) => g.name === choice.name)) return eligible;
  return [{ name: choice.name }, ...eligible];
}

// After a change of what the list depends on: a registration's group among `groups` (the desk's
// competition groups) turns into an ordinary kept one.
export const listChanged =
  (groups: readonly { name: string }[]) =>
  (choice: GroupChoice): GroupChoice =>
    choice.source === "registered" && groups.some((g) => g.name === choice.name) ? { ...choice, source: "kept" } : choice;

// Applied while the form is drawn, so no frame shows a group that is not on offer. `update` must
// set the drawing component's own state, from the value it holds then (an update queued in the
// same drawing comes first); gives the group to show, "" for none.
export function useGroupPreselection(
  choice: GroupChoice,
  eligible: readonly { name: string }[],
  update: (next: (held: GroupChoice) => GroupChoice) => void,
): string {
  const next = preselectedGroup(choice, eligible);
  if (next !== choice) update((held) => preselectedGroup(held, eligible));
  return next.name;
}
