// The renumbering of pulled numbers against a small model of the portal, over seeded random
// cases. QUILLONDA_RENUMBER_SEED=<n> runs case n alone and tells its story;
// QUILLONDA_RENUMBER_CASES=<n> runs n cases from seed 1.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "database/apply.hpp"
#include "database/registration.hpp"
#include "database/schema.hpp"
#include "database/sync_state.hpp"
#include "database/transactions.hpp"
#include "json/value.hpp"
#include "outbox_helpers.hpp"
#include "records/cycle.hpp"
#include "runtime/clock.hpp"

namespace quillonda {
namespace {

using json::Array;
using json::Object;
using json::Value;
using testing::exec_sql;
using testing::one_of;
using testing::rows_of;
using Rows = std::vector<std::string>;

constexpr const char* kDevice = "desk-key";  // this desk's key and device id, and the other install's
const std::vector<std::string> kCompetitors = {"C1", "C2", "C3", "C4"};
const std::vector<std::string> kCodes = {"A100", "A101", "A102"};  // reserved until claimed

// The same seed gives the same case on every machine.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int below(std::size_t n) { return static_cast<int>(next() % n); }
    bool chance(int percent) { return below(100) < percent; }
    template <class T>
    const T& pick(const std::vector<T>& v) { return v[below(v.size())]; }
    template <class T>
    void shuffle(std::vector<T>& v) {
        for (std::size_t i = v.size(); i > 1; --i) std::swap(v[i - 1], v[below(i)]);
    }

private:
    std::uint64_t state_;
};

std::string text_of(const Value& object, std::string_view key) {
    const Value* v = object.find(key);
    if (v == nullptr) return "-";
    return v->is_string() ? *v->as_string() : json::to_json_text(*v);
}

std::int64_t number_of(const Value& object, std::string_view key) { return std::get<std::int64_t>(object.find(key)->data); }

// What an item says, whatever number it goes under.
std::string identity(const std::string& type, const Value& payload, const std::string& created_at) {
    if (type == "registration_created") return "registration " + text_of(payload, "registrationId");
    if (type == "registration_cleared")
        return "withdrawal " + text_of(payload, "eventId") + " " + text_of(payload, "competitorId") + " " +
               text_of(payload, "createdAtDevice");
    if (type == "reserved_code_claimed") return "claim " + text_of(payload, "code");
    return "member " + text_of(payload, "competitorId") + " " + created_at;
}

// The organisers' portal as the renumbering meets it. It names items by number (every item here
// comes under one key) and takes an item under a number it holds already as a duplicate, which
// changes nothing. It takes a request's items in their order: a registration is kept by its id
// unless it names a code still reserved (its claim has not come), a withdrawal removes the
// competitor's registrations of lower number in its event, a claim takes its code out of the
// reserved ones. Its answers acknowledge what the request carried, or only up to a number, and
// hold a snapshot of every event with every registration it keeps, in any order; the other
// install's registrations are shown only from the answer that reveals them on.
class Portal {
public:
    struct Send {
        bool taken;
        int round;
        std::int64_t number;
        int order;
    };

    explicit Portal(int events) : events_(events) {}

    // The other install's registration, taken under its number before this desk's items came.
    void hold_other(const std::string& event, const std::string& competitor, std::int64_t number) {
        const std::string id = "oi-" + std::to_string(number);
        numbers_[number] = id;
        registrations_[id] = Object{{"registrationId", id},
                                    {"deviceId", kDevice},
                                    {"eventId", event},
                                    {"competitorId", competitor},
                                    {"courseId", "K1"},
                                    {"competitionGroupName", "M21"},
                                    {"priceCents", 1500},
                                    {"paidPriceCents", 1500},
                                    {"paymentMethod", "cash"},
                                    {"createdAtDevice", "2026-01-01T08:00:00Z"},
                                    {"localSeq", number}};
    }
    bool holds(std::int64_t number) const { return numbers_.contains(number); }
    void reveal() { revealed_ = true; }

    // Takes the items; the acknowledgement the answer carries.
    std::int64_t take(const DeviceSyncCycleRequest& request, int round, std::optional<std::int64_t> up_to) {
        std::int64_t ack = 0;
        for (const auto& item : request.pending_registrations) {
            ack = std::max(ack, item.local_seq);
            const std::string what = identity(item.type, item.payload, item.created_at);
            const auto [held, fresh] = numbers_.emplace(item.local_seq, what);
            // The same item again under its number has reached the portal all the same.
            const bool taken = fresh || held->second == what;
            sends_[what].push_back({taken, round, item.local_seq, order_++});
            if (!fresh) continue;
            const Value& p = item.payload;
            if (item.type == "registration_created") {
                const std::string competitor = text_of(p, "competitorId");
                if (std::ranges::find(kCodes, competitor) == kCodes.end() || claimed_.contains(competitor))
                    registrations_[text_of(p, "registrationId")] = p;
            } else if (item.type == "registration_cleared") {
                std::erase_if(registrations_, [&](const auto& entry) {
                    return text_of(entry.second, "eventId") == text_of(p, "eventId") &&
                           text_of(entry.second, "competitorId") == text_of(p, "competitorId") &&
                           number_of(entry.second, "localSeq") < item.local_seq;
                });
            } else if (item.type == "reserved_code_claimed") {
                claimed_.insert(text_of(p, "code"));
            }
        }
        return up_to ? std::min(ack, *up_to) : ack;
    }

    DeviceSyncCycleResponse answer(std::int64_t ack, Random& random) {
        Array events;
        Array snapshots;
        for (int e = 1; e <= events_; ++e) {
            const std::string id = "E" + std::to_string(e);
            const Value event = Object{{"eventId", id}, {"name", "Kevad " + id}};
            events.push_back(event);
            Array registrations;
            for (const auto& [rid, r] : registrations_) {
                if (text_of(r, "eventId") == id && (revealed_ || !rid.starts_with("oi-"))) registrations.push_back(r);
            }
            // From an order the seed alone decides: ids are random.
            std::ranges::sort(registrations, {}, [](const Value& r) { return number_of(r, "localSeq"); });
            random.shuffle(registrations);
            snapshots.push_back(Object{
                {"version", ++version_},
                {"mode", "snapshot"},
                {"data", Object{{"event", event},
                                {"competitors", Array{}},
                                {"classes", Array{}},
                                {"courses", Array{}},
                                {"filters", Array{}},
                                {"pricing", Array{}},
                                {"registrations", std::move(registrations)}}}});
        }
        random.shuffle(snapshots);
        Array codes;
        for (const auto& code : kCodes) codes.push_back(Object{{"code", code}, {"isReserved", !claimed_.contains(code)}});
        const Value body = Object{
            {"ackSeqInclusive", ack},
            {"acceptedCount", 0},
            {"rejected", Array{}},
            {"events", std::move(events)},
            {"paymentGroups", Array{Object{{"paymentGroupId", "G1"}, {"name", "Klubi"}, {"colorHex", nullptr},
                                           {"globalPriceOverride", nullptr}, {"competitorIds", Array{}},
                                           {"competitors", Array{}}}}},
            {"mapPreferences", Array{}},
            {"competitionGroups", Array{Object{{"name", "M21"}, {"priceCents", 1500}}}},
            {"competitorDelta", Object{{"currentVersion", 1}, {"latestRowVersion", 1}, {"nextSinceRowVersion", 1},
                                       {"nextAfterCompetitorId", ""}, {"hasMore", false}, {"changes", Array{}}}},
            {"eventSnapshots", std::move(snapshots)},
            {"reservedCodes", std::move(codes)},
        };
        auto decoded = decode_device_sync_cycle_response(json::to_json_text(body));
        if (!decoded) throw std::runtime_error(decoded.error());
        return std::move(*decoded);
    }

    // "event competitor id number course" of every registration kept.
    std::set<std::string> registrations() const {
        std::set<std::string> out;
        for (const auto& [id, r] : registrations_) {
            out.insert(text_of(r, "eventId") + " " + text_of(r, "competitorId") + " " + id + " " +
                       text_of(r, "localSeq") + " " + text_of(r, "courseId"));
        }
        return out;
    }
    const std::vector<Send>* sends_of(const std::string& item) const {
        const auto it = sends_.find(item);
        return it == sends_.end() ? nullptr : &it->second;
    }

private:
    int events_;
    std::map<std::int64_t, std::string> numbers_;  // what the portal took under each number
    std::map<std::string, Value> registrations_;
    std::set<std::string> claimed_;
    std::map<std::string, std::vector<Send>> sends_;
    int order_ = 0;
    std::int64_t version_ = 0;
    bool revealed_ = false;
};

// A store on a real SQLite file in a folder held in memory where the machine has one.
class Folder {
public:
    Folder() {
        const std::filesystem::path shm = "/dev/shm";
        std::string pattern =
            ((std::filesystem::is_directory(shm) ? shm : std::filesystem::temp_directory_path()) / "quillonda-model-XXXXXX")
                .string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
        // What the first exchange would have brought: events, groups and codes.
        auto conn = open_db_connection((path_ / "template.sqlite").string());
        if (!conn) throw std::runtime_error(conn.error());
        if (auto r = ensure_schema(*conn); !r) throw std::runtime_error(r.error());
        exec_sql(*conn,
                 "INSERT INTO device_config VALUES ('apiKey', 'desk-key');"
                 "INSERT INTO events(event_id, name) VALUES ('E1', 'Kevad E1'), ('E2', 'Kevad E2'), ('E3', 'Kevad E3');"
                 "INSERT INTO competition_groups(name, price_cents) VALUES ('M21', 1500);"
                 "INSERT INTO payment_groups(payment_group_id, name) VALUES ('G1', 'Klubi');"
                 "INSERT INTO reserved_codes(code, is_reserved) VALUES ('A100', 1), ('A101', 1), ('A102', 1);");
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A new file with the schema in place.
    db::Connection fresh() {
        const auto file = path_ / "case.sqlite";
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + suffix);
        std::filesystem::copy_file(path_ / "template.sqlite", file);
        auto conn = open_db_connection(file.string());
        if (!conn) throw std::runtime_error(conn.error());
        return std::move(*conn);
    }

private:
    std::filesystem::path path_;
};

// One seeded case: a history of writes and exchanges, the answer that reveals the other
// install's numbers, and the exchanges that settle everything after it.
class Case {
public:
    Case(std::uint64_t seed, db::Connection& conn)
        : random_(seed), conn_(conn), events_(1 + random_.below(3)), portal_(events_) {}

    // Runs the case; what it found wrong, in the order found.
    const Rows& run() {
        try {
            play();
        } catch (const Broken&) {
        }
        return faults_;
    }

    const Rows& story() const { return story_; }

private:
    struct Broken {};

    void fault(std::string what) {
        note("FAULT: " + what);
        faults_.push_back(std::move(what));
    }
    // The case cannot go on without it.
    void require(bool ok, const std::string& what) {
        if (ok) return;
        fault(what);
        throw Broken{};
    }

    void play() {
        // Written, sent and settled before the answer; the portal may hold some of their
        // numbers from the other install already, and then takes them as duplicates unseen.
        write_some(random_.below(4));
        if (random_.chance(40)) hold_others(false);
        if (pending() > 0) exchange(std::nullopt);

        // Written and sent; written while the request was on its way; then the other install's
        // numbers on, between, below and above this desk's, and an answer that acknowledges
        // below, at or above the items it carried.
        write_some(1 + random_.below(5));
        auto request = collect();
        write_some(random_.below(4));
        hold_others(true);
        portal_.reveal();
        std::optional<std::int64_t> up_to;
        if (!request.pending_registrations.empty()) {
            const auto& items = request.pending_registrations;
            const std::int64_t some = items[random_.below(items.size())].local_seq;
            up_to = std::vector<std::int64_t>{0, some - 1, some, items.back().local_seq + 1}[random_.below(4)];
        }
        answer_request(request, up_to);

        for (int round = 0; round < 6 && pending() > 0; ++round) exchange(std::nullopt);
        if (pending() > 0) fault("still pending after six exchanges with nothing new written");
        check_end();
    }

    template <class T>
    static Result<void> done(const Result<T>& r) {
        if (!r) return fail(r.error());
        return {};
    }

    std::int64_t pending() { return std::stoll(one_of(conn_, "SELECT COUNT(*) FROM outbox WHERE status = 'pending'")); }
    std::int64_t largest() { return std::stoll(one_of(conn_, "SELECT COALESCE(MAX(local_seq), 0) FROM outbox")); }

    void note(std::string line) { story_.push_back(std::move(line)); }

    // Registrations of this desk by event and competitor.
    std::vector<std::pair<std::string, std::string>> registered() {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& row : rows_of(conn_, "SELECT DISTINCT event_id || ' ' || competitor_id FROM registrations "
                                              "WHERE registration_id NOT LIKE 'oi-%' ORDER BY 1")) {
            out.emplace_back(row.substr(0, row.find(' ')), row.substr(row.find(' ') + 1));
        }
        return out;
    }

    // One operator action through the store's own writes, and the items it wrote.
    void write_one() {
        const std::string event = "E" + std::to_string(1 + random_.below(events_));
        const std::string competitor = random_.pick(kCompetitors);
        const std::int64_t before = largest();
        const auto known = registered();
        Result<void> written;
        std::string what;
        const int kind = random_.below(10);
        const auto now = now_rfc3339();
        require(now.has_value(), "no time");
        const std::string id = new_registration_id();
        if (kind < 4 || (kind < 6 && known.empty())) {
            const std::string course = random_.chance(50) ? "K1" : "K2";
            what = "register " + competitor + " in " + event + " on " + course;
            written = create_registration_tx(conn_, {.event_id = event, .competitor_id = competitor,
                                                     .course_id = course, .competition_group_name = "M21",
                                                     .paid_price_cents = 1500, .payment_method = "cash",
                                                     .created_at = *now, .registration_id = id,
                                                     .device_id = kDevice, .price_cents = 1500});
        } else if (kind < 6) {
            // Rewritten in place while its report has not left the desk, else withdrawn and
            // written anew.
            const auto& [e, c] = random_.pick(known);
            what = "payment of " + c + " in " + e;
            written = done(update_registration_payment(
                conn_, {.event_id = e, .competitor_id = c, .paid_price_cents = random_.below(2000),
                        .payment_method = "debt"}));
        } else if (kind < 7 && !known.empty()) {
            const auto& [e, c] = random_.pick(known);
            what = "clear " + c + " in " + e;
            written = done(clear_registration_tx(
                conn_, {.event_id = e, .competitor_id = c, .created_at = *now, .device_id = kDevice}));
        } else if (kind < 9 && next_code_ < kCodes.size()) {
            const std::string& code = kCodes[next_code_++];
            what = "newcomer " + code + " in " + event;
            written = claim_reserved_code_tx(
                conn_, {.create_competitor = true, .competitor_id = code, .code = code, .event_id = event,
                        .course_id = "K1", .code_was_reserved = true, .created_at = *now,
                        .competition_group_name = "M21", .registration_id = id, .device_id = kDevice,
                        .price_cents = 1500});
        } else {
            what = "member " + competitor;
            written = add_payment_group_member_tx(
                conn_, {.payment_group_id = "G1", .competitor_id = competitor, .created_at = *now});
        }
        require(written.has_value(), what + ": " + (written ? "" : written.error()));
        const Rows items = outbox_since(before);
        if (items.size() == 2) pairs_.emplace_back(items[0], items[1]);
        std::string line = what + ":";
        for (const auto& i : items) line += " [" + i + "]";
        note(line);
    }

    void write_some(int count) {
        for (int i = 0; i < count; ++i) write_one();
    }

    // What the items numbered above `after` say, in their order.
    Rows outbox_since(std::int64_t after) {
        return collect_rows("SELECT payload, created_at, status, item_type, local_seq FROM outbox WHERE local_seq > " +
                            std::to_string(after) + " ORDER BY local_seq");
    }
    Rows collect_rows(const std::string& sql) {
        Rows out;
        auto rows = db::query_rows<OutboxRecord>(conn_, sql);
        require(rows.has_value(), rows ? "" : rows.error());
        for (const auto& row : *rows) {
            auto value = json::parse_value(row.payload);
            out.push_back(value ? identity(row.item_type, *value, row.created_at) : "unreadable " + row.payload);
        }
        return out;
    }

    // The other install's registrations, under numbers the portal does not hold yet: on, between,
    // below and above this desk's, in any event, for competitors of its own or this desk's.
    void hold_others(bool around_pending) {
        const std::int64_t top = std::max<std::int64_t>(largest(), 1);
        std::vector<std::int64_t> numbers;
        if (around_pending) {
            for (const auto& row : rows_of(conn_, "SELECT local_seq FROM outbox WHERE status = 'pending' ORDER BY 1"))
                numbers.push_back(std::stoll(row));
        }
        for (std::int64_t n = 1; n <= top + 3; ++n) numbers.push_back(n);
        const int count = random_.below(5);
        for (int i = 0; i < count; ++i) {
            const std::int64_t n = random_.pick(numbers);
            if (portal_.holds(n)) continue;
            const std::string event = "E" + std::to_string(1 + random_.below(events_));
            const std::string competitor = random_.chance(30) ? random_.pick(kCompetitors) : "O" + std::to_string(n);
            portal_.hold_other(event, competitor, n);
            note("the portal holds the other install's " + competitor + " in " + event + " at " + std::to_string(n));
        }
    }

    DeviceSyncCycleRequest collect() {
        auto request = collect_sync_request(conn_);
        require(request.has_value(), "collecting the request: " + (request ? "" : request.error()));
        std::string line = "request:";
        for (const auto& i : request->pending_registrations) line += " " + std::to_string(i.local_seq);
        note(line);
        return std::move(*request);
    }

    void exchange(std::optional<std::int64_t> up_to) { answer_request(collect(), up_to); }

    void answer_request(const DeviceSyncCycleRequest& request, std::optional<std::int64_t> up_to) {
        // What the desk knew of the portal's numbers when it sent these items.
        for (const auto& item : request.pending_registrations)
            known_when_sent_[identity(item.type, item.payload, item.created_at)] = revealed_;
        const std::int64_t ack = portal_.take(request, round_++, up_to);
        std::vector<std::int64_t> carried;
        for (const auto& item : request.pending_registrations) carried.push_back(item.local_seq);
        note("answer acknowledges up to " + std::to_string(ack));
        apply(portal_.answer(ack, random_), std::move(carried));
    }

    // Applies the answer; every registration it brings is then stored, unless a settled item of
    // this desk holds its number or a pending withdrawal of this desk cancels it.
    void apply(const DeviceSyncCycleResponse& answer, std::vector<std::int64_t> carried) {
        auto report = apply_sync_response(conn_, answer, {.carried = std::move(carried)});
        require(report.has_value(), "the apply failed: " + (report ? "" : report.error()));
        std::set<std::string> skipped;
        for (const auto& s : report->skipped) {
            skipped.insert(s.registration_id);
            note("skipped " + s.registration_id + " held by " + s.holder_id);
            if (one_of(conn_, "SELECT device_id || ' ' || local_seq FROM registrations WHERE registration_id = '" +
                                  s.holder_id + "'") != s.device_id + " " + std::to_string(s.local_seq))
                fault(s.registration_id + " skipped for " + s.holder_id + ", which the apply moved off the number");
        }
        std::set<std::string> stored;
        for (auto& id : rows_of(conn_, "SELECT registration_id FROM registrations")) stored.insert(std::move(id));
        std::set<std::int64_t> pending;
        for (const auto& seq : rows_of(conn_, "SELECT local_seq FROM outbox WHERE status = 'pending'"))
            pending.insert(std::stoll(seq));
        // "event competitor" of every withdrawal still on its way, with the largest number.
        std::map<std::string, std::int64_t> withdrawals;
        for (const auto& row : rows_of(conn_, "SELECT json_extract(payload, '$.eventId') || ' ' || json_extract(payload, "
                                              "'$.competitorId'), MAX(local_seq) FROM outbox WHERE status = 'pending' "
                                              "AND item_type = 'registration_cleared' GROUP BY 1")) {
            withdrawals[row.substr(0, row.rfind(' '))] = std::stoll(row.substr(row.rfind(' ') + 1));
        }
        for (const auto& snapshot : answer.event_snapshots) {
            for (const auto& r : snapshot.data.registrations) {
                if (r.registration_id.starts_with("oi-")) revealed_.insert(r.local_seq);
                if (stored.contains(r.registration_id)) continue;
                const std::string key = r.event_id + " " + r.competitor_id;
                if (skipped.contains(r.registration_id)) {
                    excluded_.insert(key);
                    if (pending.contains(r.local_seq))
                        fault(r.registration_id + " skipped, though the item holding " + std::to_string(r.local_seq) +
                              " is not settled");
                    continue;
                }
                const auto w = withdrawals.find(key);
                if (w == withdrawals.end() || w->second <= r.local_seq)
                    fault("pulled " + r.registration_id + " at " + std::to_string(r.local_seq) +
                          " was not stored by the apply that brought it");
            }
        }
        if (one_of(conn_, "PRAGMA integrity_check") != "ok") fault("integrity check failed");
    }

    // An item whose last send the portal took as a duplicate, under a number no answer had shown
    // the desk before it was sent: nothing the desk did could have kept it.
    bool lost_unseen(const std::string& item, const std::vector<Portal::Send>& sends) const {
        const auto& last = sends.back();
        const auto known = known_when_sent_.find(item);
        return !last.taken && (known == known_when_sent_.end() || !known->second.contains(last.number));
    }

    void check_end() {
        std::set<std::string> lost;
        const Rows items =
            collect_rows("SELECT payload, created_at, status, item_type, local_seq FROM outbox ORDER BY local_seq");
        for (const auto& item : items) {
            const auto* sends = portal_.sends_of(item);
            if (sends == nullptr) {
                fault("the portal never got " + item);
                continue;
            }
            if (sends->back().taken) continue;
            if (lost_unseen(item, *sends)) {
                lost.insert(item);
                note("lost unseen: " + item);
                continue;
            }
            fault(item + " was taken as a duplicate under " + std::to_string(sends->back().number) +
                  ", a number an answer had shown the desk");
        }
        // What a lost item would have changed at the portal is left out of the comparison.
        for (const auto& item : lost) {
            std::string rest = item.substr(item.find(' ') + 1);
            if (item.starts_with("withdrawal ")) excluded_.insert(rest.substr(0, rest.rfind(' ')));
            if (item.starts_with("registration "))
                excluded_.insert(one_of(conn_, "SELECT event_id || ' ' || competitor_id FROM registrations WHERE "
                                               "registration_id = '" + rest + "'"));
            if (item.starts_with("claim "))
                for (int e = 1; e <= events_; ++e) excluded_.insert("E" + std::to_string(e) + " " + rest);
        }
        const auto kept = [&](const std::set<std::string>& all) {
            std::set<std::string> out;
            for (const auto& r : all) {
                const auto second = r.find(' ', r.find(' ') + 1);
                if (!excluded_.contains(r.substr(0, second))) out.insert(r);
            }
            return out;
        };
        std::set<std::string> desk;
        for (auto& r : rows_of(conn_, "SELECT event_id || ' ' || competitor_id || ' ' || registration_id || ' ' || "
                                      "local_seq || ' ' || course_id FROM registrations"))
            desk.insert(std::move(r));
        if (kept(desk) != kept(portal_.registrations())) {
            std::string both = "the desk and the portal hold other registrations:\n    desk  ";
            for (const auto& r : kept(desk)) both += " [" + r + "]";
            both += "\n    portal";
            for (const auto& r : kept(portal_.registrations())) both += " [" + r + "]";
            fault(both);
        }

        // Pairs whose halves the desk still holds: a registration withdrawn since is gone.
        for (const auto& [first, second] : pairs_) {
            if (std::ranges::find(items, first) == items.end() || std::ranges::find(items, second) == items.end())
                continue;
            if (lost.contains(first) || lost.contains(second)) continue;
            const auto* a = portal_.sends_of(first);
            const auto* b = portal_.sends_of(second);
            if (a == nullptr || b == nullptr || !a->back().taken || !b->back().taken) continue;
            if (a->back().order > b->back().order) fault(first + " reached the portal after " + second);
        }
        if (one_of(conn_, "PRAGMA integrity_check") != "ok") fault("integrity check failed");
    }

    Random random_;
    db::Connection& conn_;
    int events_;
    Portal portal_;
    std::size_t next_code_ = 0;
    int round_ = 0;
    std::vector<std::pair<std::string, std::string>> pairs_;
    std::set<std::int64_t> revealed_;  // the other install's numbers the answers have shown
    std::map<std::string, std::set<std::int64_t>> known_when_sent_;
    std::set<std::string> excluded_;  // "event competitor" keys a lost item or a skipped pull touched
    Rows story_;
    Rows faults_;
};

std::uint64_t from_environment(const char* name, std::uint64_t otherwise) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::stoull(text) : otherwise;
}

// What a fault says with its ids, numbers and times left out, to count the seeds that show it.
std::string kind_of(const std::string& fault) {
    std::string kind;
    std::string token;
    const auto flush = [&] {
        kind += std::ranges::any_of(token, [](unsigned char c) { return std::isdigit(c); }) ? "#" : token;
        token.clear();
    };
    for (const char c : fault.substr(0, fault.find('\n'))) {
        if (std::isalnum(static_cast<unsigned char>(c)) || std::string_view("-.:").find(c) != std::string_view::npos) {
            token += c;
            continue;
        }
        flush();
        kind += c;
    }
    flush();
    return kind;
}

// Cases run on a few threads, each on files of its own.
TEST(RenumberModel, WhatTheDeskHoldsReachesThePortalInItsOrder) {
    const std::uint64_t one = from_environment("QUILLONDA_RENUMBER_SEED", 0);
    const std::uint64_t first = one != 0 ? one : 1;
    const std::uint64_t last = one != 0 ? one : from_environment("QUILLONDA_RENUMBER_CASES", 1000);
    // SQLite counts every allocation under one lock unless told not to, which would leave the
    // threads waiting for each other; it can be told only before its first use in the process.
    const bool apart = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
    const unsigned workers =
        one != 0 || !apart ? 1 : std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
    std::mutex mutex;
    std::map<std::uint64_t, std::pair<Rows, Rows>> failed;  // seed: faults and story
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w) {
        threads.emplace_back([&, w] {
            Folder folder;
            for (std::uint64_t seed = first + w; seed <= last; seed += workers) {
                auto conn = folder.fresh();
                Case c(seed, conn);
                const Rows faults = c.run();
                if (faults.empty() && one == 0) continue;
                std::lock_guard lock(mutex);
                failed[seed] = {faults, c.story()};
            }
        });
    }
    for (auto& t : threads) t.join();
    if (one != 0) {
        std::string story;
        for (const auto& line : failed[one].second) story += "\n  " + line;
        std::cout << "seed " << one << ":" << story << "\n";
        std::erase_if(failed, [](const auto& entry) { return entry.second.first.empty(); });
    }
    if (failed.empty()) return;
    std::map<std::string, std::size_t> kinds;
    for (const auto& [seed, found] : failed) {
        std::set<std::string> seen;
        for (const auto& f : found.first) seen.insert(kind_of(f));
        for (const auto& k : seen) ++kinds[k];
    }
    std::string summary;
    for (const auto& [kind, seeds] : kinds) summary += "\n  " + std::to_string(seeds) + " seeds: " + kind;
    const auto& [seed, found] = *failed.begin();
    std::string story;
    for (const auto& line : found.second) story += "\n  " + line;
    ADD_FAILURE() << failed.size() << " of " << (last - first + 1) << " seeds failed:" << summary << "\nseed " << seed
                  << " is the first; QUILLONDA_RENUMBER_SEED=" << seed << " runs it alone:" << story;
}

}  // namespace
}  // namespace quillonda
