import { parseDateTime } from "../api/contracts";
import { formatTimeOfDay } from "./format";

// A registration's device time as the local time of day; a text that is no date-time is shown as
// it came.
export function formatRegistrationTime(value: string): string {
  const moment = parseDateTime(value);
  return (moment && formatTimeOfDay(moment)) ?? value;
}
