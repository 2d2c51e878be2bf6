import { expect, it } from "vitest";
import { formatEuro, formatTimeOfDay, todayLocalDate } from "./format";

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

it.each([
  // Tallinn is UTC+2 in March: the local day has begun while UTC is still on the day before.
  ["2026-03-06T22:30:00Z", "2026-03-07"],
  ["2026-03-07T21:59:59Z", "2026-03-07"],
  ["2026-12-31T22:00:00Z", "2027-01-01"],
])("at %s today is %s", (instant, day) => {
  expect(todayLocalDate(new Date(instant))).toBe(day);
});
