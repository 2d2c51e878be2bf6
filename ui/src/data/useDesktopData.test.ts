import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { bootstrap } from "../test/records";
import { finishStartupOn, mount } from "../test/desk";

let native: FakeBridge;

beforeEach(() => {
  vi.useFakeTimers();
  native = installFakeBridge();
});

afterEach(() => {
  vi.useRealTimers();
});

it("keeps the operations' identity for the page's life", async () => {
  const hook = mount();
  const first = hook.result.current;
  await native.answer("desktop_bootstrap", bootstrap());
  await finishStartupOn(native, bootstrap());
  hook.rerender({ reloadKey: 1 });
  const now = hook.result.current;
  for (const name of ["selectCourseForCompetitor", "selectCompetitionGroupForCompetitor", "updateRegistrationPayment",
    "addPaymentGroupMember", "setSelectedFilter", "setSearchInput", "setSelectedEventId"] as const) {
    expect(now[name]).toBe(first[name]);
  }
});
