import { expect, it } from "vitest";
import { formatRegistrationTime } from "./registrationTime";
import { localTimeOfDay } from "../test/locale";

it.each([
  ["no fraction", "2025-05-10T08:15:30Z", Date.UTC(2025, 4, 10, 8, 15, 30)],
  ["3 fraction digits", "2025-05-10T08:15:30.123Z", Date.UTC(2025, 4, 10, 8, 15, 30, 123)],
  ["7 fraction digits", "2025-05-10T08:15:30.1234567Z", Date.UTC(2025, 4, 10, 8, 15, 30, 123)],
  ["9 fraction digits", "2025-05-10T08:15:30.999999999Z", Date.UTC(2025, 4, 10, 8, 15, 30, 999)],
  ["no seconds", "2025-05-10T08:15Z", Date.UTC(2025, 4, 10, 8, 15)],
  ["winter time", "2025-01-10T08:15:30Z", Date.UTC(2025, 0, 10, 8, 15, 30)],
  ["an offset of another desk", "2025-05-10T10:15:30+02:00", Date.UTC(2025, 4, 10, 8, 15, 30)],
  ["a negative offset across midnight", "2025-05-09T23:15:30-09:00", Date.UTC(2025, 4, 10, 8, 15, 30)],
  ["lower-case letters", "2025-05-10t08:15:30.5z", Date.UTC(2025, 4, 10, 8, 15, 30, 500)],
])("a device time with %s reads as the local time of day", (_name, text, millis) => {
  expect(formatRegistrationTime(text)).toBe(localTimeOfDay(millis));
});

it("reads Tallinn time on the 24-hour clock with two-digit hours, midnight as 00", () => {
  expect(formatRegistrationTime("2025-05-10T08:15:30Z")).toMatch(/^11\D15\D30$/);
  expect(formatRegistrationTime("2025-05-10T21:00:00Z")).toMatch(/^00\D00\D00$/);
  expect(formatRegistrationTime("2025-01-10T06:05:09Z")).toMatch(/^08\D05\D09$/);
  expect(formatRegistrationTime("2025-01-10T08:05:09+02:00")).toMatch(/^08\D05\D09$/);
});

it.each(["", "kell 8", "2025-02-29T08:00:00Z", "2025-05-10T08:15:30+0300", "2025-05-10T08:15:30"])(
  "%j, which names no moment, is shown as a dash",
  (text) => {
    expect(formatRegistrationTime(text)).toBe("—");
  },
);
