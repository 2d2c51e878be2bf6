import { expect, it } from "vitest";
import { formatEuro } from "./format";

it.each([
  [1250, 12.5],
  [0, 0],
  [5, 0.05],
  [123456, 1234.56],
])("%i cents read as the locale's euro amount", (cents, euros) => {
  expect(formatEuro(cents)).toBe(new Intl.NumberFormat(undefined, { style: "currency", currency: "EUR" }).format(euros));
  expect(formatEuro(cents)).toMatch(/€/);
});
