// The competition group a form holds follows its eligible groups: a group that is still eligible
// stays, so the operator's choice survives new lists (a list with the same names is no change);
// an empty or no longer eligible one becomes the first eligible group. With no group eligible the
// form keeps its group or clears it.
export type WhenNoneEligible = "keep" | "clear";

export function preselectedGroup(
  group: string,
  eligible: readonly { name: string }[],
  whenNone: WhenNoneEligible,
): string {
  if (eligible.length === 0) return whenNone === "clear" ? "" : group;
  return group && eligible.some((g) => g.name === group) ? group : eligible[0].name;
}

// Applied while the form is drawn, so no frame shows a group that is not on offer. `setGroup` must
// set the drawing component's own state; gives the group to show.
export function useGroupPreselection(
  group: string,
  eligible: readonly { name: string }[],
  setGroup: (name: string) => void,
  whenNone: WhenNoneEligible,
): string {
  const next = preselectedGroup(group, eligible, whenNone);
  if (next !== group) setGroup(next);
  return next;
}
