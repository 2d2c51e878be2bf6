import type { EventRow } from "../api/contracts";

type DatedEvent = Pick<EventRow, "name" | "startDate">;

export function eventLabel(event: DatedEvent): string {
  return event.startDate ? `${event.name} (${event.startDate})` : event.name;
}

// Dates are "YYYY-MM-DD", so text order is calendar order. An event without a date is neither
// today's nor past.
export function isTodayEvent(event: Pick<EventRow, "startDate">, today: string): boolean {
  return !!event.startDate && event.startDate === today;
}

export function isPastEvent(event: Pick<EventRow, "startDate">, today: string): boolean {
  return !!event.startDate && event.startDate < today;
}
