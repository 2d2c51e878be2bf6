// The renumbering of pulled numbers and the desk's device id against a small model of the portal,
// over seeded random cases. QUILLONDA_RENUMBER_SEED=<n> runs case n alone and tells its story;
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
#include "database/settings.hpp"
#include "database/sync_state.hpp"
#include "json/value.hpp"
#include "outbox_helpers.hpp"
#include "records/cycle.hpp"

namespace quillonda {
namespace {

using json::Array;
using json::Object;
using json::Value;
using testing::exec_sql;
using testing::one_of;
using testing::rows_of;
using Rows = std::vector<std::string>;

constexpr const char* kKey = "desk-key";         // this desk's key, its device id once stored, and the other install's
constexpr const char* kLocal = "desktop-local";  // the device id of a desk without a key
constexpr const char* kOtherKey = "other-key";   // another desk's, set up offline by an earlier build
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

Value registration(const std::string& id, const std::string& device, const std::string& event,
                   const std::string& competitor, std::int64_t number) {
    return Object{{"registrationId", id},
                  {"deviceId", device},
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

// The organisers' portal as the desk meets it. It names items by the key they came with and their
// number, takes an item under a number it already holds as a duplicate, which changes nothing, and
// acknowledges it all the same; the same item again under its number has reached it all the same.
// It takes a request's items in their order: a registration is kept by its id unless it names a
// code still reserved (its claim has not come), a withdrawal removes the competitor's
// registrations of lower number in its event, a claim takes its code out of the reserved ones.
// It may reject an item it takes (the item then holds its number and does nothing). Its answers
// acknowledge what the request carried, or only up to a number, and hold a snapshot of some or all
// events with every registration it keeps, in any order.
//
// Beside this desk: an earlier install under the same key, whose items take numbers the portal
// does not hold yet (registrations, some of this desk's competitors, and items no snapshot shows),
// and another desk with a key of its own, set up offline by an earlier build, whose registrations
// carry "desktop-local" under numbers of its own.
class Portal {
public:
    struct Send {
        bool taken;
        bool rejected;
        std::int64_t number;
        int order;
    };
    struct Taken {
        std::int64_t ack = 0;
        std::vector<std::int64_t> rejected;
    };

    explicit Portal(int events) : events_(events) {}

    bool holds(std::int64_t number) const { return numbers_.contains({kKey, number}); }

    void other_registration(const std::string& event, const std::string& competitor, std::int64_t number) {
        const std::string id = "oi-" + std::to_string(number);
        numbers_[{kKey, number}] = {"registration " + id, false};
        registrations_[id] = registration(id, kKey, event, competitor, number);
    }
    // A member add, or a withdrawal of nothing: a number no snapshot shows.
    void other_unseen(std::int64_t number) { numbers_[{kKey, number}] = {"unseen " + std::to_string(number), false}; }
    // Withdraws one of the earlier install's registrations of its own competitors under `number`;
    // "event competitor" of it.
    std::optional<std::string> other_withdrawal(std::int64_t number, Random& random) {
        std::vector<std::string> own;
        for (const auto& [id, r] : registrations_) {
            if (id.starts_with("oi-") && text_of(r, "competitorId").starts_with("O") && number_of(r, "localSeq") < number)
                own.push_back(id);
        }
        if (own.empty()) return std::nullopt;
        const Value r = registrations_.at(random.pick(own));
        numbers_[{kKey, number}] = {"unseen " + std::to_string(number), false};
        withdraw(text_of(r, "eventId"), text_of(r, "competitorId"), number);
        return text_of(r, "eventId") + " " + text_of(r, "competitorId");
    }
    // The other desk's next registration; its id.
    std::string other_desk_registration(const std::string& event) {
        const std::int64_t number = ++other_desk_number_;
        const std::string id = "od-" + std::to_string(number);
        numbers_[{kOtherKey, number}] = {"registration " + id, false};
        registrations_[id] = registration(id, kLocal, event, "B" + std::to_string(number), number);
        return id;
    }

    // Takes this desk's items; what the answer says of them.
    Taken take(const DeviceSyncCycleRequest& request, std::optional<std::int64_t> up_to, int reject_percent,
               Random& random) {
        Taken taken;
        for (const auto& item : request.pending_registrations) {
            taken.ack = std::max(taken.ack, item.local_seq);
            const std::string what = identity(item.type, item.payload, item.created_at);
            auto [held, fresh] = numbers_.emplace(std::pair{std::string(kKey), item.local_seq}, Held{what, false});
            if (fresh && random.chance(reject_percent)) held->second.rejected = true;
            const bool same = held->second.what == what;
            if (same && held->second.rejected) taken.rejected.push_back(item.local_seq);
            sends_[what].push_back({same, same && held->second.rejected, item.local_seq, order_++});
            if (!fresh || held->second.rejected) continue;
            const Value& p = item.payload;
            if (item.type == "registration_created") {
                const std::string competitor = text_of(p, "competitorId");
                if (std::ranges::find(kCodes, competitor) == kCodes.end() || claimed_.contains(competitor))
                    registrations_[text_of(p, "registrationId")] = p;
            } else if (item.type == "registration_cleared") {
                withdraw(text_of(p, "eventId"), text_of(p, "competitorId"), item.local_seq);
            } else if (item.type == "reserved_code_claimed") {
                claimed_.insert(text_of(p, "code"));
            }
        }
        if (up_to) taken.ack = std::min(taken.ack, *up_to);
        return taken;
    }

    DeviceSyncCycleResponse answer(const Taken& taken, const std::set<int>& snapshotted, Random& random) {
        Array events;
        Array snapshots;
        for (int e = 1; e <= events_; ++e) {
            const std::string id = "E" + std::to_string(e);
            const Value event = Object{{"eventId", id}, {"name", "Kevad " + id}};
            events.push_back(event);
            if (!snapshotted.contains(e)) continue;
            Array registrations;
            for (const auto& [rid, r] : registrations_) {
                if (text_of(r, "eventId") == id) registrations.push_back(r);
            }
            // From an order the seed alone decides: ids are random.
            std::ranges::sort(registrations, {}, [](const Value& r) {
                return std::pair{number_of(r, "localSeq"), text_of(r, "deviceId")};
            });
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
        Array rejected;
        for (const auto seq : taken.rejected) rejected.push_back(Object{{"localSeq", seq}, {"code", "invalid"}});
        const Value body = Object{
            {"ackSeqInclusive", taken.ack},
            {"acceptedCount", 0},
            {"rejected", std::move(rejected)},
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

    // "event competitor id number device course" of every registration kept.
    std::set<std::string> registrations() const {
        std::set<std::string> out;
        for (const auto& [id, r] : registrations_) {
            out.insert(text_of(r, "eventId") + " " + text_of(r, "competitorId") + " " + id + " " +
                       text_of(r, "localSeq") + " " + text_of(r, "deviceId") + " " + text_of(r, "courseId"));
        }
        return out;
    }
    const std::vector<Send>* sends_of(const std::string& item) const {
        const auto it = sends_.find(item);
        return it == sends_.end() ? nullptr : &it->second;
    }
    bool holds_registration(const std::string& registration_id) const { return registrations_.contains(registration_id); }
    std::string device_of(const std::string& registration_id) const {
        const auto it = registrations_.find(registration_id);
        return it == registrations_.end() ? "" : text_of(it->second, "deviceId");
    }

private:
    struct Held {
        std::string what;
        bool rejected;
    };

    void withdraw(const std::string& event, const std::string& competitor, std::int64_t number) {
        std::erase_if(registrations_, [&](const auto& entry) {
            return text_of(entry.second, "eventId") == event && text_of(entry.second, "competitorId") == competitor &&
                   number_of(entry.second, "localSeq") < number;
        });
    }

    int events_;
    std::map<std::pair<std::string, std::int64_t>, Held> numbers_;  // what the portal took under each key and number
    std::map<std::string, Value> registrations_;
    std::set<std::string> claimed_;
    std::map<std::string, std::vector<Send>> sends_;  // this desk's items
    int order_ = 0;
    std::int64_t version_ = 0;
    std::int64_t other_desk_number_ = 0;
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
        // What the desk was set up with: events, groups and codes, and no key yet.
        auto conn = open_db_connection((path_ / "template.sqlite").string());
        if (!conn) throw std::runtime_error(conn.error());
        if (auto r = ensure_schema(*conn); !r) throw std::runtime_error(r.error());
        exec_sql(*conn,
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
        // Nothing here outlives the case: no waiting for the disk.
        exec_sql(*conn, "PRAGMA synchronous = OFF");
        return std::move(*conn);
    }

private:
    std::filesystem::path path_;
};

// One seeded case: operator writes, first without a key and with one from some point on,
// exchanges (some answers lost after the portal took the request, some requests answered after
// more was written), the earlier install's and the other desk's items reaching the portal at any
// point, then exchanges that settle everything.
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
    void note(std::string line) { story_.push_back(std::move(line)); }

    void play() {
        if (random_.chance(50)) store_key();
        const int steps = 6 + random_.below(10);
        for (int step = 0; step < steps; ++step) {
            const int kind = random_.below(100);
            if (!keyed_ && kind < 20) {
                store_key();
            } else if (kind < 40 || (!keyed_ && kind < 70)) {
                write_one();
            } else if (kind < 70) {
                exchange(kind < 57 ? Answer::applied : kind < 63 ? Answer::lost : Answer::after_writes);
            } else if (kind < 86) {
                others_take_numbers();
            } else if (kind < 93) {
                const std::string event = "E" + std::to_string(1 + random_.below(events_));
                note("the other desk's " + portal_.other_desk_registration(event) + " in " + event);
            } else {
                const std::int64_t number = fresh_number();
                if (auto gone = portal_.other_withdrawal(number, random_)) {
                    excluded_.insert(*gone);  // the desk holds it until told otherwise, which no snapshot does
                    note("the earlier install withdraws " + *gone + " under " + std::to_string(number));
                }
            }
        }
        if (!keyed_) store_key();
        // Until an exchange that starts with nothing pending leaves nothing pending: its snapshots
        // showed the desk all there is, and nothing of them had to go again.
        for (int round = 0;; ++round) {
            if (round == 8) {
                fault("still pending after eight exchanges with nothing new written");
                break;
            }
            const bool nothing_pending = pending() == 0;
            exchange(Answer::settling);
            if (nothing_pending && pending() == 0) break;
        }
        check_end();
    }

    // The key, entered in the settings, or written by an earlier build that knew nothing of the
    // rows written before it.
    void store_key() {
        if (random_.chance(70)) {
            require(write_device_config(conn_, "apiKey", kKey).has_value(), "storing the key");
            note("the key is stored");
        } else {
            exec_sql(conn_, std::string("INSERT INTO device_config VALUES ('apiKey', '") + kKey + "')");
            note("the key is stored by an earlier build");
        }
        keyed_ = true;
    }

    template <class T>
    static Result<void> done(const Result<T>& r) {
        if (!r) return fail(r.error());
        return {};
    }

    std::int64_t pending() { return std::stoll(one_of(conn_, "SELECT COUNT(*) FROM outbox WHERE status = 'pending'")); }
    std::int64_t largest() { return std::stoll(one_of(conn_, "SELECT COALESCE(MAX(local_seq), 0) FROM outbox")); }

    // "event competitor" of every registration the desk shows.
    std::vector<std::pair<std::string, std::string>> registered() {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& row : rows_of(conn_, "SELECT DISTINCT event_id || ' ' || competitor_id FROM registrations ORDER BY 1"))
            out.emplace_back(row.substr(0, row.find(' ')), row.substr(row.find(' ') + 1));
        return out;
    }

    // One operator action through the desk's own commands, and the items it wrote.
    void write_one() {
        const std::string event = "E" + std::to_string(1 + random_.below(events_));
        const std::string competitor = random_.pick(kCompetitors);
        const std::int64_t before = largest();
        const auto known = registered();
        Result<void> written;
        std::string what;
        const int kind = random_.below(10);
        if (kind < 4 || (kind < 7 && known.empty())) {
            const std::string course = random_.chance(50) ? "K1" : "K2";
            what = "register " + competitor + " in " + event + " on " + course;
            written = done(create_registration(conn_, {.event_id = event, .competitor_id = competitor,
                                                       .course_id = course, .competition_group_name = "M21",
                                                       .paid_price_cents = 1500, .payment_method = "cash"}));
        } else if (kind < 6) {
            // Rewritten in place while its report has not left the desk, else withdrawn and
            // written anew.
            const auto& [e, c] = random_.pick(known);
            what = "payment of " + c + " in " + e;
            written = done(update_registration_payment(
                conn_, {.event_id = e, .competitor_id = c, .paid_price_cents = random_.below(2000),
                        .payment_method = "debt"}));
        } else if (kind < 7) {
            const auto& [e, c] = random_.pick(known);
            what = "clear " + c + " in " + e;
            written = done(clear_registration(conn_, {.event_id = e, .competitor_id = c}));
        } else if (kind < 9 && next_code_ < kCodes.size()) {
            const std::string& code = kCodes[next_code_++];
            what = "newcomer " + code + " in " + event;
            written = done(claim_reserved_code(
                conn_, {.kav_code = code, .event_id = event, .course_id = "K1", .competition_group_name = "M21"}));
        } else {
            what = "member " + competitor;
            written = done(add_payment_group_member(conn_, {.payment_group_id = "G1", .competitor_id = competitor}));
        }
        require(written.has_value(), what + ": " + (written ? "" : written.error()));
        const Rows items = outbox_since(before);
        if (items.size() == 2) pairs_.emplace_back(items[0], items[1]);
        std::string line = what + ":";
        for (const auto& i : items) line += " [" + i + "]";
        note(line);
    }

    // What the items numbered above `after` say, in their order.
    Rows outbox_since(std::int64_t after) {
        Rows out;
        for (const auto& item : outbox("WHERE local_seq > " + std::to_string(after))) out.push_back(item.what);
        return out;
    }

    struct Item {
        std::string what;
        std::string status;
        std::int64_t number;
        std::optional<std::string> registration_id;  // of a report
    };
    std::vector<Item> outbox(const std::string& where) {
        std::vector<Item> out;
        auto rows = db::query_rows<OutboxRecord>(
            conn_, "SELECT payload, created_at, status, item_type, local_seq FROM outbox " + where + " ORDER BY local_seq");
        require(rows.has_value(), rows ? "" : rows.error());
        for (const auto& row : *rows) {
            auto value = json::parse_value(row.payload);
            require(value.has_value(), "unreadable payload " + row.payload);
            std::optional<std::string> id;
            if (row.item_type == "registration_created") id = text_of(*value, "registrationId");
            out.push_back({identity(row.item_type, *value, row.created_at), row.status, row.local_seq, id});
        }
        return out;
    }

    // A number the portal does not hold under the key: on one of this desk's pending items (sent
    // or not), or anywhere up to a little above its largest.
    std::int64_t fresh_number() {
        std::vector<std::int64_t> numbers;
        for (const auto& row : rows_of(conn_, "SELECT local_seq FROM outbox WHERE status = 'pending'"))
            numbers.push_back(std::stoll(row));
        const std::int64_t top = std::max<std::int64_t>(largest(), 1) + 3;
        for (std::int64_t n = 1; n <= top; ++n) numbers.push_back(n);
        std::erase_if(numbers, [&](std::int64_t n) { return portal_.holds(n); });
        if (!numbers.empty()) return random_.pick(numbers);
        std::int64_t n = top + 1 + random_.below(3);
        while (portal_.holds(n)) ++n;
        return n;
    }

    // The earlier install's items reach the portal: registrations in any event, for competitors of
    // its own or this desk's, and items no snapshot shows.
    void others_take_numbers() {
        const int count = 1 + random_.below(3);
        for (int i = 0; i < count; ++i) {
            const std::int64_t n = fresh_number();
            if (random_.chance(25)) {
                portal_.other_unseen(n);
                note("the portal holds an item of the earlier install at " + std::to_string(n) + ", which no snapshot shows");
                continue;
            }
            const std::string event = "E" + std::to_string(1 + random_.below(events_));
            const std::string competitor = random_.chance(30) ? random_.pick(kCompetitors) : "O" + std::to_string(n);
            portal_.other_registration(event, competitor, n);
            note("the portal holds the earlier install's " + competitor + " in " + event + " at " + std::to_string(n));
        }
    }

    DeviceSyncCycleRequest collect() {
        auto request = collect_sync_request(conn_, nullptr);
        require(request.has_value(), "collecting the request: " + (request ? "" : request.error()));
        std::string line = "request:";
        for (const auto& i : request->pending_registrations) line += " " + std::to_string(i.local_seq);
        note(line);
        return std::move(*request);
    }

    enum class Answer { applied, lost, after_writes, settling };

    void exchange(Answer kind) {
        auto request = collect();
        if (kind == Answer::after_writes) {
            for (int i = 1 + random_.below(2); i > 0; --i) write_one();
        }
        const bool settling = kind == Answer::settling;
        std::optional<std::int64_t> up_to;
        const auto& items = request.pending_registrations;
        if (!settling && !items.empty() && random_.chance(50)) {
            const std::int64_t some = items[random_.below(items.size())].local_seq;
            up_to = std::vector<std::int64_t>{0, some - 1, some}[random_.below(3)];
        }
        const auto taken = portal_.take(request, up_to, settling ? 0 : 8, random_);
        if (kind == Answer::lost) {
            note("the portal took the request; its answer is lost");
            return;
        }
        std::set<int> snapshotted;
        for (int e = 1; e <= events_; ++e) {
            if (settling || random_.chance(60)) snapshotted.insert(e);
        }
        std::string line = "answer acknowledges up to " + std::to_string(taken.ack);
        for (const auto seq : taken.rejected) line += ", rejects " + std::to_string(seq);
        line += ", snapshots of";
        for (const int e : snapshotted) line += " E" + std::to_string(e);
        note(line);
        std::vector<std::int64_t> carried;
        for (const auto& item : items) carried.push_back(item.local_seq);
        apply(portal_.answer(taken, snapshotted, random_), std::move(carried));
    }

    // Applies the answer. Every registration it brings is then stored, unless a pending
    // withdrawal of this desk cancels it or the desk holds it under another number with its
    // report on the way.
    void apply(const DeviceSyncCycleResponse& answer, std::vector<std::int64_t> carried) {
        auto report = apply_sync_response(conn_, answer, {.carried = std::move(carried)});
        require(report.has_value(), "the apply failed: " + (report ? "" : report.error()));
        for (const auto& s : report->skipped) note("skipped " + s.registration_id + " held by " + s.holder_id);
        std::map<std::string, std::int64_t> stored;  // id: number
        for (const auto& row : rows_of(conn_, "SELECT registration_id || ' ' || local_seq FROM registrations"))
            stored[row.substr(0, row.find(' '))] = std::stoll(row.substr(row.find(' ') + 1));
        std::set<std::int64_t> pending_reports;
        for (const auto& seq : rows_of(conn_, "SELECT local_seq FROM outbox WHERE status = 'pending' AND item_type = "
                                              "'registration_created'"))
            pending_reports.insert(std::stoll(seq));
        // "event competitor" of every withdrawal still on its way, with the largest number.
        std::map<std::string, std::int64_t> withdrawals;
        for (const auto& row : rows_of(conn_, "SELECT json_extract(payload, '$.eventId') || ' ' || json_extract(payload, "
                                              "'$.competitorId'), MAX(local_seq) FROM outbox WHERE status = 'pending' "
                                              "AND item_type = 'registration_cleared' GROUP BY 1")) {
            withdrawals[row.substr(0, row.rfind(' '))] = std::stoll(row.substr(row.rfind(' ') + 1));
        }
        for (const auto& snapshot : answer.event_snapshots) {
            for (const auto& r : snapshot.data.registrations) {
                if (r.device_id == kKey) shown_[r.local_seq].insert(r.registration_id);
                const auto held = stored.find(r.registration_id);
                if (held != stored.end() && (held->second == r.local_seq || pending_reports.contains(held->second)))
                    continue;
                const auto w = withdrawals.find(r.event_id + " " + r.competitor_id);
                if (held == stored.end() && w != withdrawals.end() && r.device_id == kKey && w->second > r.local_seq)
                    continue;
                if (held == stored.end() && w != withdrawals.end() && r.device_id != kKey) continue;
                fault("pulled " + r.registration_id + " under " + r.device_id + " " + std::to_string(r.local_seq) +
                      " was not stored by the apply that brought it");
            }
        }
        if (one_of(conn_, "PRAGMA integrity_check") != "ok") fault("integrity check failed");
    }

    // Another registration that an applied snapshot showed under this desk's device id and the
    // number, if any.
    std::optional<std::string> shown_taken(std::int64_t number, const std::optional<std::string>& own) const {
        const auto it = shown_.find(number);
        if (it == shown_.end()) return std::nullopt;
        for (const auto& id : it->second) {
            if (!own || id != *own) return id;
        }
        return std::nullopt;
    }

    // "event competitor" keys of what an item would have changed at the portal.
    void exclude_effects_of(const Item& item) {
        const std::string rest = item.what.substr(item.what.find(' ') + 1);
        if (item.what.starts_with("withdrawal ")) excluded_.insert(rest.substr(0, rest.rfind(' ')));
        if (item.what.starts_with("registration "))
            excluded_.insert(one_of(conn_, "SELECT event_id || ' ' || competitor_id FROM registrations WHERE "
                                           "registration_id = '" + rest + "'"));
        if (item.what.starts_with("claim "))
            for (int e = 1; e <= events_; ++e) excluded_.insert("E" + std::to_string(e) + " " + rest);
    }

    void check_end() {
        std::set<std::string> held;
        for (auto& id : rows_of(conn_, "SELECT registration_id FROM registrations")) held.insert(std::move(id));
        const auto items = outbox("");
        std::set<std::string> lost;
        for (const auto& item : items) {
            // A report of a registration the desk has withdrawn since is nothing it shows.
            if (item.registration_id && !held.contains(*item.registration_id)) continue;
            if (item.status == "failed") {
                exclude_effects_of(item);
                continue;
            }
            const auto* sends = portal_.sends_of(item.what);
            if (sends == nullptr) {
                fault("the portal never got " + item.what);
                continue;
            }
            // A registration the portal holds got in, whatever became of its report sent again; one
            // it took and does not hold is for the comparison below. Any other item got in once
            // the portal took it under one of its numbers.
            const auto& last = sends->back();
            if (item.registration_id ? portal_.holds_registration(*item.registration_id) || last.taken
                                     : std::ranges::any_of(*sends, &Portal::Send::taken))
                continue;
            if (const auto other = shown_taken(last.number, item.registration_id)) {
                fault(item.what + " was taken as a duplicate under " + std::to_string(last.number) +
                      ", where an applied snapshot showed " + *other);
                continue;
            }
            lost.insert(item.what);
            note("lost unseen under " + std::to_string(last.number) + ": " + item.what);
            exclude_effects_of(item);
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
                                      "local_seq || ' ' || device_id || ' ' || course_id FROM registrations"))
            desk.insert(std::move(r));
        if (kept(desk) != kept(portal_.registrations())) {
            std::string both = "the desk and the portal hold other registrations:\n    desk  ";
            for (const auto& r : kept(desk)) both += " [" + r + "]";
            both += "\n    portal";
            for (const auto& r : kept(portal_.registrations())) both += " [" + r + "]";
            fault(both);
        }
        // Two desks set up offline never share a device id.
        for (const auto& item : items) {
            if (!item.registration_id || !held.contains(*item.registration_id) || lost.contains(item.what)) continue;
            const std::string device = portal_.device_of(*item.registration_id);
            if (!device.empty() && device != kKey)
                fault(item.what + " reached the portal under the device id " + device);
        }

        // Pairs whose halves the desk still holds: a registration withdrawn since is gone.
        const auto holds = [&](const std::string& what) {
            return std::ranges::any_of(items, [&](const Item& i) {
                return i.what == what && i.status == "synced" && (!i.registration_id || held.contains(*i.registration_id));
            });
        };
        for (const auto& [first, second] : pairs_) {
            if (!holds(first) || !holds(second) || lost.contains(first) || lost.contains(second)) continue;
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
    bool keyed_ = false;
    std::size_t next_code_ = 0;
    std::vector<std::pair<std::string, std::string>> pairs_;
    std::map<std::int64_t, std::set<std::string>> shown_;  // registrations applied snapshots showed under the key
    std::set<std::string> excluded_;  // "event competitor" keys a lost or rejected item or another's withdrawal touched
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
TEST(RenumberModel, WhatTheDeskShowsAsSyncedIsAtThePortal) {
    const std::uint64_t one = from_environment("QUILLONDA_RENUMBER_SEED", 0);
    const std::uint64_t first = one != 0 ? one : 1;
    const std::uint64_t last = one != 0 ? one : from_environment("QUILLONDA_RENUMBER_CASES", 2000);
    // SQLite counts every allocation under one lock unless told not to, which would leave the
    // threads waiting for each other; it can be told only before its first use in the process.
    const bool apart = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
    const unsigned workers =
        one != 0 || !apart ? 1 : std::clamp(std::thread::hardware_concurrency() / 2, 1u, 6u);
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
