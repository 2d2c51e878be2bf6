import { describe, expect, it } from "vitest";
import { preselectedGroup, type WhenNoneEligible } from "./useGroupPreselection";

const groups = (...names: string[]) => names.map((name) => ({ name }));

describe("preselectedGroup", () => {
  it.each<[string, string, string[], WhenNoneEligible, string]>([
    ["an empty group takes the first eligible one", "", ["M21", "Open"], "keep", "M21"],
    ["an eligible group stays, also when not first", "Open", ["M21", "Open"], "clear", "Open"],
    ["a group no longer eligible gives way to the first", "N21", ["M21", "Open"], "keep", "M21"],
    ["with none eligible the group is kept", "N21", [], "keep", "N21"],
    ["with none eligible the group is cleared", "N21", [], "clear", ""],
  ])("%s", (_, group, eligible, whenNone, expected) => {
    expect(preselectedGroup(group, groups(...eligible), whenNone)).toBe(expected);
  });
});
