import { expect, it } from "vitest";
import { runningTotal } from "./runningTotal";

const paid = (...euros: number[]) => euros.map((e) => ({ paidPriceCents: e * 100 }));

it.each([
  ["five newest first", paid(1, 2, 3, 4, 5), [300, 600, 1000]],
  ["one of 5 euros", paid(5), [500, 500, 500]],
  ["none", paid(), [0, 0, 0]],
])("%s", (_name, registrations, totals) => {
  expect([2, 3, 4].map((n) => runningTotal(registrations, n))).toEqual(totals);
});
