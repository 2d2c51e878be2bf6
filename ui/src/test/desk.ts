// The desk data hook on the fake bridge, as the data tests start it.
import { renderHook } from "@testing-library/react";
import { afterEach, beforeEach, expect, vi } from "vitest";
import { useDesktopData, type DesktopData } from "../data/useDesktopData";
import { installFakeBridge, type FakeBridge, type FakeBridgeOptions } from "./fakeBridge";
import { bootstrap, eventState, type BootstrapAnswer } from "./records";

export const T1 = "2025-05-10T08:00:00Z";
export const T2 = "2025-05-10T08:05:00.5Z";

export type Hook = ReturnType<typeof renderHook<DesktopData, { reloadKey: number }>>;

export function mount(): Hook {
  return renderHook(({ reloadKey }) => useDesktopData(reloadKey), { initialProps: { reloadKey: 0 } });
}

// Answers the one query that ends a start-up load.
export async function finishStartupOn(native: FakeBridge, answer: BootstrapAnswer) {
  await native.answer("desktop_query_competitors", answer.queryResult);
}

// A desk that has finished its start-up load, with nothing left waiting and nothing sent yet.
export async function startDeskOn(native: FakeBridge, answer = bootstrap({ eventState: eventState("e1", { c2: "A" }) })): Promise<Hook> {
  const hook = mount();
  await native.answer("desktop_bootstrap", answer);
  await finishStartupOn(native, answer);
  expect(native.pending()).toEqual([]);
  expect(hook.result.current.loading).toBe(false);
  native.calls.length = 0;
  return hook;
}

// The courses the page holds, by competitor.
export const courseMap = (courses: Record<string, string>) => new Map(Object.entries(courses));

export const queriesOf = (native: FakeBridge) => native.sent("desktop_query_competitors").map((c) => c.args.request);

// Fake timers and a new fake bridge for every test of the file that calls this at its top, and
// the desk started on that bridge.
export function fakeDesk() {
  let bridge: FakeBridge | undefined;
  beforeEach(() => {
    vi.useFakeTimers();
    bridge = installFakeBridge();
  });
  afterEach(() => {
    vi.useRealTimers();
  });
  const native = () => bridge!;
  return {
    get native() {
      return native();
    },
    // A bridge of other options in place of this test's.
    reinstall: (options?: FakeBridgeOptions) => {
      bridge = installFakeBridge(options);
    },
    startDesk: (answer?: BootstrapAnswer) => startDeskOn(native(), answer),
    finishStartup: (answer: BootstrapAnswer) => finishStartupOn(native(), answer),
    queries: () => queriesOf(native()),
  };
}
