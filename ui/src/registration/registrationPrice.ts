// What a registration costs and how it is paid, by the same rule the store applies when it writes
// the registration, so the desk collects the amount the store records.
import type { PaymentGroupPayload } from "../api/contracts";
import { isCoveredMember } from "./paymentGroups";

export type PaymentMethod = "cash" | "debt" | "transfer" | "other";

export const PAYMENT_METHODS: readonly PaymentMethod[] = ["cash", "debt", "transfer", "other"];

export interface PriceInputs {
  competitorId: string;
  paymentGroups: readonly PaymentGroupPayload[];
  // The payment group picked in the dialog, "" for none. It is only offered while no group covers
  // the competitor, and stands for the membership the save adds before it registers.
  chosenPaymentGroupId: string;
  // The chosen competition group's price; null when no group is chosen or none has that name.
  groupPriceCents: number | null;
  competitorPriceCents: number | null;
  customPrice: boolean;
  customAmount: string;
  method: string;
}

export interface Pricing {
  // The group whose coverage prices the entry, shown under "Maksegrupp".
  coveringGroup: PaymentGroupPayload | null;
  // The picked group, while it counts (no covering group, and the group still exists).
  chosenGroup: PaymentGroupPayload | null;
  freeEntry: boolean;
  defaultPriceCents: number;
  paidPriceCents: number;
  methodToSend: string;
}

// Both overrides are whole currency units.
const units = (value: number) => Math.round(value * 100);

function candidateOf(group: PaymentGroupPayload, override: number | null): number | null {
  if (override !== null) return units(override);
  return group.globalPriceOverride === null ? null : units(group.globalPriceOverride);
}

export function resolvePricing(input: PriceInputs): Pricing {
  let firstCovering: PaymentGroupPayload | null = null;
  let best: { group: PaymentGroupPayload; cents: number } | null = null;
  for (const group of input.paymentGroups) {
    const entry = group.competitors.find((m) => m.competitorId === input.competitorId);
    if (!entry || !isCoveredMember(entry)) continue;
    firstCovering ??= group;
    const cents = candidateOf(group, entry.priceOverrideCents);
    if (cents !== null && (best === null || cents < best.cents)) best = { group, cents };
  }
  const coveringGroup = best?.group ?? firstCovering;

  let candidate = best?.cents ?? null;
  let chosenGroup: PaymentGroupPayload | null = null;
  if (!coveringGroup && input.chosenPaymentGroupId !== "") {
    chosenGroup = input.paymentGroups.find((g) => g.paymentGroupId === input.chosenPaymentGroupId) ?? null;
    // A new member has no override of its own. An existing entry keeps deciding, and one that
    // covered would have made the group a covering one, so here it no longer covers.
    const alreadyMember = chosenGroup?.competitors.some((m) => m.competitorId === input.competitorId);
    if (chosenGroup && !alreadyMember) candidate = candidateOf(chosenGroup, null);
  }

  const basePrice = input.groupPriceCents ?? input.competitorPriceCents ?? 0;
  const defaultPriceCents = candidate === null ? basePrice : Math.min(basePrice, candidate);
  const payingGroup = chosenGroup ?? coveringGroup;
  return {
    coveringGroup,
    chosenGroup,
    freeEntry: candidate === 0,
    defaultPriceCents,
    paidPriceCents: input.customPrice ? amountToCents(input.customAmount) : defaultPriceCents,
    methodToSend: input.method !== "other" ? input.method : payingGroup ? `other(${payingGroup.name})` : "other",
  };
}

// The leading amount of a typed text, a comma or a full stop as the decimal point, rounded half up
// to whole cents by its digits (no binary fractions). Digit grouping and signs are not read, so
// "1 250" is 1 € and "-5" is nothing: 0, like an empty or non-numeric text.
export function amountToCents(text: string): number {
  const match = /^\s*(\d*)(?:[.,](\d*))?/.exec(text);
  const whole = match?.[1] ?? "";
  const fraction = match?.[2] ?? "";
  if (whole === "" && fraction === "") return 0;
  const cents = Number(whole || "0") * 100 + Number(fraction.slice(0, 2).padEnd(2, "0"));
  return fraction.charAt(2) >= "5" ? cents + 1 : cents;
}

// The amount field's text for a number of cents.
export function centsToAmount(cents: number): string {
  return (cents / 100).toFixed(2);
}

// A registration's method as the method buttons show it: every payment-group method is "other".
export function buttonMethod(stored: string): string {
  return stored.startsWith("other(") ? "other" : stored;
}

// How a form shows a payment before the operator changes it. A registration shows its method, and
// its paid price typed in where that differs from what its own group's price (`pricing` holds
// that group's) comes to; without one, the method the entry's price suggests.
export function paymentOpening(
  pricing: Omit<PriceInputs, "chosenPaymentGroupId" | "customPrice" | "customAmount" | "method">,
  registration: { paidPriceCents: number; paymentMethod: string } | null,
): { method: string; custom: boolean; amount: string } {
  const opening = resolvePricing({ ...pricing, chosenPaymentGroupId: "", customPrice: false, customAmount: "", method: "" });
  const custom = registration !== null && registration.paidPriceCents !== opening.defaultPriceCents;
  return {
    method: buttonMethod(registration?.paymentMethod ?? (opening.freeEntry ? "other" : "cash")),
    custom,
    amount: custom ? centsToAmount(registration.paidPriceCents) : "",
  };
}

// The method a save records. A registration's method the operator left alone is the one it holds,
// whichever payment group covers the competitor now; picking a payment group changes it even under
// the same button.
export function methodToRecord(registration: { paymentMethod: string } | null, method: string, pricing: Pricing): string {
  const kept = registration !== null && method === buttonMethod(registration.paymentMethod) && pricing.chosenGroup === null;
  return kept ? registration.paymentMethod : pricing.methodToSend;
}
