#include "database/apply.hpp"

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>

#include "database/renumber.hpp"
#include "database/repeated.hpp"
#include "database/rows.hpp"
#include "database/terms.hpp"
#include "json/value.hpp"
#include "runtime/clock.hpp"

namespace quillonda {

namespace {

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

constexpr std::string_view kUpsertCompetitor =
    "INSERT INTO source_competitors(competitor_id, kav_number, first_name, last_name, gender, dob, club, si_card) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(competitor_id) DO UPDATE SET kav_number = excluded.kav_number, "
    "first_name = excluded.first_name, last_name = excluded.last_name, gender = excluded.gender, dob = "
    "excluded.dob, club = excluded.club, si_card = excluded.si_card";

// The portal may hand a KAV number to another competitor and send the change that frees it
// later in the same delta; the portal's data is the reference, so the stale holder goes.
constexpr std::string_view kDropStaleKavHolder =
    "DELETE FROM source_competitors WHERE kav_number = ? AND competitor_id <> ?";

constexpr std::string_view kDeleteCompetitor = "DELETE FROM source_competitors WHERE competitor_id = ?";

// An upsert of a competitor stored under the same KAV number: that number is its own already
// (numbers are unique), so no other row can hold it, and neither the number nor its two
// indexes need writing.
constexpr std::string_view kUpdateCompetitor =
    "UPDATE source_competitors SET first_name = ?, last_name = ?, gender = ?, dob = ?, club = ?, si_card = ? WHERE "
    "competitor_id = ?";

// The rows an upsert changes or removes (the competitor's own and the stale holder of its KAV
// number), and the row a delete removes, read first so that their terms can go with them.
constexpr std::string_view kStoredCompetitor =
    "SELECT competitor_id, kav_number, first_name, last_name, club, si_card FROM source_competitors WHERE "
    "competitor_id = ?";
constexpr std::string_view kOtherKavHolder =
    "SELECT competitor_id, kav_number, first_name, last_name, club, si_card FROM source_competitors WHERE kav_number "
    "= ? AND competitor_id <> ?";

// The statements of a delta's register writes, prepared once, and the index that follows them.
class CompetitorWrites {
public:
    static Result<CompetitorWrites> prepare(db::Connection& conn, std::size_t changes, const FoldedTerms* folded) {
        auto stored = Repeated::prepare(conn, kStoredCompetitor);
        QUILLONDA_TRY(stored);
        auto other_holder = Repeated::prepare(conn, kOtherKavHolder);
        QUILLONDA_TRY(other_holder);
        auto drop_stale = Repeated::prepare(conn, kDropStaleKavHolder);
        QUILLONDA_TRY(drop_stale);
        auto upsert = Repeated::prepare(conn, kUpsertCompetitor);
        QUILLONDA_TRY(upsert);
        auto update = Repeated::prepare(conn, kUpdateCompetitor);
        QUILLONDA_TRY(update);
        auto remove = Repeated::prepare(conn, kDeleteCompetitor);
        QUILLONDA_TRY(remove);
        auto index = RegisterIndexUpdates::prepare(conn, folded);
        QUILLONDA_TRY(index);
        index->reserve(changes);
        return CompetitorWrites(conn, std::move(*stored), std::move(*other_holder), std::move(*drop_stale),
                                std::move(*upsert), std::move(*update), std::move(*remove), std::move(*index));
    }

    Result<void> upsert(const BaseCompetitorRow& c) {
        if (emptied_) return upsert_after_emptying(c);
        auto own = stored_.first_row<IndexedCompetitor>(c.competitor_id);
        QUILLONDA_TRY(own);
        index_.note_stored(c.competitor_id, *own);
        if (*own && (*own)->kav_number == c.kav_number) {
            QUILLONDA_TRY(update_.run(c.first_name, c.last_name, c.gender, c.dob, c.club, c.si_card, c.competitor_id));
        } else {
            QUILLONDA_TRY(drop_other_holder(c));
            QUILLONDA_TRY(run_upsert(c));
        }
        index_.written(c.competitor_id, &c);
        return {};
    }

    Result<void> remove(const std::string& competitor_id) {
        auto doomed = stored_.rows<IndexedCompetitor>(competitor_id);
        QUILLONDA_TRY(doomed);
        if (doomed->empty()) return {};
        removing(*doomed);
        return remove_.run(competitor_id);
    }

    // The register was emptied.
    Result<void> forget_all() {
        emptied_ = true;
        return index_.forget_all();
    }

    // The rows written must live until here.
    Result<void> settle() { return index_.settle(); }

private:
    CompetitorWrites(db::Connection& conn, Repeated stored, Repeated other_holder, Repeated drop_stale,
                     Repeated upsert, Repeated update, Repeated remove, RegisterIndexUpdates index)
        : conn_(&conn),
          stored_(std::move(stored)),
          other_holder_(std::move(other_holder)),
          drop_stale_(std::move(drop_stale)),
          upsert_(std::move(upsert)),
          update_(std::move(update)),
          remove_(std::move(remove)),
          index_(std::move(index)) {}

    void removing(const std::vector<IndexedCompetitor>& rows) {
        for (const auto& row : rows) {
            index_.note_stored(row.competitor_id, row);
            index_.written(row.competitor_id, nullptr);
        }
    }

    Result<void> run_upsert(const BaseCompetitorRow& c) {
        return upsert_.run(c.competitor_id, c.kav_number, c.first_name, c.last_name, c.gender, c.dob, c.club,
                           c.si_card);
    }

    // The stale holder of the competitor's KAV number, when there is one, goes.
    Result<void> drop_other_holder(const BaseCompetitorRow& c) {
        auto stale = other_holder_.rows<IndexedCompetitor>(c.kav_number, c.competitor_id);
        QUILLONDA_TRY(stale);
        if (stale->empty()) return {};
        removing(*stale);
        return drop_stale_.run(c.kav_number, c.competitor_id);
    }

    // Once the register was emptied only a row this delta wrote can be in the way, and seldom is:
    // the upsert is tried as it comes, and only a KAV number that an earlier row of the delta
    // holds (the one unique column the upsert does not take over) sends it the long way.
    Result<void> upsert_after_emptying(const BaseCompetitorRow& c) {
        index_.note_stored(c.competitor_id, std::nullopt);
        auto written = run_upsert(c);
        if (!written && sqlite3_extended_errcode(conn_->get()) == SQLITE_CONSTRAINT_UNIQUE) {
            QUILLONDA_TRY(drop_other_holder(c));
            written = run_upsert(c);
        }
        QUILLONDA_TRY(written);
        index_.written(c.competitor_id, &c);
        return {};
    }

    db::Connection* conn_;
    Repeated stored_;
    Repeated other_holder_;
    Repeated drop_stale_;
    Repeated upsert_;
    Repeated update_;
    Repeated remove_;
    RegisterIndexUpdates index_;
    bool emptied_ = false;  // in this transaction, before any change
};

constexpr std::string_view kRegisterEmpty = "SELECT NOT EXISTS (SELECT 1 FROM source_competitors) AS count";

// With `replace`, the register is emptied first. `folded`, when given, holds the terms of the rows
// upserted.
Result<void> apply_competitor_changes(db::Connection& conn, const CompetitorDeltaResponse& delta, bool replace,
                                      const FoldedTerms* folded) {
    if (delta.changes.empty() && !replace) return {};
    auto writes = CompetitorWrites::prepare(conn, delta.changes.size(), folded);
    QUILLONDA_TRY(writes);
    if (replace) {
        QUILLONDA_TRY(db::execute(conn, "DELETE FROM source_competitors"));
        QUILLONDA_TRY(writes->forget_all());
    } else {
        // The first pull of a register: nothing stored to look for, as after a refresh's emptying.
        auto empty = query_count(conn, kRegisterEmpty);
        QUILLONDA_TRY(empty);
        if (*empty) QUILLONDA_TRY(writes->forget_all());
    }
    for (const auto& change : delta.changes) {
        if (change.change_type == "delete") {
            QUILLONDA_TRY(writes->remove(change.competitor_id));
        } else if (change.competitor) {
            QUILLONDA_TRY(writes->upsert(*change.competitor));
        }
    }
    // After the rows, in key order.
    return writes->settle();
}

// What the answer settles among the items its request carried: those it acknowledges (up to
// ackSeqInclusive) and those it rejects. Sorted.
struct Settled {
    std::vector<std::int64_t> acknowledged;
    std::vector<std::int64_t> rejected;

    // Both, sorted.
    std::vector<std::int64_t> all() const {
        std::vector<std::int64_t> merged;
        std::ranges::merge(acknowledged, rejected, std::back_inserter(merged));
        return merged;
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

Result<void> apply_all(db::Connection& conn, const DeviceSyncCycleResponse& response, const ApplyOptions& options,
                       const std::string& now, const FoldedTerms* folded, ApplyReport& report) {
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

    QUILLONDA_TRY(apply_competitor_changes(conn, response.competitor_delta, options.replace_competitors, folded));

    if (!response.event_snapshots.empty()) {
        // Renumbered once for the whole answer: a number one snapshot holds can be one that a
        // move for another would choose.
        std::vector<const std::vector<RegistrationPayload>*> pulled;
        for (const auto& snapshot : response.event_snapshots) {
            if (!snapshot_event_id(snapshot.data).empty()) pulled.push_back(&snapshot.data.registrations);
        }
        auto rules = renumber_for_answer(conn, pulled, settled.all());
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
    auto empty = query_count(conn, kRegisterEmpty);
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

    ApplyReport report;
    QUILLONDA_TRY(run_long_write(conn, options.long_write,
                                 [&] { return apply_all(conn, response, options, *now, folded ? &*folded : nullptr, report); }));
    return report;
}

}  // namespace quillonda
