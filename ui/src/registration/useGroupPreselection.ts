// The competition group a form holds follows its eligible groups. A group the form took by itself
// follows the first eligible group whenever the list changes; one the operator picked, or the
// competitor's registration holds, stays while it is eligible (a list with the same names is no
// change), and gives way to the first eligible group once it is not. With no group eligible the
// form keeps its group or clears it.
export type WhenNoneEligible = "keep" | "clear";

export interface GroupChoice {
  name: string;
  // "auto": taken by the form; "kept": the registration's; "picked": the operator's.
  source: "auto" | "kept" | "picked";
}

export const AUTO_GROUP: GroupChoice = { name: "", source: "auto" };

// The same object when nothing changes.
export function preselectedGroup(
  choice: GroupChoice,
  eligible: readonly { name: string }[],
  whenNone: WhenNoneEligible,
): GroupChoice {
  if (eligible.length === 0) {
    return whenNone === "clear" && (choice.name !== "" || choice.source !== "auto") ? AUTO_GROUP : choice;
  }
  if (choice.source !== "auto" && eligible.some((g) => g.name === choice.name)) return choice;
  const first = eligible[0].name;
  return choice.source === "auto" && choice.name === first ? choice : { name: first, source: "auto" };
}

// Applied while the form is drawn, so no frame shows a group that is not on offer. `update` must
// set the drawing component's own state, from the value it holds then (an update queued in the
// same drawing comes first); gives the group to show.
export function useGroupPreselection(
  choice: GroupChoice,
  eligible: readonly { name: string }[],
  update: (next: (held: GroupChoice) => GroupChoice) => void,
  whenNone: WhenNoneEligible,
): string {
  const next = preselectedGroup(choice, eligible, whenNone);
  if (next !== choice) update((held) => preselectedGroup(held, eligible, whenNone));
  return next.name;
}
