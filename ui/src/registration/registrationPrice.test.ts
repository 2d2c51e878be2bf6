import { describe, expect, it } from "vitest";
import type { PaymentGroupMemberPayload, PaymentGroupPayload } from "../api/contracts";
import { amountToCents, resolvePricing, type PriceInputs } from "./registrationPrice";

const member = (over: Partial<PaymentGroupMemberPayload> = {}): PaymentGroupMemberPayload => ({
  competitorId: "c1",
  priceOverrideCents: null,
  compensatedEvents: null,
  eventsAttended: 0,
  ...over,
});

const group = (name: string, globalPriceOverride: number | null, members: PaymentGroupMemberPayload[]): PaymentGroupPayload => ({
  paymentGroupId: `id-${name}`,
  name,
  colorHex: null,
  globalPriceOverride,
  sortOrder: 0,
  competitorIds: members.map((m) => m.competitorId),
  competitors: members,
});

const inputs = (over: Partial<PriceInputs>): PriceInputs => ({
  competitorId: "c1",
  paymentGroups: [],
  chosenPaymentGroupId: "",
  groupPriceCents: 1500,
  competitorPriceCents: 1500,
  customPrice: false,
  customAmount: "",
  method: "other",
  ...over,
});

describe("price and method of an entry", () => {
  const usedUp = { compensatedEvents: 3, eventsAttended: 3 };
  it.each<[string, Partial<PriceInputs>, number, string, boolean]>([
    ["no payment group", {}, 1500, "other", false],
    ["member override 5 with global 10", { paymentGroups: [group("Klubi", 10, [member({ priceOverrideCents: 5 })])] }, 500, "other(Klubi)", false],
    ["member override 20 with global 10", { paymentGroups: [group("Klubi", 10, [member({ priceOverrideCents: 20 })])] }, 1500, "other(Klubi)", false],
    ["global 12 alone", { paymentGroups: [group("Klubi", 12, [member()])] }, 1200, "other(Klubi)", false],
    ["a fractional global 7.5", { paymentGroups: [group("Klubi", 7.5, [member()])] }, 750, "other(Klubi)", false],
    [
      "two covering groups: the cheaper prices it",
      { paymentGroups: [group("Kallis", 12, [member()]), group("Odav", null, [member({ priceOverrideCents: 8 })])] },
      800,
      "other(Odav)",
      false,
    ],
    [
      "two equal candidates: the first in list order",
      { paymentGroups: [group("Esimene", 8, [member()]), group("Teine", 8, [member()])] },
      800,
      "other(Esimene)",
      false,
    ],
    [
      "covering groups without a candidate: the first covering one",
      { paymentGroups: [group("Muu", 5, [member(usedUp)]), group("Tasuta", null, [member()]), group("Kolmas", null, [member()])] },
      1500,
      "other(Tasuta)",
      false,
    ],
    ["a member entry no longer covered", { paymentGroups: [group("Klubi", 10, [member({ ...usedUp, priceOverrideCents: 5 })])] }, 1500, "other", false],
    ["compensated 0 never covers", { paymentGroups: [group("Klubi", 0, [member({ compensatedEvents: 0 })])] }, 1500, "other", false],
    ["a member override 0 is free entry", { paymentGroups: [group("Toetaja", 10, [member({ priceOverrideCents: 0 })])] }, 0, "other(Toetaja)", true],
    ["a global 0 is free entry", { paymentGroups: [group("Toetaja", 0, [member()])] }, 0, "other(Toetaja)", true],
    ["another competitor's entry", { paymentGroups: [group("Klubi", 5, [member({ competitorId: "c2" })])] }, 1500, "other", false],
    ["a method but other names no group", { method: "cash", paymentGroups: [group("Klubi", 5, [member()])] }, 500, "cash", false],
    ["no group price: the listed price", { groupPriceCents: null, competitorPriceCents: 900, paymentGroups: [group("Klubi", 5, [member()])] }, 500, "other(Klubi)", false],
    ["neither price", { groupPriceCents: null, competitorPriceCents: null }, 0, "other", false],
    ["a chosen group with global 10", { chosenPaymentGroupId: "id-Uus", paymentGroups: [group("Uus", 10, [])] }, 1000, "other(Uus)", false],
    ["a chosen group with global 20", { chosenPaymentGroupId: "id-Uus", paymentGroups: [group("Uus", 20, [])] }, 1500, "other(Uus)", false],
    ["a chosen group without a global", { chosenPaymentGroupId: "id-Uus", paymentGroups: [group("Uus", null, [])] }, 1500, "other(Uus)", false],
    [
      "a chosen group where the entry is used up: the entry decides",
      { chosenPaymentGroupId: "id-Uus", paymentGroups: [group("Uus", 10, [member(usedUp)])] },
      1500,
      "other(Uus)",
      false,
    ],
    [
      "a chosen group while another covers: the covering one counts",
      { chosenPaymentGroupId: "id-Uus", paymentGroups: [group("Uus", 1, []), group("Klubi", 12, [member()])] },
      1200,
      "other(Klubi)",
      false,
    ],
    ["a chosen group that is gone", { chosenPaymentGroupId: "id-Kadunud", paymentGroups: [group("Uus", 1, [])] }, 1500, "other", false],
    ["a custom amount", { customPrice: true, customAmount: "12,50", paymentGroups: [group("Klubi", 5, [member()])] }, 1250, "other(Klubi)", false],
  ])("%s", (_, over, paidPriceCents, methodToSend, freeEntry) => {
    const pricing = resolvePricing(inputs(over));
    expect({ paidPriceCents: pricing.paidPriceCents, methodToSend: pricing.methodToSend, freeEntry: pricing.freeEntry }).toEqual({
      paidPriceCents,
      methodToSend,
      freeEntry,
    });
  });

  it("keeps the default price apart from a custom amount", () => {
    const pricing = resolvePricing(inputs({ customPrice: true, customAmount: "3", paymentGroups: [group("Klubi", 5, [member()])] }));
    expect([pricing.defaultPriceCents, pricing.paidPriceCents, pricing.coveringGroup?.name]).toEqual([500, 300, "Klubi"]);
  });
});

describe("a typed amount", () => {
  it.each([
    ["12.5", 1250],
    ["12,50", 1250],
    ["12.50", 1250],
    ["12", 1200],
    ["12.", 1200],
    [",5", 50],
    ["0.29", 29],
    ["1.005", 101],
    ["12,345", 1235],
    ["12,344", 1234],
    [" 7 €", 700],
    ["12.5abc", 1250],
    ["1 250,50", 100],
    ["1.250,50", 125],
    ["", 0],
    ["abc", 0],
    [".", 0],
    ["-5", 0],
  ])("%j is %i cents", (text, cents) => {
    expect(amountToCents(text)).toBe(cents);
  });
});
