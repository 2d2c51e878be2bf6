#pragma once

// The outbox: every change the portal must learn of is stored with a row here, in the same
// transaction. The sequence number is the only link between a registration and its items.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "database/sqlite.hpp"
#include "json/value.hpp"
#include "result.hpp"

namespace quillonda {

inline constexpr std::string_view kItemRegistrationCreated = "registration_created";
inline constexpr std::string_view kItemRegistrationCleared = "registration_cleared";
inline constexpr std::string_view kItemReservedCodeClaimed = "reserved_code_claimed";
inline constexpr std::string_view kItemPaymentGroupMemberAdded = "payment_group_member_added";

// The largest number this desk hands out or counts (2^53 - 1): the largest integer the page
// holds exactly.
inline constexpr std::int64_t kLargestLocalSeq = 9007199254740991;
// The largest pulled number that counts in numbering: one above it would leave this desk fewer
// than 2^32 numbers of its own, or none. Such a number is stored as sent but never raises the mark.
inline constexpr std::int64_t kLargestCountedPulledLocalSeq = kLargestLocalSeq - (std::int64_t{1} << 32);
inline constexpr const char* kLocalSeqUsedUp = "registration numbers are used up";

// One more than the largest number ever written into outbox or registrations on this desk (1 on
// a new one), kept as a mark in sync_meta: a number freed by a delete is never handed out again,
// since the portal may already hold a report under it. A missing or NULL mark is found from both
// tables. Read and used inside the caller's transaction, which keeps numbers unique. Fails with
// "registration numbers are used up" once the mark has reached kLargestLocalSeq.
Result<std::int64_t> next_local_seq(db::Connection& conn);

// Raises the mark to `local_seq` when it is lower and not above kLargestLocalSeq; every write
// of a number calls it. The apply raises it only with pulled numbers up to
// kLargestCountedPulledLocalSeq.
Result<void> raise_local_seq_mark(db::Connection& conn, std::int64_t local_seq);

// Sets a missing mark from both tables (a database written before the mark existed), and one
// that an older version raised from a pulled number: above the ceiling, or above the pulled
// numbers' line where no item of this desk is.
Result<void> fill_local_seq_mark(db::Connection& conn);
// True when fill_local_seq_mark has a mark to set; reads only.
Result<bool> local_seq_mark_needs_fill(db::Connection& conn);

// A stored payload with `members` set (present keys replaced, missing ones added), written again
// as compact JSON with the keys of every object in ascending order. Empty when the payload is not
// JSON: such a payload is left as it is.
std::optional<std::string> payload_with(std::string_view payload, const json::Object& members);

// Writes one "pending" item, not yet sent, and raises the mark to its number.
Result<void> insert_outbox_item(db::Connection& conn, std::int64_t local_seq, std::string_view item_type,
                                std::string_view payload, std::string_view created_at);

}  // namespace quillonda
