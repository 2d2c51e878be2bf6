import type { CompetitionGroupPayload, Gender } from "../api/contracts";

export function birthYearFromDob(dob: string | null | undefined): number | null {
  const match = /^\d{4}/.exec(dob ?? "");
  return match ? Number(match[0]) : null;
}

// The groups a person may run in. An unknown gender or birth year rules nothing out; year bounds
// are inclusive and a missing bound is open.
export function filterCompetitionGroups(
  gender: Gender | null,
  dob: string | null,
  groups: readonly CompetitionGroupPayload[],
): CompetitionGroupPayload[] {
  return filterByGenderAndYear(gender, dob ? birthYearFromDob(dob) : null, groups);
}

export function filterByGenderAndYear(
  gender: Gender | null,
  birthYear: number | null,
  groups: readonly CompetitionGroupPayload[],
): CompetitionGroupPayload[] {
  return groups.filter((group) => {
    if (gender && group.gender && group.gender !== gender) return false;
    if (birthYear !== null) {
      if (group.minYear !== null && birthYear < group.minYear) return false;
      if (group.maxYear !== null && birthYear > group.maxYear) return false;
    }
    return true;
  });
}

// Youngest groups first (minYear descending), then the narrower upper bound; groups without a
// bound come after those with one. Array.prototype.sort is stable, so equal groups keep their order.
export function sortCompetitionGroups(groups: readonly CompetitionGroupPayload[]): CompetitionGroupPayload[] {
  const missingLast = (a: number | null, b: number | null, order: (a: number, b: number) => number) =>
    a === null ? (b === null ? 0 : 1) : b === null ? -1 : order(a, b);
  return [...groups].sort(
    (a, b) =>
      missingLast(a.minYear, b.minYear, (x, y) => y - x) || missingLast(a.maxYear, b.maxYear, (x, y) => x - y),
  );
}
