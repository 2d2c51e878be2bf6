import { describe, expect, it } from "vitest";
import { contrastTextColor, tintTowardWhite } from "./colors";

describe("tintTowardWhite", () => {
  it.each([
    ["#4CAF50", 0.12, "#61b965"],
    ["#4CAF50", 0.3, "#82c785"],
    // 0 + 255 × 0.3 = 76.5 rounds up
    ["#000000", 0.3, "#4d4d4d"],
    ["#FFFFFF", 0.12, "#ffffff"],
    ["#abc", 0.3, "#abc"],
    ["", 0.3, ""],
  ])("%s by %s gives %s", (colour, factor, expected) => {
    expect(tintTowardWhite(colour, factor)).toBe(expected);
  });
});

describe("contrastTextColor", () => {
  it.each([
    ["#61b965", "#fff"],
    ["#82c785", "#111"],
    ["#a0a0a0", "#fff"], // exactly 160
    ["#a1a1a1", "#111"],
    ["#000000", "#fff"],
    ["#FFFFFF", "#111"],
    ["#fff", "#111"],
  ])("on %s writes %s", (colour, expected) => {
    expect(contrastTextColor(colour)).toBe(expected);
  });
});
