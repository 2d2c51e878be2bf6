import { describe, expect, it } from "vitest";
import { AUTO_GROUP, listChanged, offeredGroups, preselectedGroup, type GroupChoice } from "./useGroupPreselection";

const groups = (...names: string[]) => names.map((name) => ({ name }));
const auto = (name: string): GroupChoice => ({ name, source: "auto" });
const registered = (name: string): GroupChoice => ({ name, source: "registered" });
const kept = (name: string): GroupChoice => ({ name, source: "kept" });
const picked = (name: string): GroupChoice => ({ name, source: "picked" });

describe("preselectedGroup", () => {
  it.each<[string, GroupChoice, string[], GroupChoice, string[]]>([
    ["nothing yet takes the first eligible group", AUTO_GROUP, ["N12", "Algajad"], auto("N12"), ["N12", "Algajad"]],
    ["a group taken by the form follows the first one", auto("Algajad"), ["N12", "Algajad"], auto("N12"), ["N12", "Algajad"]],
    ["the operator's pick stays while eligible, also when not first", picked("Algajad"), ["N12", "Algajad"], picked("Algajad"), ["N12", "Algajad"]],
    ["the registration's group stays while eligible", kept("Algajad"), ["N12", "Algajad"], kept("Algajad"), ["N12", "Algajad"]],
    ["a kept group no longer eligible gives way to the first", kept("N21"), ["N12", "Algajad"], auto("N12"), ["N12", "Algajad"]],
    ["a pick no longer eligible gives way to the first", picked("N21"), ["N12"], auto("N12"), ["N12"]],
    ["the registration's group as opened stays, offered first", registered("M21"), ["N12"], registered("M21"), ["M21", "N12"]],
    ["the registration's group as opened stays with none eligible", registered("M21"), [], registered("M21"), ["M21"]],
    ["an eligible registration's group is offered once", registered("N12"), ["N12"], registered("N12"), ["N12"]],
    ["an empty registration group stays, as none chosen", registered(""), ["N12"], registered(""), ["N12"]],
    ["an empty registration group stays with none eligible", registered(""), [], registered(""), []],
    ["with none eligible a kept group is cleared", kept("M10"), [], AUTO_GROUP, []],
    ["with none eligible a pick is cleared", picked("N21"), [], AUTO_GROUP, []],
    ["with none eligible a group taken by the form is cleared", auto("N21"), [], AUTO_GROUP, []],
  ])("%s", (_, choice, eligible, expected, offered) => {
    const next = preselectedGroup(choice, groups(...eligible));
    expect(next).toEqual(expected);
    expect(offeredGroups(next, groups(...eligible)).map((g) => g.name)).toEqual(offered);
  });

  it("gives the same choice back when nothing changes", () => {
    for (const choice of [auto("N12"), kept("Algajad"), picked("Algajad"), registered("M21")]) {
      expect(preselectedGroup(choice, groups("N12", "Algajad"))).toBe(choice);
    }
    expect(preselectedGroup(AUTO_GROUP, [])).toBe(AUTO_GROUP);
  });

  it("lets a registration's group go once the list is changed by the operator, unless it names no competition group", () => {
    const changed = listChanged(groups("M10", "N10"));
    expect(preselectedGroup(changed(registered("M10")), [])).toEqual(AUTO_GROUP);
    expect(preselectedGroup(changed(registered("M10")), groups("N10"))).toEqual(auto("N10"));
    expect(changed(picked("N10"))).toEqual(picked("N10"));
    // Another desk's empty group, and a course id the store's fix-up put in its place.
    for (const name of ["", "kk-pikk"]) expect(preselectedGroup(changed(registered(name)), groups("N10"))).toEqual(registered(name));
  });
});
