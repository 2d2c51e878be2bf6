import { expect, it } from "vitest";
import { formatEuro, formatTimeOfDay } from "./format";

it.each([
  [1250, 12.5],
  [0, 0],
  [5, 0.05],
  [123456, 1234.56],
])("%i cents read as the locale's euro amount", (cents, euros) => {
  expect(formatEuro(cents)).toBe(new Intl.NumberFormat(undefined, { style: "currency", currency: "EUR" }).format(euros));
  expect(formatEuro(cents)).toMatch(/€/);
});

it("reads a moment as the local time of day on the 24-hour clock, and an invalid one as nothing", () => {
  expect(formatTimeOfDay(new Date(Date.UTC(2025, 0, 10, 22, 5, 9)))).toMatch(/^00\D05\D09$/);
  expect(formatTimeOfDay(new Date(Number.NaN))).toBeNull();
});
