#include "database/apply.hpp"

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>

#include "database/renumber.hpp"
#include "database/rows.hpp"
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

// What the answer settles among the items its request carried.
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
        // Renumbered once for the whole answer: a number one snapshot holds can be one that a
        // move for another would choose.
        std::vector<const std::vector<RegistrationPayload>*> pulled;
        for (const auto& snapshot : response.event_snapshots) {
            if (!snapshot_event_id(snapshot.data).empty()) pulled.push_back(&snapshot.data.registrations);
        }
        auto rules = renumber_for_answer(conn, pulled, settled);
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
    QUILLONDA_TRY(store_pulled_registrations(conn, data.registrations, rules, report));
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
