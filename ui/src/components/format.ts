// Money in the web view's default locale, as the operator reads it everywhere on the desk.
const euro = new Intl.NumberFormat(undefined, { style: "currency", currency: "EUR" });

export function formatEuro(cents: number): string {
  return euro.format(cents / 100);
}

// The machine's local calendar date as "YYYY-MM-DD", the form of event start dates.
export function todayLocalDate(now: Date = new Date()): string {
  const two = (n: number) => String(n).padStart(2, "0");
  return `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())}`;
}
