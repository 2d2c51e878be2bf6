// What the whole screen draws again while the operator types: only what a keystroke, its answer or
// a highlight changes. Counted by component, through React's developer-tools hook (test/renders).
import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { App, HIGHLIGHT_MS } from "./App";
import type { RecentRegistration } from "./api/contracts";
import { elapse, installFakeBridge, settle, type FakeBridge } from "./test/fakeBridge";
import { bootstrap, competitor, eventState, queryResult, recentRegistration, syncStatus } from "./test/records";
import { countRenders } from "./test/renders";

// Regions that no keystroke, query answer or highlight changes.
const UNCHANGED = [
  "EventTitleBar",
  "EventSelectDialog",
  "SettingsDialog",
  "AddCompetitorDialog",
  "PaymentGroupTabs",
  "AlphabetJumpBar",
  "RecentRegistrationsPanel",
  "RecentRow",
  "StatusBar",
  "InfoPagesDialog",
];

let native: FakeBridge;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2025-05-10T09:00:00Z"));
  native = installFakeBridge();
});

afterEach(() => vi.useRealTimers());

const uuid = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`;

// Newest first: registration n of competitor r<n>.
function registrations(newest: number, count: number): RecentRegistration[] {
  return Array.from({ length: count }, (_, i) => {
    const n = newest - i;
    return recentRegistration(`r${n}`, "A", { registrationId: uuid(n), competitorName: `Kask ${n}` });
  });
}

const rows = [competitor("c1", { lastName: "Tamm" }), competitor("c2", { lastName: "Tali" }), competitor("r150", { lastName: "Kask" })];

function desk(recent: RecentRegistration[], lastSync = "2025-05-10T08:00:00Z") {
  return bootstrap({
    eventState: { ...eventState("e1", { r150: "A" }), recentRegistrations: recent },
    queryResult: queryResult(rows),
    syncStatus: syncStatus({ lastSuccessfulSyncAt: lastSync }),
  });
}

// Answers every command the page has sent and waits for, until it sends no more.
async function answerAll(answers: Record<string, unknown>) {
  for (;;) {
    await settle();
    const call = native.pending().find((c) => c.cmd in answers);
    if (!call) break;
    await call.resolve(answers[call.cmd]);
  }
}

async function startScreen(answer: ReturnType<typeof desk>) {
  render(<App />);
  await answerAll({
    init_db: null,
    get_device_config: { textScale: "1.2" },
    desktop_bootstrap: answer,
    desktop_select_event: answer.eventState,
    desktop_query_competitors: answer.queryResult,
  });
  expect(native.pending()).toEqual([]);
}

async function type(text: string) {
  fireEvent.change(screen.getByRole("searchbox"), { target: { value: text } });
  await settle();
}

it("typing, its answers and a highlight draw none of the regions they leave as they were", async () => {
  await startScreen(desk(registrations(150, 150)));
  const drawn = countRenders([...UNCHANGED, "SearchField", "CompetitorList"]);

  for (const text of ["t", "ta", "tam"]) await type(text);
  await elapse(250);
  const query = await native.next("desktop_query_competitors");
  expect(query.args).toEqual({ request: { filterId: "all", query: "tam" } });
  await query.resolve(queryResult([rows[0], competitor("c3", { lastName: "Tamme" }), rows[2]]));

  // The operator picks a registration: its competitor is highlighted, then no longer.
  fireEvent.click(screen.getByRole("button", { name: /Kask 150/ }));
  await settle();
  await answerAll({});
  await act(async () => vi.advanceTimersByTime(HIGHLIGHT_MS));
  await settle();

  const counts = drawn();
  expect(counts.SearchField).toBe(3);
  expect(counts.CompetitorList).toBeGreaterThan(0);
  expect(Object.fromEntries(UNCHANGED.map((name) => [name, counts[name]]))).toEqual(
    Object.fromEntries(UNCHANGED.map((name) => [name, 0])),
  );
  expect(screen.getByRole("dialog")).toBeInTheDocument();
});

it("a registration that a sync brings draws its own row and the few that move into the next block", async () => {
  await startScreen(desk(registrations(150, 150)));
  const drawn = countRenders(["RecentRow"]);
  const next = desk(registrations(151, 151), "2025-05-10T08:30:00Z");
  await native.emit("desktop://sync-status", next.syncStatus);
  await answerAll({ desktop_bootstrap: next, desktop_query_competitors: next.queryResult });

  expect(screen.getByRole("button", { name: /^Viimased registreerimised \(151\)/ })).toBeInTheDocument();
  expect(screen.getByRole("button", { name: /Kask 151/ })).toBeInTheDocument();
  // The new row, and one row leaving each block of 50 for the next.
  expect(drawn().RecentRow).toBeLessThanOrEqual(1 + Math.ceil(151 / 50));
});
