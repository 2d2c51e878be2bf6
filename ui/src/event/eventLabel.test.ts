import { expect, it } from "vitest";
import { eventLabel, isPastEvent, isTodayEvent } from "./eventLabel";

const TODAY = "2025-05-10";

it.each([
  ["today's", "2025-05-10", "Rogaini (2025-05-10)", true, false],
  ["yesterday's", "2025-05-09", "Rogaini (2025-05-09)", false, true],
  ["last year's, later in the year", "2024-12-31", "Rogaini (2024-12-31)", false, true],
  ["tomorrow's", "2025-05-11", "Rogaini (2025-05-11)", false, false],
  ["an undated", null, "Rogaini", false, false],
  ["an empty-dated", "", "Rogaini", false, false],
])("%s event", (_name, startDate, label, today, past) => {
  const event = { eventId: "e1", name: "Rogaini", startDate };
  expect(eventLabel(event)).toBe(label);
  expect(isTodayEvent(event, TODAY)).toBe(today);
  expect(isPastEvent(event, TODAY)).toBe(past);
});
