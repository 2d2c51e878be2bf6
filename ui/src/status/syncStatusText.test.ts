import { expect, it } from "vitest";
import { formatSyncTime, shownError, syncStatusLabel } from "./syncStatusText";
import { syncStatus } from "../test/records";
import { localTimeOfDay } from "../test/locale";

it("shows a sync moment as the local time of day, and no moment as never", () => {
  const moment = new Date(Date.UTC(2025, 4, 10, 6, 7, 5));
  expect(formatSyncTime(moment)).toBe(localTimeOfDay(moment));
  expect(formatSyncTime(moment)).toMatch(/^09\D07\D05$/);
  expect(formatSyncTime(null)).toBe("Mitte kunagi");
  expect(formatSyncTime(new Date(Number.NaN))).toBe("Mitte kunagi");
});

it.each([
  ["idle", "ootel"],
  ["syncing", "sünkroonib"],
  ["online", "ühendatud"],
  ["offline", "võrguta"],
] as const)("%s reads %s", (status, label) => {
  expect(syncStatusLabel(status)).toBe(label);
});

it.each([
  ["the page's error first", "Võistlejate päring ebaõnnestus.", "Sync failed", "Võistlejate päring ebaõnnestus."],
  ["the sync error without a page error", "", "Sync failed", "Sync failed"],
  ["an empty sync error is none", "", "", ""],
  ["no error at all", "", null, ""],
])("%s", (_name, pageError, lastError, shown) => {
  expect(shownError(pageError, syncStatus({ lastError }))).toBe(shown);
});
