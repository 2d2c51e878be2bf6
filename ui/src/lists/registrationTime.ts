import { parseDateTime } from "../api/contracts";
import { formatTimeOfDay } from "../kit/format";

// A registration's device time as the local time of day of the moment it names; a time from the
// portal that names none shows as a dash.
export function formatRegistrationTime(value: string): string {
  const moment = parseDateTime(value);
  return (moment && formatTimeOfDay(moment)) ?? "—";
}
