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
#include "database/terms.hpp"
#include "json/value.hpp"
#include "runtime/clock.hpp"

namespace quillonda {

namespace {

// A statement prepared once and run for every row of a list.
class Repeated {
public:
    static Result<Repeated> prepare(db::Connection& conn, std::string_view sql) {
        auto stmt = db::prepare(conn, sql);
        QUILLONDA_TRY(stmt);
        return Repeated(std::move(*stmt));
    }

    template <class... P>
    Result<void> run(const P&... params) {
        stmt_.reset();
        QUILLONDA_TRY(stmt_.bind_all(params...));
        return db::step_to_end(stmt_);
    }

    // Every row the statement gives.
    template <json::Described T, class... P>
    Result<std::vector<T>> rows(const P&... params) {
        return db::rows_again<T>(stmt_, params...);
    }

    // The first row, or empty when there is none.
    template <json::Described T, class... P>
    Result<std::optional<T>> first_row(const P&... params) {
        stmt_.reset();
        QUILLONDA_TRY(stmt_.bind_all(params...));
        auto more = stmt_.step();
        QUILLONDA_TRY(more);
        if (!*more) return std::optional<T>{};
        auto row = db::read_row<T>(stmt_);
        QUILLONDA_TRY(row);
        return std::optional<T>(std::move(*row));
    }

private:
    explicit Repeated(db::Statement stmt) : stmt_(std::move(stmt)) {}
    db::Statement stmt_;
};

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
