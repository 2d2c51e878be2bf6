#include "database/renumber.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "database/outbox.hpp"
#include "database/registration.hpp"
#include "database/sqlite.hpp"
#include "database/rows.hpp"
#include "database/settings.hpp"
#include "json/value.hpp"
#include "runtime/clock.hpp"

namespace quillonda {

namespace {

// A number of this desk's device id in the answer, and the registration pulled under it.
using PulledNumber = std::pair<std::int64_t, std::string_view>;

// This desk's pending items from a number on, in the order written, each report with its
// registration.
Result<std::vector<PendingItemRow>> pending_items_from(db::Connection& conn, const std::string& device_id,
                                                       std::int64_t local_seq) {
    return db::query_rows<PendingItemRow>(
        conn,
        "SELECT o.local_seq AS local_seq, o.payload AS payload, (SELECT r.registration_id FROM registrations r "
        "WHERE o.item_type = 'registration_created' AND r.local_seq = o.local_seq AND (r.device_id = ?1 OR "
        "r.registration_id = CASE WHEN json_valid(o.payload) THEN json_extract(o.payload, '$.registrationId') END) "
        "ORDER BY r.device_id = ?1 DESC LIMIT 1) AS registration_id FROM outbox o WHERE o.status = 'pending' AND "
        "o.local_seq >= ?2 ORDER BY o.local_seq",
        device_id, local_seq);
}

bool settled_by_answer(const std::vector<std::int64_t>& settled, std::int64_t local_seq) {
    return std::ranges::binary_search(settled, local_seq);
}

// Where `items` (this desk's pending items from the lowest of `own` on) meet the first of `own`
// (sorted) that an unsettled item holds, unless every registration pulled under it is the one
// that item reports; their end when none is.
std::vector<PendingItemRow>::const_iterator first_taken(const std::vector<PendingItemRow>& items,
                                                        const std::vector<PulledNumber>& own,
                                                        const std::vector<std::int64_t>& settled) {
    return std::ranges::find_if(items, [&](const PendingItemRow& item) {
        if (settled_by_answer(settled, item.local_seq)) return false;
        const auto [first, last] = std::ranges::equal_range(own, item.local_seq, {}, &PulledNumber::first);
        return std::any_of(first, last, [&](const PulledNumber& pulled) {
            return !item.registration_id || pulled.second != *item.registration_id;
        });
    });
}

// Moves the item to `to`, and the number its payload carries with it.
Result<void> move_item(db::Connection& conn, const PendingItemRow& item, std::int64_t to) {
    // Only withdrawals and registrations carry their number; other payloads, and one that is not
    // JSON, stay as they are.
    const auto value = json::parse_value(item.payload);
    const bool numbered = value && value->find("localSeq") != nullptr;
    const auto payload = numbered ? payload_with(item.payload, {{"localSeq", json::Value(to)}}) : std::nullopt;
    return db::execute(conn, "UPDATE outbox SET local_seq = ?, payload = ? WHERE local_seq = ?", to,
                       payload.value_or(item.payload), item.local_seq);
}

// Every unsettled one of `items`, in the order written, above the mark.
Result<void> move_pending_items(db::Connection& conn, std::span<const PendingItemRow> items,
                                const std::vector<std::int64_t>& settled) {
    for (const auto& item : items) {
        if (settled_by_answer(settled, item.local_seq)) continue;
        auto next = next_local_seq(conn);
        QUILLONDA_TRY(next);
        if (item.registration_id) {
            QUILLONDA_TRY(db::execute(conn, "UPDATE registrations SET local_seq = ? WHERE registration_id = ?", *next,
                                      *item.registration_id));
        }
        QUILLONDA_TRY(move_item(conn, item, *next));
        QUILLONDA_TRY(raise_local_seq_mark(conn, *next));
    }
    return {};
}

// The withdrawals still pending once the answer is applied (written while its request was on the
// way, or carried but neither acknowledged nor rejected), under the numbers they now have.
Result<SnapshotRules> snapshot_rules(db::Connection& conn, std::string device_id, std::vector<std::int64_t> settled) {
    SnapshotRules rules{.device_id = std::move(device_id), .settled = std::move(settled)};
    auto rows = db::query_rows<WithdrawalRow>(
        conn,
        "SELECT local_seq, CASE WHEN json_valid(payload) THEN json_extract(payload, '$.eventId') END AS event_id, "
        "CASE WHEN json_valid(payload) THEN json_extract(payload, '$.competitorId') END AS competitor_id, "
        "created_at FROM outbox WHERE item_type = 'registration_cleared' AND status = 'pending'");
    QUILLONDA_TRY(rows);
    for (auto& row : *rows) {
        if (settled_by_answer(rules.settled, row.local_seq) || !row.event_id || !row.competitor_id) continue;
        PendingWithdrawal& w = rules.withdrawals[{std::move(*row.event_id), std::move(*row.competitor_id)}];
        w.largest_local_seq = std::max(w.largest_local_seq, row.local_seq);
        if (const auto at = read_rfc3339(row.created_at); at && (!w.latest || *w.latest < *at)) w.latest = *at;
    }
    return rules;
}

// Whether a withdrawal still on its way to the portal cancelled the registration: made for its
// event and competitor, and later than it. This desk's own registrations are ordered by number,
// since its clock may have been set back since; another desk's by time, where times that cannot
// be read as instants leave the registration to the snapshot.
bool withdrawn(const SnapshotRules& rules, const RegistrationPayload& r) {
    if (rules.withdrawals.empty()) return false;
    const auto it = rules.withdrawals.find({r.event_id, r.competitor_id});
    if (it == rules.withdrawals.end()) return false;
    if (r.device_id == rules.device_id) return it->second.largest_local_seq > r.local_seq;
    const auto created = read_rfc3339(r.created_at_device);
    return created && it->second.latest && *it->second.latest >= *created;
}

}  // namespace

Result<SnapshotRules> renumber_for_answer(db::Connection& conn,
                                          const std::vector<const std::vector<RegistrationPayload>*>& pulled,
                                          std::vector<std::int64_t> settled) {
    auto settings = read_device_config(conn);
    QUILLONDA_TRY(settings);
    std::string device_id = resolve_device_id(*settings);
    std::vector<PulledNumber> own;
    std::int64_t largest = 0;
    for (const auto* registrations : pulled) {
        for (const auto& r : *registrations) {
            if (r.local_seq > kLargestCountedPulledLocalSeq) continue;
            largest = std::max(largest, r.local_seq);
            if (r.device_id == device_id) own.emplace_back(r.local_seq, r.registration_id);
        }
    }
    // Their numbers take part in numbering, so this desk never hands one of them out; raised
    // first, so whatever moves goes above them all.
    QUILLONDA_TRY(raise_local_seq_mark(conn, largest));
    std::ranges::sort(own);
    if (!own.empty()) {
        // Read once, before anything moves: every item from the taken number on moves, and each
        // goes above all that is there now.
        auto items = pending_items_from(conn, device_id, own.front().first);
        QUILLONDA_TRY(items);
        const auto taken = first_taken(*items, own, settled);
        QUILLONDA_TRY(move_pending_items(conn, std::span(taken, items->cend()), settled));
    }
    // Read after the move: a withdrawal's new number decides what it cancels.
    return snapshot_rules(conn, std::move(device_id), std::move(settled));
}

Result<void> store_pulled_registrations(db::Connection& conn, const std::vector<RegistrationPayload>& registrations,
                                        const SnapshotRules& rules, ApplyReport& report) {
    if (registrations.empty()) return {};
    auto holder = db::Repeated::prepare(
        conn, "SELECT registration_id FROM registrations WHERE device_id = ? AND local_seq = ? AND registration_id <> ?");
    QUILLONDA_TRY(holder);
    auto upsert = db::Repeated::prepare(
        conn,
        "INSERT INTO registrations(registration_id, device_id, event_id, competitor_id, course_id, "
        "competition_group_name, price_cents, paid_price_cents, payment_method, created_at_device, local_seq) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(registration_id) DO UPDATE SET device_id = "
        "excluded.device_id, event_id = excluded.event_id, competitor_id = excluded.competitor_id, course_id = "
        "excluded.course_id, competition_group_name = excluded.competition_group_name, price_cents = "
        "excluded.price_cents, created_at_device = excluded.created_at_device, local_seq = excluded.local_seq");
    QUILLONDA_TRY(upsert);
    auto moved = db::Repeated::prepare(conn,
                                       "SELECT r.local_seq AS count FROM registrations r JOIN outbox o ON o.local_seq "
                                       "= r.local_seq AND o.item_type = 'registration_created' AND o.status = "
                                       "'pending' WHERE r.registration_id = ? AND r.local_seq <> ?");
    QUILLONDA_TRY(moved);
    for (const auto& r : registrations) {
        if (withdrawn(rules, r)) continue;
        if (r.local_seq > kLargestCountedPulledLocalSeq) ++report.numbers_not_counted;
        auto renumbered = moved->first_row<CountRow>(r.registration_id, r.local_seq);
        QUILLONDA_TRY(renumbered);
        if (*renumbered) continue;
        auto held = holder->first_row<NumberHolderRow>(r.device_id, r.local_seq, r.registration_id);
        QUILLONDA_TRY(held);
        if (*held) {
            report.skipped.push_back({r.registration_id, (*held)->registration_id, r.device_id, r.local_seq});
            continue;
        }
        QUILLONDA_TRY(upsert->run(r.registration_id, r.device_id, r.event_id, r.competitor_id, r.course_id,
                                  r.competition_group_name, r.price_cents, r.paid_price_cents, r.payment_method,
                                  r.created_at_device, r.local_seq));
    }
    return {};
}

}  // namespace quillonda
