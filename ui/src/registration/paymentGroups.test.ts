import { expect, it } from "vitest";
import type { PaymentGroupMemberPayload } from "../api/contracts";
import { isCoveredMember } from "./paymentGroups";

const member = (over: Partial<PaymentGroupMemberPayload>): PaymentGroupMemberPayload => ({
  competitorId: "c1",
  priceOverrideCents: null,
  ...over,
});

it.each([
  [{ compensatedEvents: null, eventsAttended: 40 }, true],
  [{}, true],
  [{ compensatedEvents: 0 }, false],
  [{ compensatedEvents: 0, eventsAttended: 0 }, false],
  [{ compensatedEvents: 3, eventsAttended: 2 }, true],
  [{ compensatedEvents: 3, eventsAttended: 3 }, false],
  [{ compensatedEvents: 3 }, true],
])("member %j is covered: %s", (over, expected) => {
  expect(isCoveredMember(member(over))).toBe(expected);
});
