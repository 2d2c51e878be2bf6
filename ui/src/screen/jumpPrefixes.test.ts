import { describe, expect, it } from "vitest";
import { competitor } from "../test/records";
import { availableLettersOf, buildJumpIndex, lastNamePrefix, markPrefix, subPrefixesUnder } from "./jumpPrefixes";

describe("lastNamePrefix", () => {
  it.each([
    ["Kask", 1, "K"],
    ["Kask", 2, "KA"],
    ["  kask ", 2, "KA"],
    ["õun", 2, "ÕU"],
    ["O", 1, "O"],
    ["O", 2, null],
    [" O  ", 2, null],
    ["   ", 1, null],
    ["", 1, null],
  ] as const)("%j with length %i gives %j", (lastName, length, expected) => {
    expect(lastNamePrefix(lastName, length)).toBe(expected);
  });
});

const rows = (...lastNames: string[]) => lastNames.map((lastName, i) => competitor(`c${i + 1}`, { lastName }));

describe("jump targets and sub-prefixes", () => {
  it.each([
    {
      name: "the first competitor in list order takes each prefix",
      lastNames: ["Tamm", "tali", "Kask"],
      targets: { T: "c1", TA: "c1", K: "c3", KA: "c3" },
      letters: ["T", "K"],
      under: { T: ["TA"], K: ["KA"] },
    },
    {
      name: "white space is ignored and a blank name gives nothing",
      lastNames: ["   ", "  lepp", ""],
      targets: { L: "c2", LE: "c2" },
      letters: ["L"],
      under: { L: ["LE"] },
    },
    {
      name: "a one-letter name gives a letter and no sub-prefix",
      lastNames: ["O", "Orav"],
      targets: { O: "c1", OR: "c2" },
      letters: ["O"],
      under: { O: ["OR"] },
    },
    {
      name: "a letter whose names are all one letter long has no sub-prefixes",
      lastNames: ["O", " o "],
      targets: { O: "c1" },
      letters: ["O"],
      under: { O: [] },
    },
    {
      name: "sub-prefixes sort by code unit: Ä, Õ, Ö, Ü, Š, Ž after Z",
      lastNames: ["Sžilard", "Sšur", "Süvari", "Söö", "Sõber", "Säär", "Szabo", "Saar"],
      targets: { S: "c1", SŽ: "c1", SŠ: "c2", SÜ: "c3", SÖ: "c4", SÕ: "c5", SÄ: "c6", SZ: "c7", SA: "c8" },
      letters: ["S"],
      under: { S: ["SA", "SZ", "SÄ", "SÕ", "SÖ", "SÜ", "SŠ", "SŽ"] },
    },
    {
      name: "digits and letters outside the alphabet still make prefixes",
      lastNames: ["Élan", "2nd"],
      targets: { É: "c1", ÉL: "c1", "2": "c2", "2N": "c2" },
      letters: ["É", "2"],
      under: { É: ["ÉL"], "2": ["2N"] },
    },
  ])("$name", ({ lastNames, targets, letters, under }) => {
    const { jumpTargets, subPrefixes } = buildJumpIndex(rows(...lastNames));
    expect(Object.fromEntries(jumpTargets)).toEqual(targets);
    expect([...availableLettersOf(jumpTargets)]).toEqual(letters);
    for (const [letter, expected] of Object.entries(under)) {
      expect(subPrefixesUnder(subPrefixes, letter)).toEqual(expected);
      // A two-letter selection shows the same view as its first letter.
      if (expected[0]) expect(subPrefixesUnder(subPrefixes, expected[0])).toEqual(expected);
    }
  });

  it("gives no sub-prefixes while nothing is selected", () => {
    const { subPrefixes } = buildJumpIndex(rows("Kask"));
    expect(subPrefixesUnder(subPrefixes, null)).toEqual([]);
  });
});

describe("markPrefix", () => {
  it.each([
    ["Kask", "KA", { before: "", marked: "Ka", after: "sk" }],
    ["   kask", "KA", { before: "   ", marked: "ka", after: "sk" }],
    ["Kask", "K", { before: "", marked: "K", after: "ask" }],
    ["Õunapuu", "ÕU", { before: "", marked: "Õu", after: "napuu" }],
    ["Kuusk", "KA", null],
    ["Kask", null, null],
  ] as const)("%j under %j", (lastName, prefix, expected) => {
    expect(markPrefix(lastName, prefix)).toEqual(expected);
  });
});
