#include "database/renumber.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "database/outbox.hpp"
#include "database/sqlite.hpp"
#include "database/rows.hpp"
#include "database/settings.hpp"
#include "json/value.hpp"
#include "runtime/clock.hpp"

namespace quillonda {

namespace {

// A number of this desk's device id in the answer, and the registration pulled under it.
using PulledNumber = std::pair<std::int64_t, std::string_view>;

// This desk's items the portal has not refused, each report with its registration: the one its
// payload names, wherever a snapshot has put it since, or when it names none the one of this desk's
// device id under its number. ?1 is the device id; the caller adds the rest of the WHERE clause.
constexpr std::string_view kDeskItems =
    "SELECT o.local_seq AS local_seq, o.item_type AS item_type, o.status AS status, o.payload AS payload, (SELECT "
    "r.registration_id FROM registrations r WHERE o.item_type = 'registration_created' AND CASE WHEN CASE WHEN "
    "json_valid(o.payload) THEN json_type(o.payload, '$.registrationId') END = 'text' THEN r.registration_id = "
    "json_extract(o.payload, '$.registrationId') ELSE r.local_seq = o.local_seq AND r.device_id = ?1 END) AS "
    "registration_id FROM outbox o WHERE o.status IN ('pending', 'synced') AND ";

bool is_report(const DeskItemRow& item) { return item.item_type == kItemRegistrationCreated; }

// Whether the answer leaves the item as it was collected: neither acknowledged nor rejected.
bool unsettled(const DeskItemRow& item, const Settled& settled) {
    return item.status == "pending" && !settled.acknowledges(item.local_seq) && !settled.rejects(item.local_seq);
}

// Whether a registration other than the item's own stands under its number in `own` (sorted).
// A report whose own registration stands there too got in: a portal that keeps both under one
// number did not take the other as its duplicate.
bool number_taken(const DeskItemRow& item, const std::vector<PulledNumber>& own) {
    const auto [first, last] = std::ranges::equal_range(own, item.local_seq, {}, &PulledNumber::first);
    if (first == last) return false;
    return !item.registration_id ||
           std::none_of(first, last, [&](const PulledNumber& pulled) { return pulled.second == *item.registration_id; });
}

// Whether the item has to leave its number: another registration stands under it, and the item is
// still pending, or got no further than an acknowledgement while the desk still holds it.
bool taken_off(const DeskItemRow& item, const std::vector<PulledNumber>& own, const Settled& settled) {
    if (settled.rejects(item.local_seq) || !number_taken(item, own)) return false;
    return unsettled(item, settled) || !is_report(item) || item.registration_id.has_value();
}

// Whether the item goes again in the pass that starts at or before it.
bool goes_again(const DeskItemRow& item, const std::vector<PulledNumber>& own, const Settled& settled) {
    if (settled.rejects(item.local_seq)) return false;
    return unsettled(item, settled) || taken_off(item, own, settled) || (is_report(item) && item.registration_id);
}

// The lowest number whose item has to leave it, looked up number by number: most of the desk's
// device id in a snapshot is the desk's own registrations where they belong.
Result<std::optional<std::int64_t>> lowest_taken_off(db::Connection& conn, const std::string& device_id,
                                                     const std::vector<PulledNumber>& own, const Settled& settled) {
    auto at = db::Repeated::prepare(conn, std::string(kDeskItems) + "o.local_seq = ?2");
    QUILLONDA_TRY(at);
    for (auto it = own.begin(); it != own.end(); it = std::ranges::upper_bound(own, it->first, {}, &PulledNumber::first)) {
        auto item = at->first_row<DeskItemRow>(device_id, it->first);
        QUILLONDA_TRY(item);
        if (*item && taken_off(**item, own, settled)) return std::optional<std::int64_t>(it->first);
    }
    return std::optional<std::int64_t>{};
}

// Moves the item to `to`, pending again, and the number its payload carries with it.
Result<void> move_item(db::Connection& conn, const DeskItemRow& item, std::int64_t to) {
    // Only withdrawals and registrations carry their number; other payloads, and one that is not
    // JSON, stay as they are.
    const auto value = json::parse_value(item.payload);
    const bool numbered = value && value->find("localSeq") != nullptr;
    const auto payload = numbered ? payload_with(item.payload, {{"localSeq", json::Value(to)}}) : std::nullopt;
    return db::execute(conn, "UPDATE outbox SET local_seq = ?, payload = ?, status = 'pending' WHERE local_seq = ?", to,
                       payload.value_or(item.payload), item.local_seq);
}

using EventCompetitor = std::pair<std::string, std::string>;

// Every item from `from` on that goes again, in the order written, above the mark. Read once,
// before anything moves: each goes above all that is there now. The event and competitor of every
// withdrawal among them go to `withdrawals`.
Result<void> send_again_from(db::Connection& conn, const std::string& device_id, std::int64_t from,
                             const std::vector<PulledNumber>& own, const Settled& settled,
                             std::set<EventCompetitor>& withdrawals) {
    auto items = db::query_rows<DeskItemRow>(conn, std::string(kDeskItems) + "o.local_seq >= ?2 ORDER BY o.local_seq",
                                             device_id, from);
    QUILLONDA_TRY(items);
    for (const auto& item : *items) {
        if (!goes_again(item, own, settled)) continue;
        if (item.item_type == kItemRegistrationCleared) {
            if (const auto value = json::parse_value(item.payload)) {
                const auto* event = value->find("eventId");
                const auto* competitor = value->find("competitorId");
                if (event && event->is_string() && competitor && competitor->is_string())
                    withdrawals.emplace(*event->as_string(), *competitor->as_string());
            }
        }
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
// way, carried but neither acknowledged nor rejected, or sent again), under the numbers they now
// have.
Result<SnapshotRules> snapshot_rules(db::Connection& conn, std::string device_id, const Settled& settled) {
    SnapshotRules rules{.device_id = std::move(device_id), .settled = settled};
    auto rows = db::query_rows<WithdrawalRow>(
        conn,
        "SELECT local_seq, CASE WHEN json_valid(payload) THEN json_extract(payload, '$.eventId') END AS event_id, "
        "CASE WHEN json_valid(payload) THEN json_extract(payload, '$.competitorId') END AS competitor_id, "
        "created_at FROM outbox WHERE item_type = 'registration_cleared' AND status = 'pending'");
    QUILLONDA_TRY(rows);
    for (auto& row : *rows) {
        if (settled.acknowledges(row.local_seq) || settled.rejects(row.local_seq) || !row.event_id ||
            !row.competitor_id)
            continue;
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

// A withdrawal gone again above registrations the desk stored since it was first written (pulled,
// or its own brought back while the withdrawal seemed settled) will remove them at the portal:
// the desk lets go of those the rules now keep out of a snapshot. One whose report the portal
// rejected (before or in this answer) is not there to remove, and stays.
Result<void> let_go_of_withdrawn(db::Connection& conn, const SnapshotRules& rules,
                                 const std::set<EventCompetitor>& withdrawals) {
    for (const auto& [event_id, competitor_id] : withdrawals) {
        auto stored = db::query_rows<RegistrationPayload>(
            conn,
            "SELECT registration_id, device_id, event_id, competitor_id, course_id, competition_group_name, "
            "price_cents, paid_price_cents, payment_method, created_at_device, local_seq FROM registrations r WHERE "
            "event_id = ? AND competitor_id = ? AND "
            "NOT EXISTS (SELECT 1 FROM outbox o WHERE o.local_seq = r.local_seq AND o.item_type = "
            "'registration_created' AND o.status = 'failed')",
            event_id, competitor_id);
        QUILLONDA_TRY(stored);
        for (const auto& r : *stored) {
            if (rules.settled.rejects(r.local_seq) || !withdrawn(rules, r)) continue;
            QUILLONDA_TRY(db::execute(conn, "DELETE FROM registrations WHERE registration_id = ?", r.registration_id));
        }
    }
    return {};
}

}  // namespace

Result<SnapshotRules> renumber_for_answer(db::Connection& conn,
                                          const std::vector<const std::vector<RegistrationPayload>*>& pulled,
                                          const Settled& settled) {
    auto device_id = read_device_id(conn);
    QUILLONDA_TRY(device_id);
    std::vector<PulledNumber> own;
    std::int64_t largest = 0;
    for (const auto* registrations : pulled) {
        for (const auto& r : *registrations) {
            if (r.local_seq > kLargestCountedPulledLocalSeq) continue;
            largest = std::max(largest, r.local_seq);
            if (r.device_id == *device_id) own.emplace_back(r.local_seq, r.registration_id);
        }
    }
    // Their numbers take part in numbering, so this desk never hands one of them out; raised
    // first, so whatever moves goes above them all.
    QUILLONDA_TRY(raise_local_seq_mark(conn, largest));
    std::ranges::sort(own);
    auto from = lowest_taken_off(conn, *device_id, own, settled);
    QUILLONDA_TRY(from);
    std::set<EventCompetitor> withdrawals;
    if (*from) QUILLONDA_TRY(send_again_from(conn, *device_id, **from, own, settled, withdrawals));
    // Read after the move: a withdrawal's new number decides what it cancels.
    auto rules = snapshot_rules(conn, std::move(*device_id), settled);
    QUILLONDA_TRY(rules);
    QUILLONDA_TRY(let_go_of_withdrawn(conn, *rules, withdrawals));
    return rules;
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
        // Not when the answer settles that report: the portal kept the registration where it shows it.
        if (*renumbered && !rules.settled.acknowledges((*renumbered)->count) && !rules.settled.rejects((*renumbered)->count))
            continue;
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
