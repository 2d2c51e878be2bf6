// Money and times of day in the web view's default locale, as the operator reads them everywhere
// on the desk.
const euro = new Intl.NumberFormat(undefined, { style: "currency", currency: "EUR" });

export function formatEuro(cents: number): string {
  return euro.format(cents / 100);
}

// Two-digit hours on the 24-hour clock whatever the locale's habit ("h23": midnight is 00).
const timeOfDay = new Intl.DateTimeFormat(undefined, {
  hour: "2-digit",
  minute: "2-digit",
  second: "2-digit",
  hourCycle: "h23",
});

// The local time of day of a moment; an invalid moment gives nothing rather than throwing.
export function formatTimeOfDay(moment: Date): string | null {
  return Number.isNaN(moment.getTime()) ? null : timeOfDay.format(moment);
}

// The machine's local calendar date as "YYYY-MM-DD", the form of event start dates.
export function todayLocalDate(now: Date = new Date()): string {
  const two = (n: number) => String(n).padStart(2, "0");
  return `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())}`;
}
