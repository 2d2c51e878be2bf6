// Letter prefixes of last names for the jump bar: which competitor each prefix leads to, and which
// two-letter prefixes stand under each first letter.
import type { DesktopCompetitorRow } from "../api/contracts";

// The locale's upper-casing is slow beside everything else done per row, and a long list holds
// few different one- and two-letter beginnings.
const upperCased = new Map<string, string>();

export function lastNamePrefix(lastName: string, length: number): string | null {
  const trimmed = lastName.trim();
  if (trimmed.length < length) return null;
  const piece = trimmed.slice(0, length);
  let upper = upperCased.get(piece);
  if (upper === undefined) {
    if (upperCased.size >= 10000) upperCased.clear();
    upper = piece.toLocaleUpperCase();
    upperCased.set(piece, upper);
  }
  return upper;
}

export interface JumpIndex {
  // Prefix (one or two characters) → the first competitor in list order whose last name has it.
  jumpTargets: Map<string, string>;
  // First letter → the two-letter prefixes seen under it.
  subPrefixes: Map<string, Set<string>>;
}

export function buildJumpIndex(rows: readonly DesktopCompetitorRow[]): JumpIndex {
  const jumpTargets = new Map<string, string>();
  const subPrefixes = new Map<string, Set<string>>();
  for (const row of rows) {
    const first = lastNamePrefix(row.lastName, 1);
    if (first === null) continue;
    if (!jumpTargets.has(first)) jumpTargets.set(first, row.competitorId);
    const two = lastNamePrefix(row.lastName, 2);
    if (two === null) continue;
    if (!jumpTargets.has(two)) jumpTargets.set(two, row.competitorId);
    let under = subPrefixes.get(first);
    if (!under) subPrefixes.set(first, (under = new Set()));
    under.add(two);
  }
  return { jumpTargets, subPrefixes };
}

// Only one-character keys: the letters that have a button in the letter view.
export function availableLettersOf(jumpTargets: ReadonlyMap<string, string>): Set<string> {
  return new Set([...jumpTargets.keys()].filter((prefix) => prefix.length === 1));
}

// One list for every time no prefix is chosen, so that new rows then leave the jump bar as it is.
const NONE: readonly string[] = [];

// In UTF-16 code-unit order, not the bar's alphabet: the accented letters come after Z.
export function subPrefixesUnder(subPrefixes: ReadonlyMap<string, ReadonlySet<string>>, selected: string | null): readonly string[] {
  if (!selected) return NONE;
  return [...(subPrefixes.get(selected[0]) ?? [])].sort();
}

export interface PrefixMark {
  before: string;
  marked: string;
  after: string;
}

// The characters of a last name that a jump prefix matched, past any leading white space.
export function markPrefix(lastName: string, prefix: string | null): PrefixMark | null {
  if (!prefix) return null;
  if (!lastName.trim().toLocaleUpperCase().startsWith(prefix)) return null;
  const start = lastName.length - lastName.trimStart().length;
  const end = start + prefix.length;
  return { before: lastName.slice(0, start), marked: lastName.slice(start, end), after: lastName.slice(end) };
}
