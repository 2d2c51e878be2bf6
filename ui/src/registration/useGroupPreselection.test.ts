import { describe, expect, it } from "vitest";
import { AUTO_GROUP, preselectedGroup, type GroupChoice, type WhenNoneEligible } from "./useGroupPreselection";

const groups = (...names: string[]) => names.map((name) => ({ name }));
const auto = (name: string): GroupChoice => ({ name, source: "auto" });
const kept = (name: string): GroupChoice => ({ name, source: "kept" });
const picked = (name: string): GroupChoice => ({ name, source: "picked" });

describe("preselectedGroup", () => {
  it.each<[string, GroupChoice, string[], WhenNoneEligible, GroupChoice]>([
    ["nothing yet takes the first eligible group", AUTO_GROUP, ["N12", "Algajad"], "keep", auto("N12")],
    ["a group taken by the form follows the first one", auto("Algajad"), ["N12", "Algajad"], "keep", auto("N12")],
    ["the operator's pick stays while eligible, also when not first", picked("Algajad"), ["N12", "Algajad"], "clear", picked("Algajad")],
    ["the registration's group stays while eligible", kept("Algajad"), ["N12", "Algajad"], "keep", kept("Algajad")],
    ["a registration's group no longer eligible gives way to the first", kept("N21"), ["N12", "Algajad"], "keep", auto("N12")],
    ["a pick no longer eligible gives way to the first", picked("N21"), ["N12"], "keep", auto("N12")],
    ["with none eligible the group is kept", picked("N21"), [], "keep", picked("N21")],
    ["with none eligible the group is cleared", picked("N21"), [], "clear", AUTO_GROUP],
  ])("%s", (_, choice, eligible, whenNone, expected) => {
    expect(preselectedGroup(choice, groups(...eligible), whenNone)).toEqual(expected);
  });

  it("gives the same choice back when nothing changes", () => {
    for (const choice of [auto("N12"), kept("Algajad"), picked("Algajad")]) {
      expect(preselectedGroup(choice, groups("N12", "Algajad"), "keep")).toBe(choice);
    }
    expect(preselectedGroup(AUTO_GROUP, [], "clear")).toBe(AUTO_GROUP);
  });
});
