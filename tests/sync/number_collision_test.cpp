#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "database/registration.hpp"
#include "desk.hpp"
#include "json/value.hpp"
#include "support/portal.hpp"
#include "sync/cycle.hpp"

namespace quillonda {
namespace {

using testing::Desk;
using testing::PortalReply;
using testing::PortalRequest;
using testing::TestPortal;
using Rows = std::vector<std::string>;

constexpr const char* kCyclePath = "/api/sync/device-cycle";

// A portal that keeps every registration pushed to it (and any it held before) and answers each
// request by acknowledging what it carried, with a snapshot of E1 holding all of them.
class PortalModel {
public:
    explicit PortalModel(TestPortal& portal, std::vector<json::Value> held = {}) {
        for (auto& r : held) registrations_[*r.find("registrationId")->as_string()] = std::move(r);
        portal.set_responder(kCyclePath, [this](const PortalRequest& request) { return answer(request); });
        portal.set_reply("/api/sync/heartbeat", {200, "{}"});
    }

    std::vector<std::string> registration_ids() const {
        std::vector<std::string> ids;
        for (const auto& [id, r] : registrations_) ids.push_back(id);
        return ids;
    }

private:
    PortalReply answer(const PortalRequest& request) {
        auto body = json::parse_value(request.body);
        if (!body) return {400, body.error()};
        std::int64_t ack = 0;
        for (const auto& item : *body->find("pendingRegistrations")->as_array()) {
            ack = std::max(ack, std::get<std::int64_t>(item.find("localSeq")->data));
            if (*item.find("type") != json::Value("registration_created")) continue;
            const json::Value& payload = *item.find("payload");
            registrations_[*payload.find("registrationId")->as_string()] = payload;
        }
        json::Array registrations;
        for (const auto& [id, r] : registrations_) registrations.push_back(r);
        json::Object snapshot_data{
            {"event", json::Object{{"eventId", "E1"}, {"name", "Kevadkross"}}},
            {"competitors", json::Array{}},
            {"classes", json::Array{}},
            {"courses", json::Array{json::Object{{"eventId", "E1"}, {"courseId", "K1"}, {"classId", "C"},
                                                 {"name", "Lühike"}, {"priceCents", 0}}}},
            {"filters", json::Array{}},
            {"pricing", json::Array{}},
            {"registrations", std::move(registrations)},
        };
        json::Object answer{
            {"ackSeqInclusive", ack},
            {"acceptedCount", 0},
            {"rejected", json::Array{}},
            {"events", json::Array{json::Object{{"eventId", "E1"}, {"name", "Kevadkross"}}}},
            {"paymentGroups", json::Array{}},
            {"mapPreferences", json::Array{}},
            {"competitionGroups", json::Array{json::Object{{"name", "M21"}, {"priceCents", 1500}}}},
            {"competitorDelta", json::Object{{"currentVersion", 0}, {"latestRowVersion", 0}, {"nextSinceRowVersion", 0},
                                             {"nextAfterCompetitorId", ""}, {"hasMore", false},
                                             {"changes", json::Array{}}}},
            {"eventSnapshots", json::Array{json::Object{
                                   {"version", ++version_}, {"mode", "snapshot"}, {"data", std::move(snapshot_data)}}}},
            {"reservedCodes", json::Array{}},
        };
        return {200, json::to_json_text(json::Value(std::move(answer)))};
    }

    std::map<std::string, json::Value> registrations_;
    std::int64_t version_ = 0;
};

// A registration another install of this desk sent before, under the same key.
json::Value earlier_install_registration(const std::string& key) {
    return json::Object{{"registrationId", "old-install-1"}, {"deviceId", key}, {"eventId", "E1"},
                        {"competitorId", "C9"}, {"courseId", "K1"}, {"competitionGroupName", "M21"},
                        {"priceCents", 1500}, {"paidPriceCents", 1500}, {"paymentMethod", "cash"},
                        {"createdAtDevice", "2026-01-01T08:00:00Z"}, {"localSeq", 1}};
}

const char* kReference = R"sql(
INSERT INTO events(event_id, name) VALUES ('E1', 'Kevadkross');
INSERT INTO courses(event_id, course_id, class_id, name, price_cents) VALUES ('E1', 'K1', 'C', 'Lühike', 0);
INSERT INTO competition_groups(name, price_cents) VALUES ('M21', 1500);
)sql";

void set_up(const Desk& desk, const TestPortal& portal, const std::string& key) {
    auto conn = desk.connect();
    if (auto made = db::execute_batch(conn, kReference); !made) throw std::runtime_error(made.error());
    desk.config("portalBaseUrl", portal.base_url());
    desk.config("apiKey", key);
}

Result<void> register_competitor(const Desk& desk, const std::string& competitor) {
    auto conn = desk.connect();
    auto written = create_registration(conn, {.event_id = "E1", .competitor_id = competitor, .course_id = "K1",
                                              .competition_group_name = "M21", .paid_price_cents = 1500,
                                              .payment_method = "cash"});
    QUILLONDA_TRY(written);
    return {};
}

// "type seq competitor" of every item a request carries.
Rows items_of(const std::string& body) {
    auto request = json::parse_value(body);
    if (!request) return {"not JSON: " + request.error()};
    Rows out;
    for (const auto& item : *request->find("pendingRegistrations")->as_array()) {
        const json::Value& payload = *item.find("payload");
        out.push_back(*item.find("type")->as_string() + " " + json::to_json_text(*item.find("localSeq")) + " " +
                      *payload.find("competitorId")->as_string() + " payload " +
                      json::to_json_text(*payload.find("localSeq")));
    }
    return out;
}

std::size_t count_lines_with(const std::vector<std::string>& lines, std::string_view part) {
    return static_cast<std::size_t>(
        std::ranges::count_if(lines, [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

struct Case {
    const char* name;
    // C1 is registered while the portal holds the cycle's request (its report unsent), or before.
    bool registered_while_held;
    Rows registrations;  // "seq competitor" after the cycle
    Rows next_request;
    std::size_t warnings;  // over this cycle and the next, which brings the same snapshot again
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class NumberCollision : public ::testing::TestWithParam<Case> {};

// A reinstalled desk under its old key: the portal holds the earlier install's registration with
// this desk's device id and number 1, and the desk's own first registration also takes number 1.
TEST_P(NumberCollision, TheCycleEndsOnlineAndNothingOfTheDeskIsLost) {
    const Case& c = GetParam();
    const std::string key = "desk-key";
    Desk desk;
    TestPortal portal;
    PortalModel model(portal, {earlier_install_registration(key)});
    set_up(desk, portal, key);

    Result<void> written;
    Result<void> cycled;
    if (c.registered_while_held) {
        portal.hold(kCyclePath);
        std::thread cycle([&] { cycled = run_sync_cycle(desk.app); });
        if (!portal.wait_until_held()) {
            portal.stop();
            cycle.join();
            FAIL() << "the cycle's request never reached the portal";
        }
        written = register_competitor(desk, "C1");
        portal.release();
        cycle.join();
    } else {
        written = register_competitor(desk, "C1");
        cycled = run_sync_cycle(desk.app);
    }
    ASSERT_TRUE(written) << written.error();
    ASSERT_TRUE(cycled) << cycled.error();
    EXPECT_EQ(desk.status_words().back(), "online");
    EXPECT_EQ(desk.column("SELECT local_seq || ' ' || competitor_id FROM registrations ORDER BY local_seq"),
              c.registrations);

    ASSERT_TRUE(run_sync_cycle(desk.app));
    EXPECT_EQ(desk.status_words().back(), "online");
    const auto requests = portal.requests_to(kCyclePath);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(items_of(requests.back().body), c.next_request);
    EXPECT_EQ(desk.scalar("PRAGMA integrity_check"), "ok");
    const auto log = desk.log();
    EXPECT_EQ(count_lines_with(log, "[WARN] Pulled registration old-install-1 skipped: registration "), c.warnings)
        << desk.log_text();
    EXPECT_EQ(count_lines_with(log, " holds number 1 of device ***"), c.warnings);
    EXPECT_EQ(desk.log_text().find(key), std::string::npos) << "the key stays out of the log";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NumberCollision,
    ::testing::Values(
        // Its report has not left the desk: it moves above the mark, its report with it, and goes
        // out with the next request; the earlier install's registration is stored.
        Case{"an unsent registration of this desk moves to the next number", true, {"1 C9", "2 C1"},
             {"registration_created 2 C1 payload 2"}, 0},
        // The portal may hold it under that number: it stays, the pulled one is skipped and logged once.
        Case{"a sent registration of this desk keeps its number", false, {"1 C1"}, {}, 1}),
    [](const auto& info) {
        return std::string(info.param.registered_while_held ? "UnsentOwnRegistration" : "SentOwnRegistration");
    });

// An earlier install's registration under this desk's key with the largest number there is: it
// is stored, the desk's next numbers stay small, and each answer that brings it says so once.
TEST(PulledNumbers, ANumberAboveTheCeilingLeavesTheNextNumbersSmall) {
    const std::string key = "desk-key";
    json::Value huge = earlier_install_registration(key);
    (*huge.as_object())["localSeq"] = json::Value(std::int64_t{9223372036854775807});
    Desk desk;
    TestPortal portal;
    PortalModel model(portal, {huge});
    set_up(desk, portal, key);

    for (const char* competitor : {"C1", "C2"}) {
        ASSERT_TRUE(register_competitor(desk, competitor));
        ASSERT_TRUE(run_sync_cycle(desk.app));
        EXPECT_EQ(desk.status_words().back(), "online");
    }
    EXPECT_EQ(desk.column("SELECT local_seq || ' ' || competitor_id FROM registrations ORDER BY local_seq"),
              (Rows{"1 C1", "2 C2", "9223372036854775807 C9"}));
    EXPECT_EQ(count_lines_with(desk.log(), "[WARN] Pulled registration numbers above 9007194959773695 are not used "
                                           "for numbering: 1 in this answer"),
              2u);
}

// Two desks given one key register over many cycles, their numbers colliding under the one device
// id, and a third desk pulls both. Every cycle ends online, every registration reaches the portal,
// each desk keeps all of its own, and a collision is logged once, not with every snapshot.
TEST(NumberCollisionScenario, TwoDesksSharingAKeyAndAThirdPullingBoth) {
    TestPortal portal;
    PortalModel model(portal);
    Desk a, b, c;
    set_up(a, portal, "shared-key");
    set_up(b, portal, "shared-key");
    set_up(c, portal, "third-key");
    const auto cycle_online = [](Desk& desk) {
        auto result = run_sync_cycle(desk.app);
        EXPECT_TRUE(result) << result.error();
        EXPECT_EQ(desk.status_words().back(), "online");
    };

    constexpr int kRounds = 5;
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(register_competitor(a, "A" + std::to_string(round)));
        cycle_online(a);
        ASSERT_TRUE(register_competitor(b, "B" + std::to_string(round)));
        cycle_online(b);
        cycle_online(c);
    }
    // Each desk sees the last registrations once, then the same snapshot again: nothing new to log.
    for (Desk* desk : {&a, &b, &c}) cycle_online(*desk);
    const auto warnings = count_lines_with(a.log(), "[WARN] Pulled registration ");
    EXPECT_GT(warnings, 0u) << "the two desks' numbers never met";
    for (Desk* desk : {&a, &b, &c}) cycle_online(*desk);
    EXPECT_EQ(count_lines_with(a.log(), "[WARN] Pulled registration "), warnings) << a.log_text();

    EXPECT_EQ(model.registration_ids().size(), 2u * kRounds);
    for (const auto& [desk, prefix] : {std::pair{&a, "A"}, std::pair{&b, "B"}}) {
        Rows own;
        for (int round = 1; round <= kRounds; ++round) own.push_back(prefix + std::to_string(round));
        EXPECT_EQ(desk->column(std::string("SELECT competitor_id FROM registrations WHERE competitor_id LIKE '") +
                               prefix + "%' ORDER BY competitor_id"),
                  own);
        EXPECT_EQ(desk->scalar("SELECT COUNT(*) FROM outbox WHERE status = 'pending'"), "0");
    }
    for (Desk* desk : {&a, &b, &c}) EXPECT_EQ(desk->scalar("PRAGMA integrity_check"), "ok");
}

// A pending report whose payload a damaged file holds can never be sent: it fails alone, with a
// line in the log, and the cycle carries the others and ends online, as does the next one.
TEST(UnreadablePayload, FailsAloneAndTheSyncGoesOn) {
    Desk desk;
    TestPortal portal;
    PortalModel model(portal);
    set_up(desk, portal, "desk-key");
    ASSERT_TRUE(register_competitor(desk, "C1"));
    desk.pending(2, "registration_created", R"({"registrationId":)", "2026-01-01T00:00:00Z");
    ASSERT_TRUE(register_competitor(desk, "C2"));

    for (int cycle = 0; cycle < 2; ++cycle) {
        const auto cycled = run_sync_cycle(desk.app);
        ASSERT_TRUE(cycled) << cycled.error();
        EXPECT_EQ(desk.status_words().back(), "online");
    }
    const auto requests = portal.requests_to(kCyclePath);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(items_of(requests.front().body),
              (Rows{"registration_created 1 C1 payload 1", "registration_created 3 C2 payload 3"}));
    EXPECT_EQ(items_of(requests.back().body), Rows{});
    EXPECT_EQ(desk.column("SELECT local_seq || ' ' || status FROM outbox ORDER BY local_seq"),
              (Rows{"1 synced", "2 failed", "3 synced"}));
    EXPECT_EQ(count_lines_with(desk.log(), "[WARN] Outbox item 2 (registration_created) marked failed: its payload "
                                           "is not JSON: "),
              1u)
        << desk.log_text();
}

}  // namespace
}  // namespace quillonda
