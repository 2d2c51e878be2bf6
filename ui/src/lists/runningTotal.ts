// What the newest `count` registrations paid together (the list is newest first).
export function runningTotal(registrations: readonly { paidPriceCents: number }[], count: number): number {
  return registrations.slice(0, count).reduce((sum, r) => sum + r.paidPriceCents, 0);
}
