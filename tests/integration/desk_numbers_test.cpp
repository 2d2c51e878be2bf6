#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "database/sqlite.hpp"
#include "json/value.hpp"
#include "support/harness_driver.hpp"
#include "support/portal.hpp"

namespace quillonda {
namespace {

using json::Array;
using json::Object;
using json::Value;
using testing::HarnessProcess;
using testing::PortalReply;
using testing::PortalRequest;
using testing::TestPortal;
using testing::XdgHome;
using Rows = std::vector<std::string>;

constexpr const char* kCyclePath = "/api/sync/device-cycle";
constexpr const char* kKey = "desk-key";  // the desk's device id too

std::string text_of(const Value* v) {
    if (v == nullptr) return "-";
    return v->is_string() ? *v->as_string() : json::to_json_text(*v);
}

std::int64_t integer_of(const Value* v) { return std::get<std::int64_t>(v->data); }

// A registration this desk's key sent from an earlier install, or another desk sent.
Value pulled_registration(const std::string& id, const std::string& device, const std::string& competitor,
                          std::int64_t local_seq) {
    return Object{{"registrationId", id},
                  {"deviceId", device},
                  {"eventId", "E1"},
                  {"competitorId", competitor},
                  {"courseId", "K1"},
                  {"competitionGroupName", "M21"},
                  {"priceCents", 1500},
                  {"paidPriceCents", 1500},
                  {"paymentMethod", "cash"},
                  {"createdAtDevice", "2026-01-01T08:00:00Z"},
                  {"localSeq", local_seq}};
}

// The organisers' portal as a desk meets it. It takes a request's items in the order they come and
// keeps each number it has taken for the device it came from (the key): an item under a number it
// already holds is a duplicate and changes nothing. It keeps every registration pushed to it (and
// any it held before) by its id; a withdrawal removes the competitor's registrations of lower
// number; a claim takes its code out of the reserved ones, and a registration under a code still
// reserved names no competitor yet and is dropped. It acknowledges what a request carried, or
// only up to the number it is told. It answers with its lists and a snapshot of E1 holding every
// registration it keeps. While down it answers 503 and takes nothing.
class PortalModel {
public:
    explicit PortalModel(TestPortal& portal) {
        portal.set_responder(kCyclePath, [this](const PortalRequest& request) { return answer(request); });
        portal.set_reply("/api/sync/heartbeat", {200, "{}"});
    }

    // Held as the portal took it earlier, its number with it.
    void hold(Value registration) {
        std::lock_guard lock(mutex_);
        numbers_.emplace(text_of(registration.find("deviceId")), integer_of(registration.find("localSeq")));
        registrations_[*registration.find("registrationId")->as_string()] = std::move(registration);
    }
    void set_down(bool down) {
        std::lock_guard lock(mutex_);
        down_ = down;
    }
    // The next request is answered; the portal is down from then on.
    void answer_then_go_down() {
        std::lock_guard lock(mutex_);
        down_after_answer_ = true;
    }
    // From the next answer on, no number above `seq` is acknowledged.
    void acknowledge_up_to(std::int64_t seq) {
        std::lock_guard lock(mutex_);
        ack_limit_ = seq;
    }

    // "type number competitor payload-number" of every item taken, in the order taken.
    Rows taken() const {
        std::lock_guard lock(mutex_);
        return taken_;
    }
    // "competitor device number" of every registration kept, and its course when asked.
    Rows registrations(bool with_course = false) const {
        std::lock_guard lock(mutex_);
        Rows out;
        for (const auto& [id, r] : registrations_) {
            out.push_back(text_of(r.find("competitorId")) + " " + text_of(r.find("deviceId")) + " " +
                          text_of(r.find("localSeq")) + (with_course ? " " + text_of(r.find("courseId")) : ""));
        }
        std::ranges::sort(out);
        return out;
    }
    std::size_t answers() const {
        std::lock_guard lock(mutex_);
        return answers_;
    }

private:
    // A100 is the one reserved code, until it is claimed.
    bool reserved(const std::string& code) const {
        return code == "A100" && std::ranges::find(claimed_, code) == claimed_.end();
    }

    PortalReply answer(const PortalRequest& request) {
        std::lock_guard lock(mutex_);
        if (down_) return {503, "down"};
        down_ = std::exchange(down_after_answer_, false);
        auto body = json::parse_value(request.body);
        if (!body) return {400, body.error()};
        const std::string device = request.header("x-device-key").value_or("");
        std::int64_t ack = 0;
        for (const auto& item : *body->find("pendingRegistrations")->as_array()) {
            const std::int64_t seq = integer_of(item.find("localSeq"));
            ack = std::max(ack, seq);
            if (!numbers_.emplace(device, seq).second) continue;
            const std::string type = *item.find("type")->as_string();
            const Value& payload = *item.find("payload");
            taken_.push_back(type + " " + std::to_string(seq) + " " + text_of(payload.find("competitorId")) + " " +
                             text_of(payload.find("localSeq")));
            if (type == "registration_created") {
                if (!reserved(text_of(payload.find("competitorId"))))
                    registrations_[*payload.find("registrationId")->as_string()] = payload;
            } else if (type == "registration_cleared") {
                std::erase_if(registrations_, [&](const auto& entry) {
                    return *entry.second.find("eventId") == *payload.find("eventId") &&
                           *entry.second.find("competitorId") == *payload.find("competitorId") &&
                           integer_of(entry.second.find("localSeq")) < seq;
                });
            } else if (type == "reserved_code_claimed") {
                claimed_.push_back(*payload.find("code")->as_string());
            }
        }
        if (ack_limit_) ack = std::min(ack, *ack_limit_);
        ++answers_;

        Array changes;
        if (integer_of(body->find("sinceCompetitorVersion")) < 1) {
            for (const auto& [id, kav] : {std::pair{"C1", "1001"}, std::pair{"C2", "1002"}}) {
                changes.push_back(Object{{"rowVersion", 1}, {"competitorId", id}, {"changeType", "upsert"},
                                         {"changedAt", "2026-05-01T10:00:00Z"},
                                         {"competitor", Object{{"competitorId", id}, {"kavNumber", kav},
                                                               {"firstName", "Mari"}, {"lastName", "Tamm"}}}});
            }
        }
        Array registrations;
        for (const auto& [id, r] : registrations_) registrations.push_back(r);
        Object data{
            {"event", Object{{"eventId", "E1"}, {"name", "Kevadkross"}}},
            {"competitors", Array{}},
            {"classes", Array{}},
            {"courses", Array{Object{{"eventId", "E1"}, {"courseId", "K1"}, {"classId", "C"}, {"name", "Lühike"},
                                     {"priceCents", 0}},
                              Object{{"eventId", "E1"}, {"courseId", "K2"}, {"classId", "C"}, {"name", "Pikk"},
                                     {"priceCents", 0}}}},
            {"filters", Array{}},
            {"pricing", Array{}},
            {"registrations", std::move(registrations)},
        };
        Object answer{
            {"ackSeqInclusive", ack},
            {"acceptedCount", 0},
            {"rejected", Array{}},
            {"events", Array{Object{{"eventId", "E1"}, {"name", "Kevadkross"}}}},
            {"paymentGroups", Array{Object{{"paymentGroupId", "G1"}, {"name", "Klubi"}, {"colorHex", nullptr},
                                           {"globalPriceOverride", nullptr}, {"competitorIds", Array{}},
                                           {"competitors", Array{}}}}},
            {"mapPreferences", Array{}},
            {"competitionGroups", Array{Object{{"name", "M21"}, {"priceCents", 1500}}}},
            {"competitorDelta", Object{{"currentVersion", 1}, {"latestRowVersion", 1}, {"nextSinceRowVersion", 1},
                                       {"nextAfterCompetitorId", ""}, {"hasMore", false},
                                       {"changes", std::move(changes)}}},
            {"eventSnapshots",
             Array{Object{{"version", ++version_}, {"mode", "snapshot"}, {"data", std::move(data)}}}},
            {"reservedCodes", Array{Object{{"code", "A100"}, {"isReserved", reserved("A100")}}}},
        };
        return {200, json::to_json_text(Value(std::move(answer)))};
    }

    mutable std::mutex mutex_;
    std::set<std::pair<std::string, std::int64_t>> numbers_;  // device and number of every item taken
    std::map<std::string, Value> registrations_;
    Rows taken_;
    Rows claimed_;
    bool down_ = false;
    bool down_after_answer_ = false;
    std::size_t answers_ = 0;
    std::int64_t version_ = 0;
    std::optional<std::int64_t> ack_limit_;
};

// Reads the desk's file the way an operator's tool would, while the desk runs or after.
class Sql {
public:
    explicit Sql(const XdgHome& home) : conn_(open_db_connection(home.database().string())) {}
    Rows rows(const std::string& sql) {
        Rows out;
        if (!conn_) return {conn_.error()};
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(conn_->get(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return {"bad SQL: " + sql};
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(stmt, 0);
            out.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
        }
        sqlite3_finalize(stmt);
        return out;
    }
    std::string one(const std::string& sql) {
        auto all = rows(sql);
        return all.empty() ? "" : all.front();
    }
    void exec(const std::string& sql) {
        ASSERT_TRUE(conn_) << conn_.error();
        auto done = db::execute_batch(*conn_, sql);
        ASSERT_TRUE(done) << done.error();
    }

private:
    Result<db::Connection> conn_;
};

std::string error_of(HarnessProcess& desk, std::string_view cmd, const Value& args = Object{}) {
    return desk.call(cmd, args).error_text();
}

// Portal settings, then a forced cycle that brings the event, the lists and the register.
void connect(HarnessProcess& desk, const TestPortal& portal) {
    for (const auto& [k, v] : {std::pair{"portalBaseUrl", portal.base_url()}, std::pair{"apiKey", std::string(kKey)}})
        ASSERT_EQ(error_of(desk, "set_device_config", Object{{"key", k}, {"value", v}}), "");
    ASSERT_EQ(error_of(desk, "desktop_force_sync"), "");
}

Value registration_request(const std::string& competitor, const std::string& course = "K1") {
    return Object{{"request", Object{{"eventId", "E1"}, {"competitorId", competitor}, {"courseId", course},
                                     {"competitionGroupName", "M21"}, {"paidPriceCents", 1500},
                                     {"paymentMethod", "cash"}}}};
}

// A desk on the portal model, with C1 registered and taken as 1.
template <class Case>
class AfterC1 : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        connect(desk, portal);
        ASSERT_EQ(desk.call("desktop_create_registration", registration_request("C1")).error_text(), "");
        ASSERT_EQ(error_of(desk, "desktop_force_sync"), "");  // after the write's own cycle, which took C1 as 1
    }

    TestPortal portal;
    PortalModel model{portal};
    XdgHome home;
    HarnessProcess desk{home};
};

struct ItemCase {
    const char* name;
    std::function<std::string(HarnessProcess&)> make_item;  // writes one item numbered 2; its error
    Rows last_request;  // what the portal takes once it is back
    Rows portal_registrations;
};

void PrintTo(const ItemCase& c, std::ostream* os) { *os << c.name; }

class ItemCollision : public AfterC1<ItemCase> {};

// While a cycle's request is on its way the desk writes an item (number 2), and the portal's
// answer brings a registration of C2 that an earlier install of this desk sent under the same key
// and number 2. The next request finds the portal down; then C2's payment changes, which
// withdraws every item of C2's registrations by their numbers. The item still reaches the portal.
TEST_P(ItemCollision, APulledRegistrationNeverTakesThePlaceOfAPendingItem) {
    const ItemCase& c = GetParam();
    portal.hold(kCyclePath);
    const auto held_sync = desk.send("desktop_force_sync");
    ASSERT_TRUE(portal.wait_until_held());
    ASSERT_EQ(c.make_item(desk), "");
    model.hold(pulled_registration("earlier-install-2", kKey, "C2", 2));
    model.answer_then_go_down();
    portal.release();
    const auto answered = desk.wait_answer(Value(held_sync));
    ASSERT_TRUE(answered);
    ASSERT_EQ(answered->error_text(), "");
    // Joins or follows a cycle the write asked for: every cycle has ended when it answers.
    EXPECT_NE(error_of(desk, "desktop_force_sync"), "");

    model.set_down(false);
    ASSERT_EQ(desk.call("desktop_update_registration_payment",
                        Object{{"request", Object{{"eventId", "E1"}, {"competitorId", "C2"}, {"paidPriceCents", 0},
                                                  {"paymentMethod", "debt"}}}})
                  .error_text(),
              "");
    ASSERT_EQ(error_of(desk, "desktop_force_sync"), "");
    ASSERT_EQ(desk.finish(), 0);

    const Rows taken = model.taken();
    ASSERT_GE(taken.size(), 1u);
    EXPECT_EQ(Rows(taken.begin() + 1, taken.end()), c.last_request) << "after C1 taken as 1";
    EXPECT_EQ(model.registrations(), c.portal_registrations);
    Sql sql(home);
    EXPECT_EQ(sql.one("SELECT COUNT(*) FROM outbox WHERE status = 'pending'"), "0");
    EXPECT_EQ(sql.rows("SELECT o.local_seq FROM outbox o JOIN registrations r ON r.local_seq = o.local_seq AND "
                       "r.device_id = 'desk-key' WHERE o.item_type <> 'registration_created'"),
              Rows{})
        << "an item and a registration of this desk share no number";
    EXPECT_EQ(sql.one("PRAGMA integrity_check"), "ok");
}

INSTANTIATE_TEST_SUITE_P(
    Items, ItemCollision,
    ::testing::Values(
        // The withdrawal moves to 3, its payload with it; C1 stays withdrawn at the portal.
        ItemCase{"a withdrawal",
                 [](HarnessProcess& desk) {
                     return error_of(desk, "desktop_clear_registration",
                                     Object{{"request", Object{{"eventId", "E1"}, {"competitorId", "C1"}}}});
                 },
                 {"registration_cleared 3 C1 3", "registration_cleared 4 C2 4", "registration_created 5 C2 5"},
                 {"C2 desk-key 5"}},
        ItemCase{"a member added",
                 [](HarnessProcess& desk) {
                     return error_of(desk, "desktop_add_payment_group_member",
                                     Object{{"request", Object{{"paymentGroupId", "G1"}, {"competitorId", "C1"}}}});
                 },
                 {"payment_group_member_added 3 C1 -", "registration_cleared 4 C2 4", "registration_created 5 C2 5"},
                 {"C1 desk-key 1", "C2 desk-key 5"}},
        // The newcomer's registration (3), written after the claim, moves after it too.
        ItemCase{"a claimed code",
                 [](HarnessProcess& desk) {
                     return error_of(desk, "desktop_claim_reserved_code",
                                     Object{{"request", Object{{"kavCode", "A100"}, {"eventId", "E1"},
                                                               {"courseId", "K1"}, {"competitionGroupName", "M21"}}}});
                 },
                 {"reserved_code_claimed 4 A100 -", "registration_created 5 A100 5", "registration_cleared 6 C2 6",
                  "registration_created 7 C2 7"},
                 {"A100 desk-key 5", "C1 desk-key 1", "C2 desk-key 7"}}),
    [](const auto& info) {
        const std::string name = info.param.name;
        return name == "a withdrawal" ? std::string("Withdrawal")
                                      : name == "a member added" ? std::string("MemberAdded") : std::string("Claim");
    });

struct PairCase {
    const char* name;
    std::function<std::string(HarnessProcess&)> write_pair;  // numbered 2 and 3; its error
    Rows taken;          // after C1 taken as 1
    Rows registrations;  // "competitor device number course", at the portal and at the desk alike
};

void PrintTo(const PairCase& c, std::ostream* os) { *os << c.name; }

class PairOrder : public AfterC1<PairCase> {};

// C1 is registered and taken as 1, and from then on the portal acknowledges nothing above 1. The
// desk writes a pair (2 and 3); when the request carrying it arrives, the portal holds number 2
// from an earlier install under the same key, so it takes the desk's 2 as a duplicate, and its
// snapshot brings that install's registration back. Once it acknowledges up to 5, the portal
// holds what the desk holds.
TEST_P(PairOrder, APairMovedOffATakenNumberReachesThePortalInItsOrder) {
    const PairCase& c = GetParam();
    model.acknowledge_up_to(1);
    portal.hold(kCyclePath, [](const PortalRequest& r) { return r.body.find(R"("localSeq":2)") != std::string::npos; });
    ASSERT_EQ(c.write_pair(desk), "");
    ASSERT_TRUE(portal.wait_until_held());
    model.hold(pulled_registration("earlier-install-2", kKey, "C9", 2));
    portal.release();
    // Joins or follows the pair's cycle; another may follow it, with the same outcome.
    ASSERT_EQ(error_of(desk, "desktop_force_sync"), "");
    model.acknowledge_up_to(5);
    ASSERT_EQ(error_of(desk, "desktop_force_sync"), "");
    ASSERT_EQ(desk.finish(), 0);

    const Rows taken = model.taken();
    ASSERT_GE(taken.size(), 1u);
    EXPECT_EQ(taken.front(), "registration_created 1 C1 1");
    EXPECT_EQ(Rows(taken.begin() + 1, taken.end()), c.taken);
    EXPECT_EQ(model.registrations(true), c.registrations);
    Sql sql(home);
    EXPECT_EQ(sql.rows("SELECT competitor_id || ' ' || device_id || ' ' || local_seq || ' ' || course_id FROM "
                       "registrations ORDER BY 1"),
              c.registrations);
    EXPECT_EQ(sql.one("SELECT COUNT(*) FROM outbox WHERE status = 'pending'"), "0");
    EXPECT_EQ(sql.one("PRAGMA integrity_check"), "ok");
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, PairOrder,
    ::testing::Values(
        // C1 on another course: withdrawal 2, registration 3. The portal took the registration as 3;
        // the withdrawal that comes first under 4 removes it, and it comes again as 5.
        PairCase{"WithdrawalAndRegistration",
                 [](HarnessProcess& desk) {
                     return desk.call("desktop_create_registration", registration_request("C1", "K2")).error_text();
                 },
                 {"registration_created 3 C1 3", "registration_cleared 4 C1 4", "registration_created 5 C1 5"},
                 {"C1 desk-key 5 K2", "C9 desk-key 2 K1"}},
        // The portal dropped the registration 3 of a newcomer it had not seen claimed.
        PairCase{"ClaimAndNewcomersRegistration",
                 [](HarnessProcess& desk) {
                     return error_of(desk, "desktop_claim_reserved_code",
                                     Object{{"request", Object{{"kavCode", "A100"}, {"eventId", "E1"},
                                                               {"courseId", "K1"}, {"competitionGroupName", "M21"}}}});
                 },
                 {"registration_created 3 A100 3", "reserved_code_claimed 4 A100 -", "registration_created 5 A100 5"},
                 {"A100 desk-key 5 K1", "C1 desk-key 1 K1", "C9 desk-key 2 K1"}}),
    [](const auto& info) { return std::string(info.param.name); });

// "competitor device number" of every registration the desk holds.
Rows desk_registrations(const XdgHome& home) {
    Sql sql(home);
    return sql.rows("SELECT competitor_id || ' ' || device_id || ' ' || local_seq FROM registrations ORDER BY 1");
}

std::size_t skipped_lines(const XdgHome& home) {
    std::size_t count = 0;
    for (const auto& line : testing::split_lines(testing::read_file(home.log_file())))
        count += line.find("[WARN] Pulled registration ") != std::string::npos && line.find(" skipped: ") != std::string::npos;
    return count;
}

struct RevealCase {
    const char* name;
    // Runs the story on a desk the portal has given its lists, up to the cycle whose answer shows
    // the other install's numbers, which acknowledges the desk's items under them or not.
    std::function<void(HarnessProcess&, const XdgHome&, PortalModel&, bool acknowledges)> story;
    Rows taken;          // by the portal, after the lists' first cycle
    Rows registrations;  // "competitor device number", at the portal and at the desk alike
};

void PrintTo(const RevealCase& c, std::ostream* os) { *os << c.name; }

class RevealedNumbers : public ::testing::TestWithParam<std::tuple<RevealCase, bool>> {};

// Another install under this desk's key holds numbers the desk has used. The answer that shows
// them acknowledges the desk's items under those numbers, which the portal took as duplicates, or
// acknowledges nothing; either way the items go again and the portal ends up holding what the
// desk shows.
TEST_P(RevealedNumbers, AnItemTheSnapshotShowsTakenGoesAgainWhateverTheAnswerAcknowledged) {
    const auto& [c, acknowledges] = GetParam();
    TestPortal portal;
    PortalModel model(portal);
    XdgHome home;
    {
        HarnessProcess desk(home);
        connect(desk, portal);
        c.story(desk, home, model, acknowledges);
        model.acknowledge_up_to(std::numeric_limits<std::int64_t>::max());
        // Joins or follows the cycles the story set off; the second brings the last snapshot.
        for (int i = 0; i < 2; ++i) ASSERT_EQ(error_of(desk, "desktop_force_sync"), "");
        ASSERT_EQ(desk.finish(), 0);
    }
    EXPECT_EQ(model.taken(), c.taken);
    EXPECT_EQ(model.registrations(), c.registrations);
    EXPECT_EQ(desk_registrations(home), c.registrations);
    Sql sql(home);
    EXPECT_EQ(sql.one("SELECT COUNT(*) FROM outbox WHERE status = 'pending'"), "0");
    EXPECT_EQ(skipped_lines(home), 0u) << testing::read_file(home.log_file());
    EXPECT_EQ(sql.one("PRAGMA integrity_check"), "ok");
}

INSTANTIATE_TEST_SUITE_P(
    Reveals, RevealedNumbers,
    ::testing::Combine(
        ::testing::Values(
            // Reinstalled under its old key, the desk registers C1 and C2 (1 and 2) while the
            // portal is down; the earlier install's C7, C8 and C9 reach it meanwhile under 1 to 3.
            RevealCase{"Reinstalled",
                       [](HarnessProcess& desk, const XdgHome&, PortalModel& model, bool acknowledges) {
                           model.set_down(true);
                           for (const char* competitor : {"C1", "C2"})
                               ASSERT_EQ(desk.call("desktop_create_registration", registration_request(competitor))
                                             .error_text(),
                                         "");
                           for (const auto& [id, competitor, seq] :
                                {std::tuple{"earlier-1", "C7", 1}, std::tuple{"earlier-2", "C8", 2},
                                 std::tuple{"earlier-3", "C9", 3}})
                               model.hold(pulled_registration(id, kKey, competitor, seq));
                           if (!acknowledges) model.acknowledge_up_to(0);
                           model.set_down(false);
                           ASSERT_EQ(error_of(desk, "desktop_force_sync"), "");
                       },
                       {"registration_created 4 C1 4", "registration_created 5 C2 5"},
                       {"C1 desk-key 4", "C2 desk-key 5", "C7 desk-key 1", "C8 desk-key 2", "C9 desk-key 3"}},
            // C1 is taken as 1; another desk under the same key takes 2 for C9; the operator
            // clears C1 (withdrawal 2). Sent again as 3, the withdrawal keeps C1 off the desk.
            RevealCase{"Withdrawal",
                       [](HarnessProcess& desk, const XdgHome& home, PortalModel& model, bool acknowledges) {
                           ASSERT_EQ(desk.call("desktop_create_registration", registration_request("C1")).error_text(),
                                     "");
                           ASSERT_EQ(error_of(desk, "desktop_force_sync"), "");
                           model.hold(pulled_registration("earlier-2", kKey, "C9", 2));
                           if (!acknowledges) model.acknowledge_up_to(1);
                           ASSERT_EQ(error_of(desk, "desktop_clear_registration",
                                              Object{{"request", Object{{"eventId", "E1"}, {"competitorId", "C1"}}}}),
                                     "");
                           ASSERT_EQ(error_of(desk, "desktop_force_sync"), "");
                           EXPECT_EQ(desk_registrations(home), Rows{"C9 desk-key 2"})
                               << "C1 stays cleared";
                       },
                       {"registration_created 1 C1 1", "registration_cleared 3 C1 3"},
                       {"C9 desk-key 2"}}),
        ::testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "AndAcknowledged" : "AndNothingAcknowledged");
    });

// How two desks get their keys: with the settings before they register, with the settings after,
// or written into the file by an earlier build after they registered.
enum class KeyStored { before, after, by_an_earlier_build };

struct OfflineCase {
    const char* name;
    KeyStored key;
};

void PrintTo(const OfflineCase& c, std::ostream* os) { *os << c.name; }

class OfflineDesks : public ::testing::TestWithParam<OfflineCase> {};

// Desks A and B are set up from the same prepared file, without a portal, and each registers one
// competitor, both under number 1. Each gets a key of its own and syncs twice: each desk lists
// both registrations under the keys they were made with, as the portal does, and skips nothing.
TEST_P(OfflineDesks, TwoDesksSetUpBeforeTheirKeysNeverShareADeviceId) {
    const OfflineCase& c = GetParam();
    TestPortal portal;
    PortalModel model(portal);
    XdgHome homes[2];
    const std::string keys[2] = {"key-a", "key-b"};
    const std::string competitors[2] = {"C1", "C2"};
    const auto store_key = [&](HarnessProcess& desk, int d) {
        for (const auto& [k, v] : {std::pair{"portalBaseUrl", portal.base_url()}, std::pair{"apiKey", keys[d]}})
            ASSERT_EQ(error_of(desk, "set_device_config", Object{{"key", k}, {"value", v}}), "");
    };
    for (int d = 0; d < 2; ++d) {
        {
            HarnessProcess desk(homes[d]);
            ASSERT_EQ(error_of(desk, "init_db"), "");
            ASSERT_EQ(desk.finish(), 0);
        }
        Sql(homes[d]).exec(
            "INSERT INTO events(event_id, name) VALUES ('E1', 'Kevadkross');"
            "INSERT INTO courses(event_id, course_id, class_id, name, price_cents) VALUES ('E1', 'K1', 'C', 'Lühike', 0);"
            "INSERT INTO competition_groups(name, price_cents) VALUES ('M21', 1500);");
        HarnessProcess desk(homes[d]);
        if (c.key == KeyStored::before) store_key(desk, d);
        ASSERT_EQ(desk.call("desktop_create_registration", registration_request(competitors[d])).error_text(), "");
        if (c.key == KeyStored::after) store_key(desk, d);
        ASSERT_EQ(desk.finish(), 0);
        if (c.key == KeyStored::by_an_earlier_build) {
            Sql(homes[d]).exec("INSERT INTO device_config VALUES ('portalBaseUrl', '" + portal.base_url() +
                               "'), ('apiKey', '" + keys[d] + "');");
        }
    }
    for (int round = 0; round < 2; ++round) {
        for (int d = 0; d < 2; ++d) {
            HarnessProcess desk(homes[d]);
            ASSERT_EQ(error_of(desk, "desktop_force_sync"), "");
            ASSERT_EQ(desk.finish(), 0);
        }
    }

    const Rows both = {"C1 key-a 1", "C2 key-b 1"};
    EXPECT_EQ(model.registrations(), both);
    for (int d = 0; d < 2; ++d) {
        SCOPED_TRACE("desk " + keys[d]);
        EXPECT_EQ(desk_registrations(homes[d]), both);
        EXPECT_EQ(skipped_lines(homes[d]), 0u) << testing::read_file(homes[d].log_file());
        Sql sql(homes[d]);
        EXPECT_EQ(sql.one("SELECT json_extract(payload, '$.deviceId') FROM outbox"), keys[d]);
        EXPECT_EQ(sql.one("SELECT COUNT(*) FROM outbox WHERE status = 'pending'"), "0");
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, OfflineDesks,
                         ::testing::Values(OfflineCase{"KeysStoredBeforeTheRegistrations", KeyStored::before},
                                           OfflineCase{"KeysStoredAfterTheRegistrations", KeyStored::after},
                                           OfflineCase{"KeysWrittenByAnEarlierBuild", KeyStored::by_an_earlier_build}),
                         [](const auto& info) { return std::string(info.param.name); });

struct NumbersCase {
    const char* name;
    std::string device;    // of the pulled registration
    std::int64_t pulled;   // its number
};

void PrintTo(const NumbersCase& c, std::ostream* os) { *os << c.name; }

class PulledNumbers : public ::testing::TestWithParam<NumbersCase> {};

// A registration pulled with one of the largest numbers there are never leaves the desk short of
// numbers of its own: 1,000 registrations made while the portal is down succeed, and more after a
// restart, each with the next small number; every answer that brings the number says so once.
TEST_P(PulledNumbers, ThePortalsLargestNumbersLeaveTheDeskItsOwn) {
    const NumbersCase& c = GetParam();
    TestPortal portal;
    PortalModel model(portal);
    model.hold(pulled_registration("pulled-1", c.device, "X1", c.pulled));
    XdgHome home;
    constexpr int kFirstRun = 1000;
    constexpr int kAfterRestart = 10;
    int made = 0;
    for (const int count : {kFirstRun, kAfterRestart}) {
        SCOPED_TRACE(count == kFirstRun ? "first run" : "after a restart");
        HarnessProcess desk(home);
        if (made == 0) connect(desk, portal);
        model.set_down(true);
        for (const int last = made + count; made < last;) {
            const auto written =
                desk.call("desktop_create_registration", registration_request("R" + std::to_string(made)));
            ASSERT_EQ(written.error_text(), "") << "registration " << made;
            ++made;
        }
        // Joins or follows the writes' cycles, so all of them have ended once it answers.
        EXPECT_NE(error_of(desk, "desktop_force_sync"), "");
        model.set_down(false);
        ASSERT_EQ(error_of(desk, "desktop_force_sync"), "");
        ASSERT_EQ(desk.finish(), 0);
    }

    std::vector<std::int64_t> numbers;
    for (const auto& row : model.taken()) {
        ASSERT_TRUE(row.starts_with("registration_created ")) << row;
        numbers.push_back(std::stoll(row.substr(row.find(' ') + 1)));
    }
    std::vector<std::int64_t> expected(static_cast<std::size_t>(made));
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<std::int64_t>(i) + 1;
    EXPECT_EQ(numbers, expected);
    EXPECT_EQ(model.registrations().size(), static_cast<std::size_t>(made) + 1);
    Sql sql(home);
    EXPECT_EQ(sql.one("SELECT COUNT(*) FROM outbox WHERE status = 'pending'"), "0");
    EXPECT_EQ(sql.one("SELECT local_seq FROM registrations WHERE competitor_id = 'X1'"), std::to_string(c.pulled))
        << "stored as sent";
    EXPECT_EQ(sql.one("PRAGMA integrity_check"), "ok");
    std::size_t said = 0;
    for (const auto& line : testing::split_lines(testing::read_file(home.log_file()))) {
        if (line.ends_with("[WARN] Pulled registration numbers above 9007194959773695 are not used for numbering: "
                           "1 in this answer"))
            ++said;
    }
    EXPECT_EQ(said, model.answers());
}

constexpr std::int64_t kTop = 9007199254740991;  // 2^53 - 1

INSTANTIATE_TEST_SUITE_P(Numbers, PulledNumbers,
                         ::testing::Values(NumbersCase{"another desk's, the top", "other-desk", kTop},
                                           NumbersCase{"another desk's, one below", "other-desk", kTop - 1},
                                           NumbersCase{"another desk's, 1,000 below", "other-desk", kTop - 1000},
                                           NumbersCase{"this desk's own, the top", kKey, kTop},
                                           NumbersCase{"this desk's own, one below", kKey, kTop - 1},
                                           NumbersCase{"this desk's own, 1,000 below", kKey, kTop - 1000}),
                         [](const auto& info) {
                             const auto& c = info.param;
                             return std::string(c.device == kKey ? "OwnDevice" : "AnotherDesk") +
                                    (c.pulled == kTop ? "Top" : c.pulled == kTop - 1 ? "OneBelow" : "ThousandBelow");
                         });

}  // namespace
}  // namespace quillonda
