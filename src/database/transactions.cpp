/*
 * Writes the desk's registration changes, each together with the outbox item that reports it,
 * under numbers from next_local_seq. Create, clear, claim and member-add each run in their own
 * transaction through db::run_transaction, while update_latest_registration_payment and
 * replace_registration run inside the caller's. Whether a deleted registration needs a
 * registration_cleared item is decided by kCountSynced (and, in a clear, also by the caller's
 * write_cleared). The competitor's registrations and this desk's items for them are deleted only
 * after that count. Every new number is asked of next_local_seq after the previous item is
 * written, never formed by adding one.
 */
#include "database/transactions.hpp"

#include <string>

#include "database/outbox.hpp"
#include "database/rows.hpp"
#include "database/register_writes.hpp"
#include "json/value.hpp"
#include "records/outbox.hpp"

namespace quillonda {

namespace {

// One group per competitor and event: a second selection replaces the name in the existing row
// instead of failing on the (event_id, competitor_id) conflict.
constexpr std::string_view kSelectGroup =
    "INSERT INTO competition_group_selections(event_id, competitor_id, competition_group_name) VALUES (?, ?, ?) "
    "ON CONFLICT(event_id, competitor_id) DO UPDATE SET competition_group_name = "
    "excluded.competition_group_name";

// A registration counts unless it joins a registration_created item that is pending and unsent.
// The device test sits in the ON clause, so a registration with another device_id never joins and
// always counts. Example: one of this desk's registrations with a pending unsent item, one of this
// desk's whose item was sent, and one from another device give 2.
constexpr std::string_view kCountSynced =
    "SELECT COUNT(*) AS count FROM registrations r LEFT JOIN outbox o ON o.local_seq = r.local_seq AND "
    "o.item_type = 'registration_created' AND o.status = 'pending' AND o.sent = 0 AND r.device_id = ? WHERE "
    "r.event_id = ? AND r.competitor_id = ? AND o.local_seq IS NULL";

// Only items with status 'pending', sent or not, of this desk's registrations for the competitor
// and event; items in any other status stay.
constexpr std::string_view kDeletePendingItems =
    "DELETE FROM outbox WHERE status = 'pending' AND local_seq IN ( SELECT local_seq FROM registrations WHERE "
    "event_id = ? AND competitor_id = ? AND device_id = ? )";

// Every item of this desk's registrations for the competitor and event, whatever its status or
// sent flag.
constexpr std::string_view kDeleteAllItems =
    "DELETE FROM outbox WHERE local_seq IN ( SELECT local_seq FROM registrations WHERE event_id = ? AND "
    "competitor_id = ? AND device_id = ? )";

// No device test: registrations written by other desks are deleted as well.
constexpr std::string_view kDeleteRegistrations = "DELETE FROM registrations WHERE event_id = ? AND competitor_id = ?";

constexpr std::string_view kInsertRegistration =
    "INSERT INTO registrations(registration_id, device_id, event_id, competitor_id, course_id, "
    "competition_group_name, price_cents, paid_price_cents, payment_method, created_at_device, local_seq) VALUES "
    "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// Owning copy of an optional view, for payload and row fields that hold std::string.
std::optional<std::string> optional_text(std::optional<std::string_view> text) {
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

// The payload's local_seq and the outbox item's number are both n, so the cleared item always
// carries its own number.
Result<void> write_cleared_item(db::Connection& conn, std::int64_t n, std::string_view event_id,
                                std::string_view competitor_id, std::string_view created_at) {
    const RegistrationClearedPayload payload{
        .event_id = std::string(event_id),
        .competitor_id = std::string(competitor_id),
        .created_at_device = std::string(created_at),
        .local_seq = n,
    };
    return insert_outbox_item(conn, n, kItemRegistrationCleared, encode_registration_cleared_payload(payload),
                              created_at);
}

// The registration row and its "registration_created" item, both under number s; the item
// carries exactly what the row holds.
template <class Inputs>
Result<void> write_registration(db::Connection& conn, const Inputs& in, std::int64_t paid_price_cents,
                                std::string_view payment_method, std::int64_t s) {
    // Paid price and method come from the arguments, not from `in`, because
    // ClaimReservedCodeInputs has no such fields and claim_reserved_code_tx passes price_cents and
    // "cash".
    const RegistrationPayload reg{
        .registration_id = std::string(in.registration_id),
        .device_id = std::string(in.device_id),
        .event_id = std::string(in.event_id),
        .competitor_id = std::string(in.competitor_id),
        .course_id = std::string(in.course_id),
        .competition_group_name = std::string(in.competition_group_name),
        .price_cents = in.price_cents,
        .paid_price_cents = paid_price_cents,
        .payment_method = std::string(payment_method),
        .created_at_device = std::string(in.created_at),
        .local_seq = s,
    };
    // Bound in the column order of kInsertRegistration; a failed insert returns before any outbox
    // item is written.
    QUILLONDA_TRY(db::execute(conn, kInsertRegistration, reg.registration_id, reg.device_id, reg.event_id,
                              reg.competitor_id, reg.course_id, reg.competition_group_name, reg.price_cents,
                              reg.paid_price_cents, reg.payment_method, reg.created_at_device, reg.local_seq));
    // The item raises the mark to the number both carry.
    return insert_outbox_item(conn, reg.local_seq, kItemRegistrationCreated, encode_registration_payload(reg),
                              reg.created_at_device);
}

}  // namespace

Result<void> select_competition_group(db::Connection& conn, std::string_view event_id, std::string_view competitor_id,
                                      std::string_view group_name) {
    return db::execute(conn, kSelectGroup, event_id, competitor_id, group_name);
}

Result<std::int64_t> count_synced_registrations(db::Connection& conn, std::string_view event_id,
                                                std::string_view competitor_id, std::string_view device_id) {
    // Bound in the order of the ? marks in kCountSynced: device_id in the join, then event and
    // competitor in the WHERE clause.
    return query_count(conn, kCountSynced, device_id, event_id, competitor_id);
}

// Example: one earlier registration of this desk whose item was sent: the count gives 1, its
// pending item and the row are deleted, a cleared item takes n and the new registration the next
// number. Had that item been unsent, the count is 0, no cleared item is written and the new
// registration takes n.
Result<void> create_registration_tx(db::Connection& conn, const CreateRegistrationInputs& in) {
    return db::run_transaction(conn, [&]() -> Result<void> {
        // The group is set first and is kept even when the competitor had no registration before.
        QUILLONDA_TRY(select_competition_group(conn, in.event_id, in.competitor_id, in.competition_group_name));
        // Counted before anything is deleted.
        auto synced = count_synced_registrations(conn, in.event_id, in.competitor_id, in.device_id);
        QUILLONDA_TRY(synced);
        // Sent items too: their registration is withdrawn by the cleared item below.
        QUILLONDA_TRY(db::execute(conn, kDeletePendingItems, in.event_id, in.competitor_id, in.device_id));
        // Deleted after the items, since kDeletePendingItems finds the items through these rows.
        QUILLONDA_TRY(db::execute(conn, kDeleteRegistrations, in.event_id, in.competitor_id));
        // Only when the portal may know a deleted registration; a competitor whose registrations
        // were all this desk's unsent pending reports gets no cleared item.
        if (*synced > 0) {
            auto n = next_local_seq(conn);
            QUILLONDA_TRY(n);
            QUILLONDA_TRY(write_cleared_item(conn, *n, in.event_id, in.competitor_id, in.created_at));
        }
        // n + 1 after a cleared item n: asked again, so a number past the ceiling is never formed.
        auto s = next_local_seq(conn);
        QUILLONDA_TRY(s);
        return write_registration(conn, in, in.paid_price_cents, in.payment_method, *s);
    });
}

// Runs in the caller's transaction. Unlike create_registration_tx it writes the cleared item
// unconditionally and before the deletes, and removes this desk's items in every status, not only
// pending ones.
Result<void> replace_registration(db::Connection& conn, const ReplaceRegistrationInputs& in) {
    auto n = next_local_seq(conn);
    QUILLONDA_TRY(n);
    QUILLONDA_TRY(write_cleared_item(conn, *n, in.event_id, in.competitor_id, in.created_at));
    // No registration carries n, so the cleared item just written survives.
    QUILLONDA_TRY(db::execute(conn, kDeleteAllItems, in.event_id, in.competitor_id, in.device_id));
    // Registrations of every device go, while the items of other desks' registrations are left
    // untouched.
    QUILLONDA_TRY(db::execute(conn, kDeleteRegistrations, in.event_id, in.competitor_id));
    auto s = next_local_seq(conn);
    QUILLONDA_TRY(s);
    return write_registration(conn, in, in.paid_price_cents, in.payment_method, *s);
}

Result<bool> clear_registration_tx(db::Connection& conn, const ClearRegistrationInputs& in) {
    // Stays false when the competitor has no registration for the event; the lambda then returns
    // success without writing anything.
    bool found = false;
    auto written = db::run_transaction(conn, [&]() -> Result<void> {
        auto registered = query_count(
            conn, "SELECT COUNT(*) AS count FROM registrations WHERE event_id = ? AND competitor_id = ?", in.event_id,
            in.competitor_id);
        QUILLONDA_TRY(registered);
        if (*registered == 0) return {};
        found = true;
        // Counted again under the write lock: an apply that committed after the caller's count
        // may have acknowledged a report, or a cycle sent it, and the portal must then learn of
        // the clear.
        auto synced = count_synced_registrations(conn, in.event_id, in.competitor_id, in.device_id);
        QUILLONDA_TRY(synced);
        // write_cleared is the caller's decision made before the lock; the fresh count can only
        // add a cleared item, never take one away.
        if (in.write_cleared || *synced > 0) {
            auto n = next_local_seq(conn);
            QUILLONDA_TRY(n);
            QUILLONDA_TRY(write_cleared_item(conn, *n, in.event_id, in.competitor_id, in.created_at));
        }
        // Items before registrations, since kDeleteAllItems finds its items through these rows.
        QUILLONDA_TRY(db::execute(conn, kDeleteAllItems, in.event_id, in.competitor_id, in.device_id));
        return db::execute(conn, kDeleteRegistrations, in.event_id, in.competitor_id);
    });
    // A failed transaction returns its error, so found is read only after success.
    QUILLONDA_TRY(written);
    return found;
}

// Event and competitor are bound twice: once for the join and once for the MAX subquery. The
// subquery looks at every device's registrations, so a newer registration from another desk leaves
// the result empty.
Result<bool> update_latest_registration_payment(db::Connection& conn, const UpdateLatestRegistrationPaymentInputs& in) {
    // The one test of whether the report is still only on this desk: the newest registration's
    // own pending, unsent "registration_created" item.
    auto rows = db::query_rows<OutboxRecord>(
        conn,
        "SELECT o.payload, o.created_at, o.status, o.item_type, o.local_seq FROM outbox o JOIN registrations r ON "
        "r.local_seq = o.local_seq AND r.event_id = ? AND r.competitor_id = ? AND r.device_id = ? WHERE "
        "o.item_type = 'registration_created' AND o.status = 'pending' AND o.sent = 0 AND o.local_seq = ( SELECT "
        "MAX(local_seq) FROM registrations WHERE event_id = ? AND competitor_id = ? )",
        in.event_id, in.competitor_id, in.device_id, in.event_id, in.competitor_id);
    QUILLONDA_TRY(rows);
    // Empty: the newest registration is another desk's, or its report is no longer pending and
    // unsent; nothing has been written.
    if (rows->empty()) return false;
    const OutboxRecord& item = rows->front();
    // The row that carries this report, so row and payload always change together.
    QUILLONDA_TRY(db::execute(conn,
                              "UPDATE registrations SET paid_price_cents = ?, payment_method = ? WHERE device_id = ? "
                              "AND local_seq = ?",
                              in.paid_price_cents, in.payment_method, in.device_id, item.local_seq));
    const auto payload = payload_with(item.payload, {{"paidPriceCents", json::Value(in.paid_price_cents)},
                                                     {"paymentMethod", json::Value(in.payment_method)}});
    // A payload that is not JSON is left as it is; the row update above still stands.
    if (!payload) return true;
    // Matched by local_seq alone; item.local_seq came from the join with this desk's own
    // registration.
    QUILLONDA_TRY(db::execute(conn, "UPDATE outbox SET payload = ? WHERE local_seq = ?", *payload, item.local_seq));
    return true;
}

// In one transaction: optionally creates the competitor and releases the reserved code, reports
// the claim, and registers the competitor.
Result<void> claim_reserved_code_tx(db::Connection& conn, const ClaimReservedCodeInputs& in) {
    return db::run_transaction(conn, [&]() -> Result<void> {
        if (in.create_competitor) {
            // First and last name are empty texts, not NULL: the columns are NOT NULL.
            const BaseCompetitorRow competitor{.competitor_id = std::string(in.competitor_id),
                                               .kav_number = std::string(in.code),
                                               .gender = optional_text(in.gender),
                                               .dob = optional_text(in.dob)};
            QUILLONDA_TRY(RegisterWrites::run(conn, {}, [&](RegisterWrites& writes) { return writes.insert(competitor); }));
        }
        if (in.code_was_reserved) {
            QUILLONDA_TRY(db::execute(conn, "UPDATE reserved_codes SET is_reserved = 0 WHERE code = ?", in.code));
        }
        // Fetched whether or not the claimed item is written below; s is asked afresh after it in
        // both cases.
        auto n = next_local_seq(conn);
        QUILLONDA_TRY(n);
        // Reported only when something changed: a competitor created or a reserved code released.
        // is_manual_kav is true exactly when the code was not reserved.
        if (in.create_competitor || in.code_was_reserved) {
            const ReservedCodeClaimedPayload payload{
                .code = std::string(in.code),
                .competitor_id = std::string(in.competitor_id),
                .kav_number = std::string(in.code),
                .gender = in.gender ? std::optional<std::string>(*in.gender) : std::nullopt,
                .dob = in.dob ? std::optional<std::string>(*in.dob) : std::nullopt,
                .is_manual_kav = !in.code_was_reserved,
                .birth_year = in.birth_year,
            };
            QUILLONDA_TRY(insert_outbox_item(conn, *n, kItemReservedCodeClaimed,
                                             encode_reserved_code_claimed_payload(payload), in.created_at));
        }
        // Asked again: n + 1 when the claimed item took n.
        auto s = next_local_seq(conn);
        QUILLONDA_TRY(s);
        // An empty name leaves any existing selection as it is.
        if (!in.competition_group_name.empty()) {
            QUILLONDA_TRY(select_competition_group(conn, in.event_id, in.competitor_id, in.competition_group_name));
        }
        // The paid price is the full price_cents and the method is always "cash".
        return write_registration(conn, in, in.price_cents, "cash", *s);
    });
}

// Adds the competitor with no price override, no compensated events and zero attended, then
// reports it, in one transaction.
Result<void> add_payment_group_member_tx(db::Connection& conn, const AddPaymentGroupMemberInputs& in) {
    return db::run_transaction(conn, [&]() -> Result<void> {
        // A member already present keeps its row; the item is written all the same.
        QUILLONDA_TRY(db::execute(conn,
                                  "INSERT OR IGNORE INTO payment_group_members(payment_group_id, competitor_id, "
                                  "price_override_cents, compensated_events, events_attended) VALUES (?, ?, NULL, "
                                  "NULL, 0)",
                                  in.payment_group_id, in.competitor_id));
        auto n = next_local_seq(conn);
        QUILLONDA_TRY(n);
        const PaymentGroupMemberAddedPayload payload{
            .payment_group_id = std::string(in.payment_group_id),
            .competitor_id = std::string(in.competitor_id),
        };
        return insert_outbox_item(conn, *n, kItemPaymentGroupMemberAdded,
                                  encode_payment_group_member_added_payload(payload), in.created_at);
    });
}

}  // namespace quillonda
