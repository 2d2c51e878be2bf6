import { expect, it } from "vitest";

import { bootstrap } from "../test/records";
import { mount, fakeDesk } from "../test/desk";

const desk = fakeDesk();

it("keeps the operations' identity for the page's life", async () => {
  const hook = mount();
  const first = hook.result.current;
  await desk.native.answer("desktop_bootstrap", bootstrap());
  await desk.finishStartup(bootstrap());
  hook.rerender({ reloadKey: 1 });
  const now = hook.result.current;
  for (const name of ["selectCourseForCompetitor", "selectCompetitionGroupForCompetitor", "updateRegistrationPayment",
    "addPaymentGroupMember", "setSelectedFilter", "setSearchInput", "setSelectedEventId"] as const) {
    expect(now[name]).toBe(first[name]);
  }
});
