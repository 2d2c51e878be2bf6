#include "database/apply.hpp"

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>

#include "database/outbox.hpp"
#include "database/registration.hpp"
#include "database/rows.hpp"
#include "database/settings.hpp"
#include "database/register_writes.hpp"
#include "json/value.hpp"
#include "runtime/clock.hpp"

namespace quillonda {

namespace {

using db::Repeated;

// Runs `sql` once for each element of `rows`, with the parameters `params_of` gives.
template <class Rows, class ParamsOf>
Result<void> insert_each(db::Connection& conn, std::string_view sql, const Rows& rows, ParamsOf params_of) {
    if (rows.empty()) return {};
    auto stmt = Repeated::prepare(conn, sql);
    QUILLONDA_TRY(stmt);
    for (const auto& row : rows) {
        QUILLONDA_TRY(std::apply([&](const auto&... p) { return stmt->run(p...); }, params_of(row)));
    }
    return {};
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

// The event the snapshot belongs to: its event, else the first class, course, filter or pricing
// rule. Empty when none names one.
std::string_view snapshot_event_id(const PullData& data) {
    if (data.event) return data.event->event_id;
    if (!data.classes.empty()) return data.classes.front().event_id;
    if (!data.courses.empty()) return data.courses.front().event_id;
    if (!data.filters.empty()) return data.filters.front().event_id;
    if (!data.pricing.empty()) return data.pricing.front().event_id;
    return {};
}

// With `replace`, the register is emptied first. Whether the index was kept with the rows goes
// to `terms_written`.
Result<void> apply_competitor_changes(db::Connection& conn, const CompetitorDeltaResponse& delta, bool replace,
                                      const RegisterWrites::Options& upkeep, bool& terms_written) {
    if (delta.changes.empty() && !replace) return {};
    RegisterWrites::Options options = upkeep;
    options.changes = delta.changes.size();
    return RegisterWrites::run(conn, options, [&](RegisterWrites& writes) -> Result<void> {
        terms_written = writes.index_kept();
        if (replace) {
            QUILLONDA_TRY(writes.empty());
        } else {
            // The first pull of a register: nothing stored to look for, as after a refresh's emptying.
            auto empty = register_empty(conn);
            QUILLONDA_TRY(empty);
            if (*empty) QUILLONDA_TRY(writes.found_empty());
        }
        for (const auto& change : delta.changes) {
            if (change.change_type == "delete") {
                QUILLONDA_TRY(writes.remove(change.competitor_id));
            } else if (change.competitor) {
                QUILLONDA_TRY(writes.upsert(*change.competitor));
            }
        }
        return {};
    });
}

// What the answer settles among the items its request carried: those it acknowledges (up to
// ackSeqInclusive) and those it rejects. Sorted.
struct Settled {
    std::vector<std::int64_t> acknowledged;
    std::vector<std::int64_t> rejected;

    bool contains(std::int64_t seq) const {
        return std::ranges::binary_search(acknowledged, seq) || std::ranges::binary_search(rejected, seq);
    }
};

Settled settled_by(const DeviceSyncCycleResponse& response, std::vector<std::int64_t> carried) {
    std::ranges::sort(carried);
    Settled settled;
    for (const auto seq : carried) {
        if (seq <= response.ack_seq_inclusive) settled.acknowledged.push_back(seq);
    }
    for (const auto& r : response.rejected) {
        if (std::ranges::binary_search(carried, r.local_seq)) settled.rejected.push_back(r.local_seq);
    }
    std::ranges::sort(settled.rejected);
    const auto [first, last] = std::ranges::unique(settled.rejected);
    settled.rejected.erase(first, last);
    return settled;
}

// The rules of this answer's snapshots: this desk's device id, and the withdrawals still pending
// once the answer is applied (written while its request was on the way, or carried but neither
// acknowledged nor rejected).
Result<SnapshotRules> snapshot_rules(db::Connection& conn, const Settled& settled) {
    auto settings = read_device_config(conn);
    QUILLONDA_TRY(settings);
    SnapshotRules rules{.device_id = resolve_device_id(*settings)};
    std::ranges::merge(settled.acknowledged, settled.rejected, std::back_inserter(rules.settled));
    auto rows = db::query_rows<WithdrawalRow>(
        conn,
        "SELECT local_seq, CASE WHEN json_valid(payload) THEN json_extract(payload, '$.eventId') END AS event_id, "
        "CASE WHEN json_valid(payload) THEN json_extract(payload, '$.competitorId') END AS competitor_id, "
        "created_at FROM outbox WHERE item_type = 'registration_cleared' AND status = 'pending'");
    QUILLONDA_TRY(rows);
    for (auto& row : *rows) {
        if (settled.contains(row.local_seq) || !row.event_id || !row.competitor_id) continue;
        PendingWithdrawal& w = rules.withdrawals[{std::move(*row.event_id), std::move(*row.competitor_id)}];
        w.largest_local_seq = std::max(w.largest_local_seq, row.local_seq);
        if (const auto at = read_rfc3339(row.created_at); at && (!w.latest || *w.latest < *at)) w.latest = *at;
    }
    return rules;
}

Result<void> apply_all(db::Connection& conn, const DeviceSyncCycleResponse& response, const ApplyOptions& options,
                       const std::string& now, const RegisterWrites::Options& upkeep, ApplyReport& report,
                       bool& terms_written) {
    const Settled settled = settled_by(response, options.carried);
    QUILLONDA_TRY(db::execute(conn, "DELETE FROM events"));
    QUILLONDA_TRY(insert_each(conn, "INSERT INTO events(event_id, name, start_date) VALUES (?, ?, ?)",
                              response.events,
                              [](const EventRow& e) { return std::tie(e.event_id, e.name, e.start_date); }));

    QUILLONDA_TRY(db::execute(conn, "DELETE FROM payment_group_members"));
    QUILLONDA_TRY(db::execute(conn, "DELETE FROM payment_groups"));
    if (!response.payment_groups.empty()) {
        auto group = Repeated::prepare(conn,
                                       "INSERT INTO payment_groups(payment_group_id, name, color_hex, "
                                       "global_price_override, sort_order) VALUES (?, ?, ?, ?, ?)");
        QUILLONDA_TRY(group);
        auto member = Repeated::prepare(conn,
                                        "INSERT INTO payment_group_members(payment_group_id, competitor_id, "
                                        "price_override_cents, compensated_events, events_attended) VALUES (?, ?, "
                                        "?, ?, ?)");
        QUILLONDA_TRY(member);
        for (const auto& g : response.payment_groups) {
            // Overrides are stored as sent, in whole currency units.
            QUILLONDA_TRY(group->run(g.payment_group_id, g.name, g.color_hex, g.global_price_override,
                                     static_cast<std::int64_t>(g.sort_order)));
            for (const auto& m : g.competitors) {
                QUILLONDA_TRY(member->run(g.payment_group_id, m.competitor_id, m.price_override_cents,
                                          m.compensated_events, m.events_attended.value_or(0)));
            }
        }
    }

    QUILLONDA_TRY(db::execute(conn, "DELETE FROM map_preferences"));
    QUILLONDA_TRY(insert_each(
        conn, "INSERT INTO map_preferences(competitor_id, course_name, waterproof_map) VALUES (?, ?, ?)",
        response.map_preferences, [](const MapPreferencePayload& m) {
            return std::make_tuple(std::cref(m.competitor_id), std::cref(m.course_name),
                                   static_cast<std::int64_t>(m.waterproof_map ? 1 : 0));
        }));

    QUILLONDA_TRY(db::execute(conn, "DELETE FROM competition_groups"));
    QUILLONDA_TRY(insert_each(
        conn,
        "INSERT INTO competition_groups(name, gender, min_year, max_year, price_cents) VALUES (?, ?, ?, ?, ?)",
        response.competition_groups,
        [](const CompetitionGroupPayload& g) { return std::tie(g.name, g.gender, g.min_year, g.max_year, g.price_cents); }));

    // Codes named by pending claims keep the row this desk holds.
    QUILLONDA_TRY(db::execute(conn,
                              "DELETE FROM reserved_codes WHERE code NOT IN ( SELECT json_extract(payload, '$.code') "
                              "FROM outbox WHERE item_type = 'reserved_code_claimed' AND status = 'pending' )"));
    QUILLONDA_TRY(insert_each(conn, "INSERT OR IGNORE INTO reserved_codes(code, is_reserved) VALUES (?, ?)",
                              response.reserved_codes, [](const ReservedCodePayload& c) {
                                  return std::make_tuple(std::cref(c.code),
                                                         static_cast<std::int64_t>(c.is_reserved ? 1 : 0));
                              }));

    QUILLONDA_TRY(db::execute(conn, "DELETE FROM info_pages"));
    QUILLONDA_TRY(insert_each(conn, "INSERT INTO info_pages(id, title, content, updated_at) VALUES (?, ?, ?, ?)",
                              response.info_pages,
                              [](const InfoPagePayload& p) { return std::tie(p.id, p.title, p.content, p.updated_at); }));

    QUILLONDA_TRY(
        apply_competitor_changes(conn, response.competitor_delta, options.replace_competitors, upkeep, terms_written));

    if (!response.event_snapshots.empty()) {
        auto rules = snapshot_rules(conn, settled);
        QUILLONDA_TRY(rules);
        for (const auto& snapshot : response.event_snapshots)
            QUILLONDA_TRY(apply_event_snapshot(conn, snapshot, *rules, report));
    }

    // Only items the request carried: one written meanwhile keeps its status, even when its
    // number is within ackSeqInclusive.
    QUILLONDA_TRY(insert_each(conn, "UPDATE outbox SET status = 'synced' WHERE local_seq = ? AND status = 'pending'",
                              settled.acknowledged, [](const std::int64_t& seq) { return std::tie(seq); }));
    // Whatever the status was: a row just acknowledged and also rejected ends "failed".
    QUILLONDA_TRY(insert_each(conn, "UPDATE outbox SET status = 'failed' WHERE local_seq = ?", settled.rejected,
                              [](const std::int64_t& seq) { return std::tie(seq); }));

    for (const char* table : {"event_versions", "classes", "courses", "quick_filters", "pricing_rules",
                              "registrations", "competition_group_selections"}) {
        const std::string sql =
            std::string("DELETE FROM ") + table + " WHERE event_id NOT IN (SELECT event_id FROM events)";
        QUILLONDA_TRY(db::execute(conn, sql));
    }

    return db::execute(conn,
                       "UPDATE sync_meta SET last_competitor_version = ?, last_successful_sync_at = ?, "
                       "last_sync_error = NULL, last_sync_error_detail = NULL, worker_status = 'online' WHERE "
                       "singleton = 1",
                       response.competitor_delta.current_version, now);
}

// Moves the item numbered `from` to `to`, and the number its payload carries with it.
Result<void> move_item(db::Connection& conn, std::int64_t from, std::int64_t to) {
    auto item = db::query_one<OutboxRecord>(
        conn, "SELECT payload, created_at, status, item_type, local_seq FROM outbox WHERE local_seq = ?", from);
    QUILLONDA_TRY(item);
    if (!*item) return {};
    const std::string& stored = (*item)->payload;
    // Only withdrawals and registrations carry their number; other payloads stay as they are.
    const auto value = json::parse_value(stored);
    const bool numbered = value && value->find("localSeq") != nullptr;
    const auto payload = numbered ? payload_with(stored, {{"localSeq", json::Value(to)}}) : std::nullopt;
    return db::execute(conn, "UPDATE outbox SET local_seq = ?, payload = ? WHERE local_seq = ?", to,
                       payload.value_or(stored), from);
}

// This desk's pending item at `local_seq` has to leave its number. It moves above the mark, and
// with it every pending item after it that this answer does not settle, sent or not, in the order
// written, each report with its registration. The portal takes items in number order, and the two
// halves of a pair (a withdrawal and the registration after it, a claim and its newcomer's
// registration) are written side by side and sent together: moving one half alone would send the
// pair the wrong way round. Items the portal took already come again under their new numbers,
// still in their order, which leaves it holding what they say.
//
// What this cannot mend: a portal that acknowledged the taken number as a duplicate of the other
// install's item. It holds that item and not this desk's, and an acknowledgement only says that
// the number arrived, so the desk marks its own synced and never sends it again. A withdrawal so
// lost leaves the competitor's earlier registration at the portal beside the new one; a claim so
// lost leaves the newcomer's registration naming a competitor the portal never created.
Result<void> move_pending_items_from(db::Connection& conn, const SnapshotRules& rules, std::int64_t local_seq) {
    // A report's registration is the one its payload names under its number: found so also when
    // the desk's device id has changed since it was written.
    auto items = db::query_rows<PendingItemRow>(
        conn,
        "SELECT o.local_seq AS local_seq, r.registration_id AS registration_id FROM outbox o LEFT JOIN "
        "registrations r ON o.item_type = 'registration_created' AND r.local_seq = o.local_seq AND "
        "r.registration_id = CASE WHEN json_valid(o.payload) THEN json_extract(o.payload, '$.registrationId') END "
        "WHERE o.status = 'pending' AND o.local_seq >= ? ORDER BY o.local_seq",
        local_seq);
    QUILLONDA_TRY(items);
    for (const auto& item : *items) {
        if (std::ranges::binary_search(rules.settled, item.local_seq)) continue;
        auto next = next_local_seq(conn);
        QUILLONDA_TRY(next);
        if (item.registration_id) {
            QUILLONDA_TRY(db::execute(conn, "UPDATE registrations SET local_seq = ? WHERE registration_id = ?", *next,
                                      *item.registration_id));
        }
        QUILLONDA_TRY(move_item(conn, item.local_seq, *next));
        QUILLONDA_TRY(raise_local_seq_mark(conn, *next));
    }
    return {};
}

Result<void> store_registrations(db::Connection& conn, const std::vector<RegistrationPayload>& registrations,
                                 const SnapshotRules& rules, ApplyReport& report) {
    std::vector<std::reference_wrapper<const RegistrationPayload>> kept;
    kept.reserve(registrations.size());
    std::int64_t largest = 0;
    for (const auto& r : registrations) {
        if (withdrawn(rules, r)) continue;
        kept.push_back(std::cref(r));
        if (r.local_seq > kLargestCountedPulledLocalSeq) ++report.numbers_not_counted;
        else largest = std::max(largest, r.local_seq);
    }
    if (kept.empty()) return {};
    // Their numbers take part in numbering, so this desk never hands one of them out; raised
    // first, so a registration or item of this desk moved out of the way goes above them all.
    QUILLONDA_TRY(raise_local_seq_mark(conn, largest));

    auto holder = Repeated::prepare(
        conn,
        "SELECT r.registration_id AS registration_id, EXISTS (SELECT 1 FROM outbox o WHERE o.local_seq = "
        "r.local_seq AND o.item_type = 'registration_created' AND o.status = 'pending' AND o.sent = 0) AS "
        "report_unsent FROM registrations r WHERE r.device_id = ? AND r.local_seq = ? AND r.registration_id <> ?");
    QUILLONDA_TRY(holder);
    // A registration new to this desk takes what was paid at the other desk; one the desk already
    // holds keeps its own paid price and method. A snapshot never deletes registrations.
    auto upsert = Repeated::prepare(
        conn,
        "INSERT INTO registrations(registration_id, device_id, event_id, competitor_id, course_id, "
        "competition_group_name, price_cents, paid_price_cents, payment_method, created_at_device, local_seq) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(registration_id) DO UPDATE SET device_id = "
        "excluded.device_id, event_id = excluded.event_id, competitor_id = excluded.competitor_id, course_id = "
        "excluded.course_id, competition_group_name = excluded.competition_group_name, price_cents = "
        "excluded.price_cents, created_at_device = excluded.created_at_device, local_seq = excluded.local_seq");
    QUILLONDA_TRY(upsert);
    // Items still pending once the answer is applied; a registration's own is found above.
    auto item = Repeated::prepare(conn,
                                  "SELECT local_seq AS count FROM outbox WHERE local_seq = ? AND status = 'pending' "
                                  "AND item_type <> 'registration_created'");
    QUILLONDA_TRY(item);
    // This desk's registration under another number than the pulled one, its report on the way:
    // the portal's copy predates a move, and the registration must stay with its report.
    auto moved = Repeated::prepare(conn,
                                   "SELECT r.local_seq AS count FROM registrations r JOIN outbox o ON o.local_seq = "
                                   "r.local_seq AND o.item_type = 'registration_created' AND o.status = 'pending' "
                                   "WHERE r.registration_id = ? AND r.local_seq <> ?");
    QUILLONDA_TRY(moved);
    for (const RegistrationPayload& r : kept) {
        auto renumbered = moved->first_row<CountRow>(r.registration_id, r.local_seq);
        QUILLONDA_TRY(renumbered);
        if (*renumbered) continue;
        // Held by another registration: this desk's own (a reinstalled or copied desk, a key on two
        // desks), one pulled before, or one earlier in this answer.
        auto held = holder->first_row<NumberHolderRow>(r.device_id, r.local_seq, r.registration_id);
        QUILLONDA_TRY(held);
        if (*held) {
            if (r.device_id != rules.device_id || (*held)->report_unsent == 0) {
                report.skipped.push_back({r.registration_id, (*held)->registration_id, r.device_id, r.local_seq});
                continue;
            }
            QUILLONDA_TRY(move_pending_items_from(conn, rules, r.local_seq));
        } else if (r.device_id == rules.device_id && !std::ranges::binary_search(rules.settled, r.local_seq)) {
            auto pending = item->first_row<CountRow>(r.local_seq);
            QUILLONDA_TRY(pending);
            if (*pending) QUILLONDA_TRY(move_pending_items_from(conn, rules, r.local_seq));
        }
        QUILLONDA_TRY(upsert->run(r.registration_id, r.device_id, r.event_id, r.competitor_id, r.course_id,
                                  r.competition_group_name, r.price_cents, r.paid_price_cents, r.payment_method,
                                  r.created_at_device, r.local_seq));
    }
    return {};
}

}  // namespace

Result<void> apply_event_snapshot(db::Connection& conn, const PullPayload& snapshot, const SnapshotRules& rules,
                                  ApplyReport& report) {
    const PullData& data = snapshot.data;
    const std::string event_id(snapshot_event_id(data));
    if (event_id.empty()) return {};

    for (const char* table : {"classes", "courses", "quick_filters", "pricing_rules"}) {
        QUILLONDA_TRY(db::execute(conn, std::string("DELETE FROM ") + table + " WHERE event_id = ?", event_id));
    }
    if (data.event) {
        QUILLONDA_TRY(db::execute(conn,
                                  "INSERT INTO events(event_id, name, start_date) VALUES (?, ?, ?) ON "
                                  "CONFLICT(event_id) DO UPDATE SET name = excluded.name, start_date = "
                                  "excluded.start_date",
                                  data.event->event_id, data.event->name, data.event->start_date));
    }
    // Each row is stored under the event id it carries itself.
    QUILLONDA_TRY(insert_each(conn, "INSERT INTO classes(event_id, class_id, name, short_name) VALUES (?, ?, ?, ?)",
                              data.classes,
                              [](const ClassRow& c) { return std::tie(c.event_id, c.class_id, c.name, c.short_name); }));
    QUILLONDA_TRY(insert_each(
        conn, "INSERT INTO courses(event_id, course_id, class_id, name, price_cents) VALUES (?, ?, ?, ?, ?)",
        data.courses,
        [](const CourseRow& c) { return std::tie(c.event_id, c.course_id, c.class_id, c.name, c.price_cents); }));
    QUILLONDA_TRY(insert_each(
        conn, "INSERT INTO quick_filters(event_id, filter_id, name, query_definition) VALUES (?, ?, ?, ?)",
        data.filters,
        [](const FilterRow& f) { return std::tie(f.event_id, f.filter_id, f.name, f.query_definition); }));
    QUILLONDA_TRY(insert_each(
        conn, "INSERT INTO pricing_rules(event_id, pricing_rule_id, rule_name, payload) VALUES (?, ?, ?, ?)",
        data.pricing, [](const PricingRow& p) {
            return std::make_tuple(std::cref(p.event_id), std::cref(p.pricing_rule_id), std::cref(p.rule_name),
                                   json::to_json_text(p.payload));
        }));
    QUILLONDA_TRY(store_registrations(conn, data.registrations, rules, report));
    return db::execute(conn,
                       "INSERT INTO event_versions(event_id, version) VALUES (?, ?) ON CONFLICT(event_id) DO UPDATE "
                       "SET version = excluded.version",
                       event_id, snapshot.version);
}

Result<ApplyReport> apply_sync_response(db::Connection& conn, const DeviceSyncCycleResponse& response,
                                        const ApplyOptions& options) {
    auto now = now_rfc3339();
    QUILLONDA_TRY(now);
    // Before the write lock is taken: the terms of every row the answer upserts, folded and in
    // the index's key order, unless there are too many to hold at once or the register is empty
    // (a first pull): its terms are then made from the rows once they are written.
    auto empty = register_empty(conn);
    QUILLONDA_TRY(empty);
    std::optional<FoldedTerms> folded;
    if (!*empty || options.replace_competitors) {
        std::vector<const BaseCompetitorRow*> upserted;
        upserted.reserve(response.competitor_delta.changes.size());
        for (const auto& change : response.competitor_delta.changes) {
            if (change.change_type != "delete" && change.competitor) upserted.push_back(&*change.competitor);
        }
        folded.emplace(upserted);
    }
    // A big answer's writes are scattered over the register, its indexes and its terms. A cache
    // that holds the pages they change reads and writes each page once; the default one, far
    // smaller, spills them to the log and reads them back again, all while the lock is held.
    // Pages are taken as needed, so a small answer costs nothing more.
    QUILLONDA_TRY(db::execute_batch(conn, "PRAGMA cache_size = -65536"));

    const LongWriteOptions long_write{.mark = options.mark, .kind = LongWriteKind::apply};
    ApplyReport report;
    bool terms_written = false;
    const auto apply = [&](const RegisterWrites::Options& upkeep) {
        report = {};
        return run_long_write(conn, long_write, [&] {
            return apply_all(conn, response, options, *now, upkeep, report, terms_written);
        });
    };
    auto applied = apply({.folded = folded ? &*folded : nullptr});
    // A write that finds no room makes SQLite take back the whole transaction, wherever it stood,
    // so the rows are tried again alone: a register that fits on the disk is kept, searched
    // through the statement until its index finds room.
    if (!applied && terms_written && applied.error() == db::kDiskFull) {
        folded.reset();
        applied = apply({.upkeep = IndexUpkeep::stale});
        report.index_found_no_room = true;
    }
    QUILLONDA_TRY(applied);
    return report;
}

}  // namespace quillonda
