#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/harness_driver.hpp"
#include "json/value.hpp"
#include "support/portal.hpp"

namespace quillonda {
namespace {

using namespace std::chrono_literals;
using json::Object;
using json::Value;
using testing::HarnessLine;
using testing::HarnessProcess;
using testing::TestPortal;
using testing::XdgHome;

// The portal lists one event and one competition group and acknowledges everything up to
// sequence number 1.
const std::string kAnswer =
    R"({"ackSeqInclusive":1,"acceptedCount":1,"rejected":[],)"
    R"("events":[{"eventId":"ev1","name":"Spring Cup","startDate":"2026-05-09"}],"paymentGroups":[],)"
    R"("mapPreferences":[],"competitionGroups":[{"name":"Open","gender":null,"minYear":null,"maxYear":null,"priceCents":1500}],)"
    R"("competitorDelta":{"currentVersion":3,"latestRowVersion":3,"nextSinceRowVersion":3,"nextAfterCompetitorId":"",)"
    R"("hasMore":false,"changes":[{"rowVersion":3,"competitorId":"p1","changeType":"upsert","competitor":)"
    R"({"competitorId":"p1","kavNumber":"1001","firstName":"Mari","lastName":"Tamm"},"changedAt":"2026-05-01T10:00:00Z"}]},)"
    R"("eventSnapshots":[],"reservedCodes":[]})";

bool is_status(const HarnessLine& line, std::string_view word, std::int64_t pending) {
    const Value* event = line.value.find("event");
    if (event == nullptr || *event != Value("desktop://sync-status")) return false;
    const Value* payload = line.value.find("payload");
    return *payload->find("status") == Value(word) && *payload->find("pendingRegistrations") == Value(pending);
}

TEST(SyncPush, ARegistrationReachesThePortalAndTheDeskShowsOnline) {
    TestPortal portal;
    portal.set_reply("/api/sync/device-cycle", {200, kAnswer});
    portal.set_reply("/api/sync/heartbeat", {200, "{}"});
    XdgHome home;
    HarnessProcess desk(home);

    // The start-up cycle finds no settings and sends nothing.
    desk.wait_for(1, [](const HarnessLine& l) { return is_status(l, "offline", 0); });
    EXPECT_TRUE(portal.requests().empty());

    const std::string key = "e2e-device-key";
    for (const auto& [k, v] : {std::pair{"portalBaseUrl", portal.base_url()}, std::pair{"apiKey", key}}) {
        EXPECT_EQ(desk.call("set_device_config", Object{{"key", k}, {"value", v}}).error_text(), "");
    }
    // Brings the event, group and competitor the registration needs.
    EXPECT_EQ(desk.call("desktop_force_sync").error_text(), "");
    ASSERT_EQ(portal.requests_to("/api/sync/device-cycle").size(), 1u);

    auto created = desk.call("desktop_create_registration",
                             Object{{"request", Object{{"eventId", "ev1"},
                                                       {"competitorId", "p1"},
                                                       {"courseId", "c1"},
                                                       {"competitionGroupName", "Open"},
                                                       {"paidPriceCents", 1500},
                                                       {"paymentMethod", "cash"}}}});
    ASSERT_EQ(created.error_text(), "");

    // The write publishes one pending row; its background cycle pushes it and the portal's
    // acknowledgement brings the desk online with nothing pending (the forced cycle was the first).
    ASSERT_EQ(desk.wait_for(2, [](const HarnessLine& l) { return is_status(l, "online", 0); }).size(), 2u);
    std::vector<std::string> words;
    for (const auto& payload : desk.status_events()) {
        words.push_back(*payload.find("status")->as_string() + "/" +
                        std::to_string(std::get<std::int64_t>(payload.find("pendingRegistrations")->data)));
    }
    EXPECT_EQ(words, (std::vector<std::string>{"syncing/0", "offline/0", "syncing/0", "online/0", "online/1",
                                               "syncing/1", "online/0"}))
        << "the write's status carries the stored word";

    const auto cycles = portal.requests_to("/api/sync/device-cycle");
    ASSERT_EQ(cycles.size(), 2u);
    const std::string& push = cycles[1].body;
    EXPECT_TRUE(push.starts_with(R"({"sinceCompetitorVersion":3,"eventVersions":{},"pendingRegistrations":[{"localSeq":1,"type":"registration_created","payload":{)"))
        << push;
    EXPECT_NE(push.find(R"("deviceId":"e2e-device-key")"), std::string::npos) << push;
    // The heartbeat follows the publication.
    for (int i = 0; i < 200 && portal.requests_to("/api/sync/heartbeat").size() < 2; ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(portal.requests_to("/api/sync/heartbeat").size(), 2u);
    for (const auto& request : portal.requests()) EXPECT_EQ(request.header("x-device-key"), key);

    ASSERT_EQ(desk.finish(), 0);
    const std::string log = testing::read_file(home.log_file());
    EXPECT_NE(log.find("Sync cycle completed: events=1, event_snapshots=0, rejected=0"), std::string::npos) << log;
    EXPECT_EQ(log.find(key), std::string::npos) << "the key stays out of the log";
}

// The answer with the portal's reference data, acknowledging up to `ack`, with a snapshot of ev1
// holding `registrations` (a JSON list) when given.
std::string reference_answer(int ack, const std::string& registrations = "") {
    std::string answer = kAnswer;
    answer.replace(answer.find(R"("ackSeqInclusive":1)"), 19, R"("ackSeqInclusive":)" + std::to_string(ack));
    if (!registrations.empty()) {
        answer.replace(answer.find(R"("eventSnapshots":[])"), 19,
                       R"("eventSnapshots":[{"version":1,"mode":"snapshot","data":{"event":{"eventId":"ev1",)"
                       R"("name":"Spring Cup","startDate":"2026-05-09"},"competitors":[],"classes":[],"courses":[],)"
                       R"("filters":[],"pricing":[],"registrations":)" + registrations + "}}]");
    }
    return answer;
}

// "type seq course" of each item a device-cycle request carries.
std::vector<std::string> items_of(const std::string& body) {
    std::vector<std::string> out;
    auto request = json::parse_value(body);
    if (!request) return {"not JSON: " + request.error()};
    for (const auto& item : *request->find("pendingRegistrations")->as_array()) {
        const Value* course = item.find("payload")->find("courseId");
        out.push_back(*item.find("type")->as_string() + " " + json::to_json_text(*item.find("localSeq")) +
                      (course ? " " + *course->as_string() : ""));
    }
    return out;
}

bool carries_items(const testing::PortalRequest& request) {
    return request.body.find(R"("pendingRegistrations":[{)") != std::string::npos;
}

// The operator corrects the course a moment after registering, while the portal still holds its
// answer to the registration's own cycle. That answer acknowledges the first registration and
// still lists it; the desk withdraws it in the next request and keeps only the corrected one.
TEST(SyncPush, ACourseCorrectedWhileThePortalHoldsItsAnswer) {
    const std::string cycle = "/api/sync/device-cycle";
    TestPortal portal;
    portal.set_reply(cycle, {200, reference_answer(0)});
    portal.set_reply("/api/sync/heartbeat", {200, "{}"});
    XdgHome home;
    HarnessProcess desk(home);
    desk.wait_for(1, [](const HarnessLine& l) { return is_status(l, "offline", 0); });
    for (const auto& [k, v] : {std::pair{"portalBaseUrl", portal.base_url()}, std::pair{"apiKey", std::string("k")}})
        ASSERT_EQ(desk.call("set_device_config", Object{{"key", k}, {"value", v}}).error_text(), "");
    ASSERT_EQ(desk.call("desktop_force_sync").error_text(), "");

    auto registration = [](const char* course) {
        return Object{{"request", Object{{"eventId", "ev1"}, {"competitorId", "p1"}, {"courseId", course},
                                         {"competitionGroupName", "Open"}, {"paidPriceCents", 1500},
                                         {"paymentMethod", "cash"}}}};
    };
    portal.hold(cycle, carries_items);
    ASSERT_EQ(desk.call("desktop_create_registration", registration("c1")).error_text(), "");
    const auto first = portal.wait_until_held();
    ASSERT_TRUE(first) << "the registration's cycle never reached the portal";
    EXPECT_EQ(items_of(first->body), std::vector<std::string>{"registration_created 1 c1"});

    ASSERT_EQ(desk.call("desktop_create_registration", registration("c2")).error_text(), "");
    const std::string first_payload =
        json::to_json_text(*json::parse_value(first->body)->find("pendingRegistrations")->as_array()->front().find("payload"));
    portal.set_reply(cycle, {200, reference_answer(1, "[" + first_payload + "]")});
    portal.hold(cycle, carries_items);  // the next one, once this is answered
    portal.release();

    const auto next = portal.wait_until_held();
    ASSERT_TRUE(next) << "no request followed the held answer";
    EXPECT_EQ(items_of(next->body), (std::vector<std::string>{"registration_cleared 2", "registration_created 3 c2"}));
    portal.set_reply(cycle, {200, reference_answer(3)});
    portal.release();
    // The forced cycle was the first to leave nothing pending.
    ASSERT_EQ(desk.wait_for(2, [](const HarnessLine& l) { return is_status(l, "online", 0); }).size(), 2u);

    auto all = desk.call("desktop_get_all_registrations", Object{{"eventId", "ev1"}});
    ASSERT_EQ(all.error_text(), "");
    std::vector<std::string> courses;
    for (const auto& row : *all.ok()->as_array()) courses.push_back(*row.find("courseId")->as_string());
    EXPECT_EQ(courses, std::vector<std::string>{"c2"});
    // Every cycle after the settings applied its answer: the start-up cycle's is the one failure.
    std::vector<std::string> failures;
    for (const auto& payload : desk.status_events()) {
        if (*payload.find("status") == Value("offline")) failures.push_back(*payload.find("lastError")->as_string());
    }
    EXPECT_EQ(failures, std::vector<std::string>{"Missing portalBaseUrl or apiKey in local device config."});
    ASSERT_EQ(desk.finish(), 0);
}

// The reference data with a register of `count` competitors k0, k1, ..., acknowledging up to `ack`.
std::string register_answer(int count, int ack) {
    std::string changes;
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        changes += std::string(i ? "," : "") + R"({"rowVersion":3,"competitorId":"k)" + n +
                   R"(","changeType":"upsert","competitor":{"competitorId":"k)" + n + R"(","kavNumber":"9)" + n +
                   R"(","firstName":"First","lastName":"Last)" + n + R"("},"changedAt":"2026-05-01T10:00:00Z"})";
    }
    std::string answer = reference_answer(ack);
    const auto from = answer.find(R"("changes":[)") + 11;
    answer.replace(from, answer.find(R"(]},"eventSnapshots")", from) - from, changes);
    return answer;
}

// Threads of a process, as the kernel lists them.
std::size_t threads_of(pid_t pid) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        ++count;
    }
    return count;
}

// 50 writes while the portal holds the answer to the running cycle: every write's cycle and a
// forced sync join the one cycle that waits behind it, so no thread waits per write, and once the
// portal answers that one cycle carries every registration and the forced sync is answered.
TEST(SyncBacklog, ABurstOfWritesAgainstAStalledPortalKeepsOneCycleWaiting) {
    constexpr int kWrites = 50;
    const std::string cycle = "/api/sync/device-cycle";
    TestPortal portal;
    portal.set_reply(cycle, {200, register_answer(kWrites, 1000)});
    portal.set_reply("/api/sync/heartbeat", {200, "{}"});
    XdgHome home;
    {
        HarnessProcess first(home);
        for (const auto& [k, v] : {std::pair{"portalBaseUrl", portal.base_url()}, std::pair{"apiKey", std::string("k")}})
            ASSERT_EQ(first.call("set_device_config", Object{{"key", k}, {"value", v}}).error_text(), "");
        ASSERT_EQ(first.call("desktop_force_sync").error_text(), "");  // brings the register
        ASSERT_EQ(first.finish(), 0);
    }

    portal.hold(cycle);  // the next desk's start-up cycle
    HarnessProcess desk(home);
    ASSERT_TRUE(portal.wait_until_held()) << desk.stderr_text();
    // The first read and the first write start the two workers the commands run on in turn, one
    // thread each for good.
    ASSERT_EQ(desk.call("desktop_get_sync_status").error_text(), "");
    ASSERT_EQ(desk.call("set_device_config", Object{{"key", "textScale"}, {"value", "1.0"}}).error_text(), "");
    const std::size_t before_requests = portal.requests_to(cycle).size();
    const std::size_t before_threads = threads_of(desk.pid());

    // The forced sync comes once half of the writes have been answered, so their cycles have been
    // asked for before it.
    auto burst = [&](int from, int to) {
        std::vector<std::int64_t> ids;
        for (int i = from; i < to; ++i) {
            ids.push_back(desk.send("desktop_create_registration",
                                    Object{{"request", Object{{"eventId", "ev1"},
                                                              {"competitorId", "k" + std::to_string(i)},
                                                              {"courseId", "c1"},
                                                              {"competitionGroupName", "Open"},
                                                              {"paidPriceCents", 1500},
                                                              {"paymentMethod", "cash"}}}}));
        }
        for (const auto id : ids) {
            const auto answer = desk.wait_answer(Value(id));
            ASSERT_TRUE(answer && answer->ok()) << (answer ? answer->text : "no answer");
        }
    };
    ASSERT_NO_FATAL_FAILURE(burst(0, kWrites / 2));
    const std::int64_t forced = desk.send("desktop_force_sync");
    ASSERT_NO_FATAL_FAILURE(burst(kWrites / 2, kWrites));

    // Once the writes' own tasks have ended, the desk keeps two threads more than before: the one
    // cycle that waits and the forced sync waiting for it.
    std::size_t extra = threads_of(desk.pid()) - before_threads;
    for (int i = 0; i < 500 && extra > 2; ++i) {
        std::this_thread::sleep_for(10ms);
        extra = threads_of(desk.pid()) - before_threads;
    }
    EXPECT_LE(extra, 2u) << "threads beyond the running cycle's";
    EXPECT_EQ(portal.requests_to(cycle).size(), before_requests) << "nothing more reached the portal yet";
    EXPECT_FALSE(desk.wait_answer(Value(forced), 0ms)) << "the forced sync waits for the running cycle";

    // From here on the portal answers, each answer after a short delay as over a slow link.
    portal.set_reply(cycle, {200, register_answer(kWrites, 1000), 50ms});
    const auto released = std::chrono::steady_clock::now();
    portal.release();
    const auto answer = desk.wait_answer(Value(forced));
    const auto took = std::chrono::steady_clock::now() - released;
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->text, R"({"id":)" + std::to_string(forced) + R"(,"ok":null})");
    std::printf("forced sync answered %.1f ms after the portal answered again\n",
                std::chrono::duration<double, std::milli>(took).count());

    // The held cycle and then one cycle that carried every registration.
    const auto requests = portal.requests_to(cycle);
    ASSERT_EQ(requests.size(), before_requests + 1);
    const auto body = json::parse_value(requests.back().body);
    ASSERT_TRUE(body) << body.error();
    std::set<std::string> carried;
    for (const auto& item : *body->find("pendingRegistrations")->as_array())
        carried.insert(*item.find("payload")->find("competitorId")->as_string());
    EXPECT_EQ(carried.size(), static_cast<std::size_t>(kWrites));

    // The forced sync was answered once that cycle had ended, with nothing left pending.
    std::vector<std::string> before_answer;
    for (const auto& line : desk.lines()) {
        if (line.text == answer->text) break;
        if (!line.is_event()) continue;
        const Value* payload = line.value.find("payload");
        before_answer.push_back(*payload->find("status")->as_string() + "/" +
                                json::to_json_text(*payload->find("pendingRegistrations")));
    }
    ASSERT_FALSE(before_answer.empty());
    EXPECT_EQ(before_answer.back(), "online/0");
    EXPECT_EQ(std::count_if(before_answer.begin(), before_answer.end(),
                            [](const std::string& e) { return e.starts_with("syncing/"); }),
              2)
        << "the held cycle and the one that carried the burst";
    ASSERT_EQ(desk.finish(), 0);
}

// The loop runs for the life of the process: closing the input ends the desk at once, whole
// lines only, even while the loop's cycle waits on a portal that does not answer.
TEST(SyncPush, TheDeskExitsAtOnceWhileItsLoopWaitsOnThePortal) {
    TestPortal portal;
    portal.set_reply("/api/sync/device-cycle", {200, kAnswer, 120s});
    XdgHome home;
    {
        HarnessProcess first(home);
        for (const auto& [k, v] : {std::pair{"portalBaseUrl", portal.base_url()}, std::pair{"apiKey", std::string("k")}})
            ASSERT_EQ(first.call("set_device_config", Object{{"key", k}, {"value", v}}).error_text(), "");
        ASSERT_EQ(first.finish(), 0);
    }

    // The first desk's start-up cycle may have run after the settings were stored.
    const std::size_t before = portal.requests_to("/api/sync/device-cycle").size();
    HarnessProcess desk(home);
    for (int i = 0; i < 1000 && portal.requests_to("/api/sync/device-cycle").size() == before; ++i)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(portal.requests_to("/api/sync/device-cycle").size(), before + 1) << "the start-up cycle reaches the portal";
    EXPECT_EQ(desk.call("desktop_get_sync_status").error_text(), "");

    const auto closing = std::chrono::steady_clock::now();
    ASSERT_EQ(desk.finish(10s), 0) << desk.stderr_text();
    EXPECT_LT(std::chrono::steady_clock::now() - closing, 10s);
    const auto lines = desk.lines();
    for (const auto& line : lines) EXPECT_FALSE(line.value.is_null()) << "cut or malformed line: " << line.text;
    const auto events = desk.status_events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(*events.back().find("status"), Value("syncing")) << "the cycle was still waiting";
}

}  // namespace
}  // namespace quillonda
