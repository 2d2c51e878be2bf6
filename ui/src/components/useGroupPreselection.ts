import { useState } from "react";
import type { CompetitionGroupPayload } from "../api/contracts";

// The group a form should hold: its own while that is one of the eligible groups (or none is
// eligible), else the first eligible one. A rule on the form's state rather than on list changes,
// so a registered group survives the opening and the operator's choice survives every reload.
export function preselectedGroup(current: string | null, eligible: readonly CompetitionGroupPayload[]): string | null {
  if (eligible.length === 0) return current;
  if (current && eligible.some((group) => group.name === current)) return current;
  return eligible[0].name;
}

// Form state for a competition group that always follows the rule above. The correction is made
// while drawing, so no frame ever shows (or a save ever reads) a group that breaks it.
export function useGroupPreselection(
  initial: string | null,
  eligible: readonly CompetitionGroupPayload[],
): [string | null, (group: string) => void] {
  const [group, setGroup] = useState(initial);
  const wanted = preselectedGroup(group, eligible);
  if (wanted !== group) setGroup(wanted);
  return [wanted, setGroup];
}
