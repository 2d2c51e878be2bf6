// Money in the web view's default locale, as the operator reads it everywhere on the desk.
const euro = new Intl.NumberFormat(undefined, { style: "currency", currency: "EUR" });

export function formatEuro(cents: number): string {
  return euro.format(cents / 100);
}
