import type { PaymentGroupMemberPayload } from "../api/contracts";

// A membership still covers entries while its compensated events are not used up; the native
// search lists a group's members by the same rule.
export function isCoveredMember(member: PaymentGroupMemberPayload): boolean {
  if (member.compensatedEvents === null || member.compensatedEvents === undefined) return true;
  return (member.eventsAttended ?? 0) < member.compensatedEvents;
}
