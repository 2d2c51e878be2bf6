#pragma once

// The outbox: every change the portal must learn of is stored with a row here, in the same
// transaction. The sequence number is the only link between a registration and its items.

#include <cstdint>
#include <string_view>
#include <utility>

#include "database/sqlite.hpp"
#include "result.hpp"

namespace quillonda {

inline constexpr std::string_view kItemRegistrationCreated = "registration_created";
inline constexpr std::string_view kItemRegistrationCleared = "registration_cleared";
inline constexpr std::string_view kItemReservedCodeClaimed = "reserved_code_claimed";
inline constexpr std::string_view kItemPaymentGroupMemberAdded = "payment_group_member_added";

// One more than the largest local_seq of outbox and registrations together (1 when both are
// empty). Read and used inside the caller's transaction, which keeps numbers unique.
Result<std::int64_t> next_local_seq(db::Connection& conn);

// Writes one "pending" item.
Result<void> insert_outbox_item(db::Connection& conn, std::int64_t local_seq, std::string_view item_type,
                                std::string_view payload, std::string_view created_at);

using db::run_transaction;

// Inside a transaction body: the first failing step ends the body with its error unchanged.
#define QUILLONDA_TRY(expr)                     \
    do {                                        \
        if (auto r_ = (expr); !r_) {            \
            return fail(std::move(r_.error())); \
        }                                       \
    } while (0)

}  // namespace quillonda
