import { describe, expect, it } from "vitest";
import type { CompetitionGroupPayload } from "../api/contracts";
import { birthYearFromDob, filterByGenderAndYear, filterCompetitionGroups, sortCompetitionGroups } from "./competitionGroups";

const group = (name: string, over: Partial<CompetitionGroupPayload> = {}): CompetitionGroupPayload => ({
  name,
  gender: null,
  minYear: null,
  maxYear: null,
  priceCents: 0,
  ...over,
});

describe("birthYearFromDob", () => {
  it.each([
    ["1984-05-01", 1984],
    ["1984", 1984],
    ["19845", 1984],
    [" 1984-05-01", null],
    ["84-05-01", null],
    ["", null],
    [null, null],
  ])("%j gives %j", (dob, year) => {
    expect(birthYearFromDob(dob)).toBe(year);
  });
});

describe("filterCompetitionGroups", () => {
  const w80 = group("N21", { gender: "female", minYear: 1980, maxYear: 1989 });
  const open = group("Open");
  const groups = [w80, open];

  it.each([
    ["female", "1980-01-01", ["N21", "Open"]],
    ["female", "1989-12-31", ["N21", "Open"]],
    ["female", "1990-01-01", ["Open"]],
    ["female", "1979-12-31", ["Open"]],
    ["male", "1985-01-01", ["Open"]],
    [null, "1985-01-01", ["N21", "Open"]],
    ["male", null, ["Open"]],
    ["female", "unknown", ["N21", "Open"]],
    [null, null, ["N21", "Open"]],
  ] as const)("%s born %s may run in %j", (gender, dob, names) => {
    expect(filterCompetitionGroups(gender, dob, groups).map((g) => g.name)).toEqual(names);
  });

  it("takes a birth year directly too", () => {
    expect(filterByGenderAndYear("female", 1995, groups).map((g) => g.name)).toEqual(["Open"]);
  });
});

describe("sortCompetitionGroups", () => {
  it("puts younger lower bounds first, bounded before unbounded, and keeps ties in order", () => {
    const input = [
      group("none-a"),
      group("2000-open", { minYear: 2000 }),
      group("2010", { minYear: 2010 }),
      group("2000-2005", { minYear: 2000, maxYear: 2005 }),
      group("none-b"),
      group("max-1990", { maxYear: 1990 }),
      group("2000-open-b", { minYear: 2000 }),
    ];
    expect(sortCompetitionGroups(input).map((g) => g.name)).toEqual([
      "2010",
      "2000-2005",
      "2000-open",
      "2000-open-b",
      "max-1990",
      "none-a",
      "none-b",
    ]);
    expect(input[0].name).toBe("none-a");
  });
});
