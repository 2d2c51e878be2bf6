#pragma once

// The write transactions of the desk. Each writes its change together with the outbox item that
// reports it, or nothing at all.
//
// A report counts as known to the portal once a cycle has sent it, acknowledged or not: a
// registration whose report was sent is withdrawn with a "registration_cleared" item, never
// rewritten or dropped silently.
//
// Outbox items reach registrations only through registrations this desk wrote (device_id equal
// to `device_id`): registrations pulled from other desks keep their own numbers, which can equal
// one of our outbox numbers, and must never let us rewrite or delete an unrelated item. They
// still count as already synced, and are still deleted with the competitor's registrations.

#include <cstdint>
#include <optional>
#include <string_view>

#include "database/sqlite.hpp"
#include "result.hpp"

namespace quillonda {

struct CreateRegistrationInputs {
    std::string_view event_id;
    std::string_view competitor_id;
    std::string_view course_id;
    std::string_view competition_group_name;
    std::int64_t paid_price_cents = 0;
    std::string_view payment_method;
    std::string_view created_at;
    std::string_view registration_id;
    std::string_view device_id;
    std::int64_t price_cents = 0;
};

struct ReplaceRegistrationInputs {
    std::string_view event_id;
    std::string_view competitor_id;
    std::int64_t paid_price_cents = 0;
    std::string_view payment_method;
    std::string_view created_at;
    std::string_view registration_id;
    std::string_view device_id;
    std::string_view course_id;               // of the registration being replaced
    std::string_view competition_group_name;  // of the registration being replaced
    std::int64_t price_cents = 0;
};

struct ClearRegistrationInputs {
    bool write_cleared = false;
    std::string_view event_id;
    std::string_view competitor_id;
    std::string_view created_at;
    std::string_view device_id;
};

struct UpdateLatestRegistrationPaymentInputs {
    std::string_view event_id;
    std::string_view competitor_id;
    std::int64_t paid_price_cents = 0;
    std::string_view payment_method;
    std::string_view device_id;
};

struct ClaimReservedCodeInputs {
    bool create_competitor = false;
    std::string_view competitor_id;
    std::string_view code;
    std::string_view event_id;
    std::string_view course_id;
    std::optional<std::int32_t> birth_year;
    std::optional<std::string_view> gender;
    std::optional<std::string_view> dob;
    bool code_was_reserved = false;
    std::string_view created_at;
    std::string_view competition_group_name;  // may be empty: then no group selection
    std::string_view registration_id;
    std::string_view device_id;
    std::int64_t price_cents = 0;
};

struct AddPaymentGroupMemberInputs {
    std::string_view payment_group_id;
    std::string_view competitor_id;
    std::string_view created_at;
};

Result<void> create_registration_tx(db::Connection& conn, const CreateRegistrationInputs& in);
// False when, under the write lock, the competitor has no registration for the event (it went
// meanwhile): nothing is written then. Writes the cleared item also when one of the
// registrations has come to count as synced since the caller decided.
Result<bool> clear_registration_tx(db::Connection& conn, const ClearRegistrationInputs& in);
Result<void> claim_reserved_code_tx(db::Connection& conn, const ClaimReservedCodeInputs& in);
Result<void> add_payment_group_member_tx(db::Connection& conn, const AddPaymentGroupMemberInputs& in);

// The two ways of a payment change, run inside the caller's one transaction, which decides
// between them under the write lock.
//
// When the competitor's newest registration is this desk's and its report has not left the
// desk (pending, not sent): its paid price and method change in the row and in the pending
// payload (a payload that is not JSON stays as it is), and the result is true. Otherwise nothing
// is written and the result is false.
Result<bool> update_latest_registration_payment(db::Connection& conn, const UpdateLatestRegistrationPaymentInputs& in);
// The registration the portal may know is withdrawn and written anew: cleared item n, the new
// registration n + 1.
Result<void> replace_registration(db::Connection& conn, const ReplaceRegistrationInputs& in);

// The competitor's group for the event, inserted or replaced.
Result<void> select_competition_group(db::Connection& conn, std::string_view event_id, std::string_view competitor_id,
                                      std::string_view group_name);

// Registrations of the competitor for the event that the portal may know: all but those of this
// desk whose "registration_created" item is pending and has not been sent.
Result<std::int64_t> count_synced_registrations(db::Connection& conn, std::string_view event_id,
                                                std::string_view competitor_id, std::string_view device_id);

}  // namespace quillonda
