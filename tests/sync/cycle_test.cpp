/*
 * Runs run_sync_cycle against a TestPortal and a Desk store, then checks every place the outcome
 * lands. The parameterised table sets, for each Case, how the portal is reached, what it answers,
 * the key and the options. It then compares the cycle's result, the requests the portal received,
 * the sync_meta, outbox, events and selection rows, the statuses published to the page, and the
 * log lines, after filling the url, masked request and error into the expected texts. The separate
 * tests cover a competitor refresh, cycles that wait for the sync lock, cycles that throw, a store
 * that refuses writes, the key spelled in any JSON escape, and caps on the size of long error
 * texts.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <ostream>
#include <thread>
#include <string>
#include <vector>

#include "desk.hpp"
#include "support/portal.hpp"
#include "sync/cycle.hpp"

namespace quillonda {
namespace {

using testing::Desk;
using testing::PortalReply;
using testing::TestPortal;

// The device key. The first pending row also carries it as deviceId, so it appears in the request
// body and must be replaced by "***" in every copy except the request itself.
constexpr const char* kKey = "desk-key-1";
constexpr const char* kCyclePath = "/api/sync/device-cycle";
// Sent after a cycle that got an answer (success or failure); the cases without a portal answer
// expect no request here.
constexpr const char* kHeartbeatPath = "/api/sync/heartbeat";

// Two pending rows; the first carries the key as its device id, stored with unsorted keys.
void add_pending_rows(const Desk& desk) {
    // kRequest lists this payload's keys alphabetically, so the exact body comparison fails unless
    // the cycle sorts payload keys before sending.
    desk.pending(1, "registration_created", R"({"registrationId":"r-1","deviceId":"desk-key-1","eventId":"OLD"})",
                 "2026-12-16T08:00:00Z");
    // The fractional second must reach the request exactly as stored, with no reformatting of
    // createdAt.
    desk.pending(2, "registration_cleared", R"({"eventId":"OLD","competitorId":"c-2","localSeq":2})",
                 "2026-12-16T08:00:01.5Z");
}

// The exact body each case expects at the cycle path: cursor 0 and no event versions on a fresh
// desk, then both outbox rows in localSeq order, each marked "pending".
const std::string kRequest =
    R"({"sinceCompetitorVersion":0,"eventVersions":{},"pendingRegistrations":[)"
    R"({"localSeq":1,"type":"registration_created","payload":{"deviceId":"desk-key-1","eventId":"OLD","registrationId":"r-1"},"createdAt":"2026-12-16T08:00:00Z","status":"pending"},)"
    R"({"localSeq":2,"type":"registration_cleared","payload":{"competitorId":"c-2","eventId":"OLD","localSeq":2},"createdAt":"2026-12-16T08:00:01.5Z","status":"pending"}]})";

// Builds a complete portal answer that acknowledges both pending rows (ackSeqInclusive 2) and
// moves the competitor cursor to 7 with no changes. Only the events, the rejections and the event
// snapshots vary between callers.
std::string portal_answer(std::string_view events, std::string_view rejected = "[]",
                          std::string_view snapshots = "[]") {
    return std::string(R"({"ackSeqInclusive":2,"acceptedCount":1,"rejected":)") + std::string(rejected) +
           R"(,"events":)" + std::string(events) +
           R"(,"paymentGroups":[],"mapPreferences":[],"competitionGroups":[],)"
           R"("competitorDelta":{"currentVersion":7,"latestRowVersion":7,"nextSinceRowVersion":7,"nextAfterCompetitorId":"","hasMore":false,"changes":[]},)"
           R"("eventSnapshots":)" + std::string(snapshots) + R"(,"reservedCodes":[]})";
}

// One event; when an answer carries it, the cases expect the events table to hold only E1
// afterwards, which drops OLD.
const std::string kEventE1 = R"([{"eventId":"E1","name":"Spring Cup","startDate":"2026-05-01"}])";

// Expected heartbeat body, keys in alphabetical order. last_error is put between quotes with no
// JSON escaping, so it suits only texts that need none; a "{error}" placeholder is filled in later
// by the test's fill.
std::string heartbeat(std::string_view event_id, std::string_view status, std::optional<std::string_view> last_error) {
    std::string error = last_error ? "\"" + std::string(*last_error) + "\"" : "null";
    return R"({"appVersion":"0.1.0","eventId":")" + std::string(event_id) + R"(","metadata":{"lastError":)" + error +
           R"(,"source":"device-cycle"},"platform":"windows","status":")" + std::string(status) + "\"}";
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Empty for success, so results can be compared as plain strings.
std::string error_of(const Result<void>& result) { return result ? "" : result.error(); }

bool matches(const std::string& actual, const std::string& expected) {
    if (!expected.empty() && expected.back() == '*') return actual.starts_with(expected.substr(0, expected.size() - 1));
    return actual == expected;
}

// none leaves portalBaseUrl unset; refused points at a local port that refuses connections; live
// uses the TestPortal.
enum class Reach { none, refused, live };

// One row of the failure table. The defaults describe a cycle that fails before any answer is
// applied: desk offline, both outbox rows still pending, and OLD still the only event and the
// selection.
struct Case {
    std::string name;
    Reach reach = Reach::live;
    std::string api_key = kKey;
    PortalReply cycle_reply;
    int heartbeat_status = 200;
    CycleOptions options;
    // Expected; "{url}", "{masked_request}" and "{error}" (the cycle's result) are filled in, and
    // a trailing "*" matches any rest.
    std::string result;  // empty: success
    // Also what the page's last status carries as lastError.
    std::string message;  // recorded lastError when it differs from the result
    std::string worker_status = "offline";
    // Expected last_sync_error_detail and lastErrorDetail after fill; nullopt means NULL in the
    // store and null on the page.
    std::optional<std::string> detail;
    // Every request path the portal received, in order.
    std::vector<std::string> paths;
    // Expected heartbeat body after fill. It is compared against every non-cycle request, and an
    // unset value stands for an empty body.
    std::optional<std::string> heartbeat;
    // One pattern per log line. The count must match exactly, and each line is compared with
    // matches after fill.
    std::vector<std::string> log;
    // Outbox statuses in local_seq order; the count of "pending" entries is also the
    // pendingRegistrations the final status must show.
    std::vector<std::string> outbox = {"pending", "pending"};
    std::vector<std::string> events = {"OLD"};
    // The selectedEventId left in device_config. The rows whose answer replaces the events expect
    // it cleared to "".
    std::string selected_after = "OLD";
};

// Gives gtest the case's name in failure output instead of a byte dump of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SyncCycle : public ::testing::TestWithParam<Case> {};

// Each case starts from a desk with event OLD selected and two pending rows. It runs one cycle,
// then checks what the portal received, what the store holds, what the page saw and what the log
// shows.
TEST_P(SyncCycle, ExchangesRecordsPublishesAndReports) {
    const Case& c = GetParam();
    Desk desk;
    TestPortal portal;
    portal.set_reply(kCyclePath, c.cycle_reply);
    portal.set_reply(kHeartbeatPath, {c.heartbeat_status, "{}"});

    desk.sql("INSERT INTO events(event_id, name, start_date) VALUES ('OLD', 'Old Cup', NULL)");
    desk.config("selectedEventId", "OLD");
    add_pending_rows(desk);
    std::string base;
    // The live and refused bases; for none the base stays empty, so the expected url is only the
    // path.
    if (c.reach == Reach::live) base = portal.base_url();
    if (c.reach == Reach::refused) base = "http://127.0.0.1:" + std::to_string(testing::refused_port());
    // A trailing slash is added on purpose: the expected url is base plus path, so the cycle must
    // join them without a double slash.
    if (c.reach != Reach::none) desk.config("portalBaseUrl", base + "/");
    desk.config("apiKey", c.api_key);

    // The cycle is timed so that a stalled portal, such as the 20-second reply in
    // StalledPortalTimesOut, shows up as a failure here instead of a hung test.
    const auto started = std::chrono::steady_clock::now();
    auto result = run_sync_cycle(desk.app, c.options);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, std::chrono::seconds(5)) << "a stalled portal must not hold the sync lock for long";
    const std::string error = result ? "" : result.error();

    const std::string url = base + kCyclePath;
    std::string masked_request = kRequest;
    // Logs and the stored detail must quote this masked form, while the portal itself receives the
    // unmasked kRequest.
    replace_all(masked_request, kKey, "***");
    // Expands the placeholders in an expected text: {url}, {masked_request} and {error}, the
    // cycle's own error message.
    auto fill = [&](std::string text) {
        replace_all(text, "{url}", url);
        replace_all(text, "{masked_request}", masked_request);
        replace_all(text, "{error}", error);
        return text;
    };

    // An empty expected result means the cycle must succeed, and its error is printed if it did
    // not.
    if (c.result.empty()) {
        ASSERT_TRUE(result.has_value()) << result.error();
    } else {
        EXPECT_TRUE(matches(error, fill(c.result))) << error;
    }

    // What the portal received.
    std::vector<std::string> paths;
    // Every request, cycle or heartbeat, is a JSON POST carrying the configured key in
    // x-device-key.
    for (const auto& r : portal.requests()) {
        paths.push_back(r.path);
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.header("content-type"), "application/json");
        EXPECT_EQ(r.header("x-device-key"), c.api_key);
        if (r.path == kCyclePath) {
            EXPECT_EQ(r.body, kRequest);  // the key unmasked
        } else {
            EXPECT_EQ(r.body, fill(c.heartbeat.value_or("")));
        }
    }
    EXPECT_EQ(paths, c.paths);

    // What the store holds.
    const std::string message = c.message.empty() ? error : c.message;
    EXPECT_EQ(desk.scalar("SELECT worker_status FROM sync_meta"), c.worker_status);
    // NULL after a success; otherwise the case's message, or the cycle's error when the case gives
    // none.
    EXPECT_EQ(desk.scalar("SELECT IFNULL(last_sync_error, 'NULL') FROM sync_meta"), c.result.empty() ? "NULL" : message);
    const std::string stored_detail = desk.scalar("SELECT IFNULL(last_sync_error_detail, 'NULL') FROM sync_meta");
    EXPECT_EQ(stored_detail, c.detail ? fill(*c.detail) : "NULL");
    EXPECT_EQ(desk.column("SELECT status FROM outbox ORDER BY local_seq"), c.outbox);
    EXPECT_EQ(desk.column("SELECT event_id FROM events ORDER BY event_id"), c.events);
    EXPECT_EQ(desk.scalar("SELECT config_value FROM device_config WHERE config_key = 'selectedEventId'"), c.selected_after);

    // What the page saw: the stored status as "syncing", then the status the store returned.
    EXPECT_EQ(desk.status_words(), (std::vector<std::string>{"syncing", c.worker_status}));
    // Exactly two publications: "syncing" at the start, showing both rows pending and no error,
    // and then the final status.
    const auto statuses = desk.statuses();
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(*statuses[0].find("pendingRegistrations"), json::Value(2));
    EXPECT_TRUE(statuses[0].find("lastError")->is_null());
    const auto& last = statuses[1];
    EXPECT_EQ(*last.find("lastError"), c.result.empty() ? json::Value(nullptr) : json::Value(message));
    EXPECT_EQ(*last.find("lastErrorDetail"), c.detail ? json::Value(fill(*c.detail)) : json::Value(nullptr));
    // For example, outbox {"synced", "failed"} counts 0 pending, and the default {"pending",
    // "pending"} counts 2.
    const auto pending = static_cast<std::int64_t>(std::count(c.outbox.begin(), c.outbox.end(), "pending"));
    EXPECT_EQ(*last.find("pendingRegistrations"), json::Value(pending));
    // The timestamp is set only when the cycle succeeded.
    EXPECT_EQ(last.find("lastSuccessfulSyncAt")->is_null(), !c.result.empty());
    EXPECT_EQ(desk.state->sync_status.get()->status, c.worker_status);

    // What the log shows, and that the key shows nowhere.
    const auto log = desk.log();
    // The whole log text is printed on a count mismatch, so the unexpected line can be seen.
    ASSERT_EQ(log.size(), c.log.size()) << desk.log_text();
    for (std::size_t i = 0; i < log.size(); ++i) EXPECT_TRUE(matches(log[i], fill(c.log[i]))) << log[i];
    // Skipped for an empty key, because every text contains the empty string.
    if (!c.api_key.empty()) {
        EXPECT_EQ(desk.log_text().find(c.api_key), std::string::npos);
        EXPECT_EQ(stored_detail.find(c.api_key), std::string::npos);
    }
}

// The first snapshot is valid, but the second has a class without shortName, so decoding the whole
// answer fails. The case expects that neither E1 nor the first snapshot is applied.
const std::string kDeepFault = portal_answer(
    kEventE1, "[]",
    R"([{"version":3,"mode":"snapshot","data":{"event":null,"competitors":[],"classes":[],"courses":[],"filters":[],"pricing":[],"registrations":[]}},)"
    R"({"version":4,"mode":"snapshot","data":{"event":null,"competitors":[],"classes":[{"classId":"M21","eventId":"E1","name":"M21"}],"courses":[],"filters":[],"pricing":[],"registrations":[]}}])");

// curl averages the speed over a few seconds, so a high floor makes the guard act within one.
PortalTimeouts quick_stall() {
    // With a floor of 1,000,000 bytes per second held for one second, a reply that sends nothing
    // trips the guard long before the 20-second delay ends.
    PortalTimeouts t;
    t.low_speed_bytes_per_second = 1'000'000;
    t.low_speed_time = std::chrono::seconds(1);
    return t;
}

// Test names come from each Case's name.
INSTANTIATE_TEST_SUITE_P(
    FailureTable, SyncCycle,
    ::testing::Values(
        Case{.name = "NoSettings",
             .reach = Reach::none,
             .result = "Missing local sync config.",
             .message = "Missing portalBaseUrl or apiKey in local device config.",
             .log = {"[INFO] Starting sync cycle", "[WARN] Skipping sync cycle because device config is incomplete"}},
        Case{.name = "ConnectionRefused",
             .reach = Reach::refused,
             .result = "Failed to connect to 127.0.0.1*",
             .log = {"[INFO] Starting sync cycle",
                     "[ERROR] Sync request failed before receiving a response: url={url}, error={error}, "
                     "request_body={masked_request}"}},
        Case{.name = "StalledPortalTimesOut",
             .cycle_reply = {200, portal_answer(kEventE1), std::chrono::seconds(20)},
             .options = {.timeouts = quick_stall()},
             .result = "Operation too slow*",
             .paths = {kCyclePath},
             .log = {"[INFO] Starting sync cycle",
                     "[ERROR] Sync request failed before receiving a response: url={url}, error={error}, "
                     "request_body={masked_request}"}},
        Case{.name = "ServerErrorWithBody",
             .cycle_reply = {500, "oops"},
             .result = "Sync failed with status 500 Internal Server Error",
             .detail = "POST {url}\n\nRequest body:\n{masked_request}\n\nResponse body:\noops",
             .paths = {kCyclePath, kHeartbeatPath},
             .heartbeat = heartbeat("OLD", "degraded", "Sync failed with status 500 Internal Server Error"),
             .log = {"[INFO] Starting sync cycle",
                     "[ERROR] Sync cycle failed with HTTP status 500 Internal Server Error: url={url}, "
                     "request_body={masked_request}, response_body=oops"}},
        Case{.name = "UnknownStatusEchoingTheKey",
             .cycle_reply = {599, "bad key desk-key-1"},
             .result = "Sync failed with status 599 <unknown status code>",
             .detail = "POST {url}\n\nRequest body:\n{masked_request}\n\nResponse body:\nbad key ***",
             .paths = {kCyclePath, kHeartbeatPath},
             .heartbeat = heartbeat("OLD", "degraded", "Sync failed with status 599 <unknown status code>"),
             .log = {"[INFO] Starting sync cycle",
                     "[ERROR] Sync cycle failed with HTTP status 599 <unknown status code>: url={url}, "
                     "request_body={masked_request}, response_body=bad key ***"}},
        Case{.name = "EmptyBody",
             .cycle_reply = {200, ""},
             .result = "JSON parse error: EOF while parsing a value at line 1 column 0",
             .detail = "POST {url}\n\nResponse body:\n",
             .paths = {kCyclePath, kHeartbeatPath},
             .heartbeat = heartbeat("OLD", "degraded", "JSON parse error: EOF while parsing a value at line 1 column 0"),
             .log = {"[INFO] Starting sync cycle",
                     "[ERROR] Sync response JSON parse failed: url={url}, error=EOF while parsing a value at line 1 "
                     "column 0, response_body="}},
        Case{.name = "TextThatIsNotJson",
             .cycle_reply = {200, "<html>desk-key-1</html>"},
             .result = "JSON parse error: *",
             .detail = "POST {url}\n\nResponse body:\n<html>***</html>",
             .paths = {kCyclePath, kHeartbeatPath},
             .heartbeat = heartbeat("OLD", "degraded", "{error}"),
             .log = {"[INFO] Starting sync cycle", "[ERROR] Sync response JSON parse failed: url={url}, error=*"}},
        Case{.name = "FaultDeepInsideAppliesNothing",
             .cycle_reply = {200, kDeepFault},
             .result = "JSON parse error: missing field `shortName` at line 1 column *",
             .detail = "POST {url}\n\nResponse body:\n" + kDeepFault,
             .paths = {kCyclePath, kHeartbeatPath},
             .heartbeat = heartbeat("OLD", "degraded", "{error}"),
             .log = {"[INFO] Starting sync cycle",
                     "[ERROR] Sync response JSON parse failed: url={url}, error=missing field `shortName`*"}},
        Case{.name = "ApplyFailsAndRollsBack",
             .cycle_reply = {200, portal_answer(R"([{"eventId":"E1","name":"A"},{"eventId":"E1","name":"B"}])")},
             .result = "UNIQUE constraint failed: events.event_id",
             .paths = {kCyclePath, kHeartbeatPath},
             .heartbeat = heartbeat("OLD", "degraded", "UNIQUE constraint failed: events.event_id"),
             .log = {"[INFO] Starting sync cycle"}},
        Case{.name = "ValidAnswerWithOneRejection",
             .cycle_reply = {200, portal_answer(kEventE1, R"([{"localSeq":2,"code":"duplicate"}])")},
             .worker_status = "online",
             .paths = {kCyclePath, kHeartbeatPath},
             .heartbeat = heartbeat("OLD", "online", std::nullopt),
             .log = {"[INFO] Starting sync cycle", "[INFO] Sync cycle completed: events=1, event_snapshots=0, rejected=1"},
             .outbox = {"synced", "failed"},
             .events = {"E1"},
             .selected_after = ""},
        Case{.name = "HeartbeatAnswered404",
             .cycle_reply = {200, portal_answer(kEventE1)},
             .heartbeat_status = 404,
             .worker_status = "online",
             .paths = {kCyclePath, kHeartbeatPath},
             .heartbeat = heartbeat("OLD", "online", std::nullopt),
             .log = {"[INFO] Starting sync cycle", "[WARN] Heartbeat update failed with status 404 Not Found",
                     "[INFO] Sync cycle completed: events=1, event_snapshots=0, rejected=0"},
             .outbox = {"synced", "synced"},
             .events = {"E1"},
             .selected_after = ""},
        Case{.name = "KeyWithLineBreak",
             .api_key = "desk\nkey",
             .result = "failed to parse header value",
             .log = {"[INFO] Starting sync cycle"}}),
    [](const auto& info) { return info.param.name; });

// A refresh asks for the whole register; a failed one leaves register and cursor as they were.
TEST(SyncCycleRefresh, ReplacesTheRegisterOnlyWhenTheAnswerIsApplied) {
    Desk desk;
    TestPortal portal;
    desk.config("portalBaseUrl", portal.base_url());
    desk.config("apiKey", kKey);
    // A stored cursor of 5; the refresh must ignore it and ask from 0.
    desk.sql("UPDATE sync_meta SET last_competitor_version = 5");
    desk.sql("INSERT INTO source_competitors(competitor_id, kav_number, first_name, last_name) "
             "VALUES ('c-old', '100', 'Mari', 'Maasikas')");
    // The prefix of a request body that asks for the whole register.
    const std::string since_zero = R"({"sinceCompetitorVersion":0,)";

    // The failed refresh must leave the old row and cursor 5 untouched.
    portal.set_reply(kCyclePath, {503, "later"});
    auto failed = run_sync_cycle(desk.app, {.refresh_competitors = true});
    EXPECT_EQ(error_of(failed), "Sync failed with status 503 Service Unavailable");
    ASSERT_EQ(portal.requests_to(kCyclePath).size(), 1u);
    EXPECT_TRUE(portal.requests_to(kCyclePath)[0].body.starts_with(since_zero));
    EXPECT_EQ(desk.column("SELECT competitor_id FROM source_competitors"), std::vector<std::string>{"c-old"});
    EXPECT_EQ(desk.scalar("SELECT last_competitor_version FROM sync_meta"), "5");

    std::string answer = portal_answer("[]");
    // Turns the generic answer into one upsert of c-new at rowVersion 7, matching the delta's
    // currentVersion.
    replace_all(answer, R"("changes":[])",
                R"("changes":[{"rowVersion":7,"competitorId":"c-new","changeType":"upsert","changedAt":"2026-12-16T08:00:00Z",)"
                R"("competitor":{"competitorId":"c-new","kavNumber":"200","firstName":"Jaan","lastName":"Tamm"}}])");
    portal.set_reply(kCyclePath, {200, answer});
    ASSERT_TRUE(run_sync_cycle(desk.app, {.refresh_competitors = true}).has_value());
    EXPECT_TRUE(portal.requests_to(kCyclePath)[1].body.starts_with(since_zero));
    // c-old is gone although the answer never deleted it, because a refresh replaces the register
    // instead of merging into it.
    EXPECT_EQ(desk.column("SELECT competitor_id FROM source_competitors"), std::vector<std::string>{"c-new"});
    EXPECT_EQ(desk.scalar("SELECT last_competitor_version FROM sync_meta"), "7");

    // An ordinary cycle asks from the stored cursor and keeps the register.
    ASSERT_TRUE(run_sync_cycle(desk.app).has_value());
    // Without the refresh option the cursor saved by the refresh (7) is sent.
    EXPECT_TRUE(portal.requests_to(kCyclePath)[2].body.starts_with(R"({"sinceCompetitorVersion":7,)"));
    EXPECT_EQ(desk.column("SELECT competitor_id FROM source_competitors"), std::vector<std::string>{"c-new"});
}

// A cycle asked for while another runs waits for the whole of it, heartbeat included.
TEST(SyncCycleLock, CyclesRunOneAfterAnotherInTheOrderAsked) {
    Desk desk;
    TestPortal portal;
    desk.config("portalBaseUrl", portal.base_url());
    desk.config("apiKey", kKey);
    // The delays keep the first cycle in flight long enough that the second is surely asked for
    // while the first holds the lock.
    portal.set_reply(kCyclePath, {200, portal_answer(kEventE1), std::chrono::milliseconds(300)});
    portal.set_reply(kHeartbeatPath, {200, "{}", std::chrono::milliseconds(100)});

    Result<void> first, second;
    // Thread b starts only after the portal has seen a's first request, so a already holds the
    // sync lock.
    std::thread a([&] { first = run_sync_cycle(desk.app); });
    while (portal.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::thread b([&] { second = run_sync_cycle(desk.app); });
    a.join();
    b.join();

    EXPECT_TRUE(first.has_value() && second.has_value());
    // Statuses never interleave: the second cycle publishes "syncing" only after the first has
    // published "online".
    EXPECT_EQ(desk.status_words(), (std::vector<std::string>{"syncing", "online", "syncing", "online"}));
    std::vector<std::string> paths;
    for (const auto& r : portal.requests()) paths.push_back(r.path);
    // b's cycle request comes after a's heartbeat, so the lock covers the heartbeat too.
    EXPECT_EQ(paths, (std::vector<std::string>{kCyclePath, kHeartbeatPath, kCyclePath, kHeartbeatPath}));
}

// A cycle that throws (here the window layer, on "syncing") gives the sync lock back and ends
// "offline" with the exception's text, recorded when the store lets it and shown from memory
// when not; the next cycle runs as usual.
TEST(SyncCycleFailure, ACycleThatThrowsGivesTheLockBackAndEndsOffline) {
    struct Row {
        const char* name;
        bool store_frozen;
        std::string stored_word;
    };
    // With the trigger, the store cannot record the failure, so worker_status keeps its initial
    // "idle" while the page is told "offline".
    const Row rows[] = {{"recorded", false, "offline"}, {"the store refuses the record", true, "idle"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Desk desk;
        TestPortal portal;
        portal.set_reply(kCyclePath, {200, portal_answer(kEventE1)});
        portal.set_reply(kHeartbeatPath, {200, "{}"});
        desk.config("portalBaseUrl", portal.base_url());
        desk.config("apiKey", kKey);
        add_pending_rows(desk);
        if (row.store_frozen)
            desk.sql("CREATE TRIGGER frozen BEFORE UPDATE ON sync_meta BEGIN SELECT RAISE(ABORT, 'frozen'); END");
        // The first "syncing" publication throws, so the page sees only the final "offline", and
        // the portal is never called.
        desk.throw_on_syncing(1, "the window is gone");

        EXPECT_EQ(error_of(run_sync_cycle(desk.app)), "the window is gone");
        EXPECT_EQ(desk.status_words(), std::vector<std::string>{"offline"});
        EXPECT_EQ(*desk.statuses().back().find("lastError"), json::Value("the window is gone"));
        EXPECT_EQ(desk.state->sync_status.get()->status, "offline");
        EXPECT_EQ(desk.scalar("SELECT worker_status FROM sync_meta"), row.stored_word);
        EXPECT_TRUE(portal.requests().empty());

        // The trigger is dropped before the second cycle so that cycle can record "online".
        if (row.store_frozen) desk.sql("DROP TRIGGER frozen");
        // The lock is free: the next cycle takes it and brings the desk online.
        ASSERT_TRUE(run_sync_cycle(desk.app).has_value());
        // Statuses accumulate over both cycles; the earlier "offline" stays first.
        EXPECT_EQ(desk.status_words(), (std::vector<std::string>{"offline", "syncing", "online"}));
        EXPECT_EQ(desk.column("SELECT status FROM outbox ORDER BY local_seq"),
                  (std::vector<std::string>{"synced", "synced"}));
    }
}

// Without a database nothing can be read, so nothing is published.
TEST(SyncCycleStore, UnreadableStatusEndsBeforeAnyPublication) {
    // The Desk is built without a database.
    Desk desk(false);
    EXPECT_EQ(error_of(run_sync_cycle(desk.app)), "Database is not initialized");
    EXPECT_TRUE(desk.statuses().empty());
}

// A failure the store cannot record ends the cycle with the store's text; the page is told it from
// memory, so it never keeps showing "syncing", and nothing else is sent.
TEST(SyncCycleStore, AFailureTheStoreCannotRecordIsStillShownAsOffline) {
    struct Row {
        const char* name;
        bool with_portal;
        std::vector<std::string> paths;
    };
    // Without settings the cycle fails before the portal; with them it reaches the portal, and the
    // write of its result is then refused as well.
    const Row rows[] = {
        {"no settings", false, {}},
        {"the apply fails too", true, {kCyclePath}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Desk desk;
        TestPortal portal;
        portal.set_reply(kCyclePath, {200, portal_answer(kEventE1)});
        add_pending_rows(desk);
        if (row.with_portal) {
            desk.config("portalBaseUrl", portal.base_url());
            desk.config("apiKey", kKey);
        }
        // Every sync_meta update aborts with this text, which becomes the cycle's error.
        desk.sql("CREATE TRIGGER frozen BEFORE UPDATE ON sync_meta BEGIN SELECT RAISE(ABORT, 'sync_meta is frozen'); END");

        EXPECT_EQ(error_of(run_sync_cycle(desk.app)), "sync_meta is frozen");
        EXPECT_EQ(desk.status_words(), (std::vector<std::string>{"syncing", "offline"}));
        const auto last = desk.statuses().back();
        EXPECT_EQ(*last.find("lastError"), json::Value("sync_meta is frozen"));
        EXPECT_TRUE(last.find("lastErrorDetail")->is_null());
        // Both rows are reported still pending, since nothing was applied.
        EXPECT_EQ(*last.find("pendingRegistrations"), json::Value(2));
        EXPECT_EQ(desk.state->sync_status.get()->status, "offline");
        // The store keeps "idle" while memory and the page say "offline".
        EXPECT_EQ(desk.scalar("SELECT worker_status FROM sync_meta"), "idle");
        std::vector<std::string> paths;
        for (const auto& r : portal.requests()) paths.push_back(r.path);
        EXPECT_EQ(paths, row.paths) << "no heartbeat after a failure the store could not record";
    }
}

// A key with a slash, a letter outside ASCII and one outside the BMP, and the spellings a
// portal's encoder may give it.
const std::string kOddKey = "dk/\u00e9\U0001F600-1";

struct Spelling {
    const char* name;
    std::string text;
};

// Each text decodes as a JSON string to kOddKey; an echo in any of these forms must be masked as
// well as the raw key.
const Spelling kSpellings[] = {
    {"raw", kOddKey},
    {"slash escaped", "dk\\/\u00e9\U0001F600-1"},
    {"slash as \\u002f", "dk\\u002f\u00e9\U0001F600-1"},
    {"slash as \\u002F", "dk\\u002F\u00e9\U0001F600-1"},
    {"every character escaped", R"(\u0064\u006B\u002f\u00E9\uD83D\ude00\u002d\u0031)"},
};

// The key, echoed by the portal in each spelling in an error page and in a value the decoder
// quotes, reaches neither the log, nor the stored texts, nor the page, nor the heartbeat.
TEST(SyncCycleMasking, TheKeyInAnySpellingStaysOutOfEveryCopy) {
    for (const auto& spelling : kSpellings) {
        // Quoted where the decoder expects a number, so its error message quotes the key.
        const std::string key_in_value = "\"" + spelling.text + "\"";
        const std::pair<const char*, PortalReply> answers[] = {
            {"error page", {500, "denied for " + spelling.text + " at /api"}},
            {"decode error", {200, R"({"ackSeqInclusive":)" + key_in_value + "}"}},
        };
        for (const auto& [where, reply] : answers) {
            SCOPED_TRACE(std::string(spelling.name) + " in the " + where);
            Desk desk;
            TestPortal portal;
            portal.set_reply(kCyclePath, reply);
            portal.set_reply(kHeartbeatPath, {200, "{}"});
            desk.config("portalBaseUrl", portal.base_url());
            desk.config("apiKey", kOddKey);
            add_pending_rows(desk);

            // Both answers fail the cycle: one by status, one in decoding.
            EXPECT_FALSE(run_sync_cycle(desk.app));
            std::vector<std::pair<std::string, std::string>> copies = {
                {"log", desk.log_text()},
                {"stored error", desk.scalar("SELECT last_sync_error FROM sync_meta")},
                {"stored detail", desk.scalar("SELECT last_sync_error_detail FROM sync_meta")},
            };
            for (const auto& status : desk.statuses()) {
                for (const char* field : {"lastError", "lastErrorDetail"}) {
                    // Only string values are collected; a null lastErrorDetail adds nothing.
                    if (const auto* text = status.find(field)->as_string()) copies.emplace_back(field, *text);
                }
            }
            const auto heartbeats = portal.requests_to(kHeartbeatPath);
            ASSERT_EQ(heartbeats.size(), 1u);
            const auto heartbeat = json::parse_value(heartbeats[0].body);
            // The heartbeat's lastError is the last copy checked; exactly one heartbeat follows
            // each failed cycle.
            copies.emplace_back("heartbeat", *heartbeat->find("metadata")->find("lastError")->as_string());
            bool masked = false;
            for (const auto& [name, text] : copies) {
                EXPECT_EQ(text.find(kOddKey), std::string::npos) << name << ": " << text;
                // Neither the raw key nor the echoed spelling may appear in any copy.
                EXPECT_EQ(text.find(spelling.text), std::string::npos) << name << ": " << text;
                // At least one copy must show "***", which proves the key was replaced and not
                // just dropped.
                masked = masked || text.find("***") != std::string::npos;
            }
            EXPECT_TRUE(masked) << "the key was put somewhere out of sight";
        }
    }
}

// An error page of 20 MB is read only in part: three cycles add well under a megabyte of log, and
// the stored detail shows its start and its size.
TEST(SyncCycleBounds, ALongErrorPageAddsLittleToTheLog) {
    Desk desk;
    TestPortal portal;
    // 20 × 1024 × 1024 = 20,971,520 bytes of 'x'.
    const std::size_t page_size = 20u * 1024 * 1024;
    portal.set_reply(kCyclePath, {502, std::string(page_size, 'x')});
    portal.set_reply(kHeartbeatPath, {200, "{}"});
    desk.config("portalBaseUrl", portal.base_url());
    desk.config("apiKey", kKey);

    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(error_of(run_sync_cycle(desk.app)), "Sync failed with status 502 Bad Gateway");
    std::printf("log growth over three cycles answered with a 20 MiB error page: %zu bytes\n", desk.log_text().size());
    // All three cycles together must add less than 1 MiB of log.
    EXPECT_LT(desk.log_text().size(), 1024u * 1024u);
    const std::string detail = desk.scalar("SELECT last_sync_error_detail FROM sync_meta");
    // The detail keeps the page's start and ends with "x… (20971520 bytes in all)".
    EXPECT_TRUE(detail.ends_with("x… (" + std::to_string(page_size) + " bytes in all)")) << detail.substr(0, 200);
    // The stored detail stays within 128 KiB.
    EXPECT_LE(detail.size(), 2 * 64 * 1024u);
}

// The decoder quotes the value it could not take, here a long text: the message is cut at 4 KiB
// wherever it goes, the page's status and the heartbeat included.
TEST(SyncCycleBounds, AnErrorQuotingALongValueIsCut) {
    Desk desk;
    TestPortal portal;
    // A 1 MiB string where a number belongs, so the decoder's message quotes it in full.
    portal.set_reply(kCyclePath, {200, R"({"ackSeqInclusive":")" + std::string(1024 * 1024, 'v') + "\"}"});
    portal.set_reply(kHeartbeatPath, {200, "{}"});
    desk.config("portalBaseUrl", portal.base_url());
    desk.config("apiKey", kKey);

    const std::string error = error_of(run_sync_cycle(desk.app));
    EXPECT_TRUE(error.starts_with("JSON parse error: invalid type: string \"vvv")) << error.substr(0, 100);
    // The cut message stays within 4 KiB plus room for its size suffix.
    EXPECT_LE(error.size(), 4096u + 32u);
    // The whole message would have quoted the megabyte.
    const auto size_at = error.rfind("v… (");
    ASSERT_NE(size_at, std::string::npos) << error.substr(error.size() - 40);
    // The six bytes skipped are 'v', the three UTF-8 bytes of '…', a space and '('. stoull then
    // reads the digits before " bytes"; the full message exceeds 1 MiB because it holds the whole
    // string plus its prefix.
    EXPECT_GT(std::stoull(error.substr(size_at + 6)), 1024u * 1024u);
    EXPECT_TRUE(error.ends_with(" bytes in all)"));
    // The same cut text is stored, published and sent in the heartbeat.
    EXPECT_EQ(desk.scalar("SELECT last_sync_error FROM sync_meta"), error);
    EXPECT_EQ(*desk.statuses().back().find("lastError"), json::Value(error));
    const auto heartbeats = portal.requests_to(kHeartbeatPath);
    ASSERT_EQ(heartbeats.size(), 1u);
    EXPECT_EQ(*json::parse_value(heartbeats[0].body)->find("metadata")->find("lastError"), json::Value(error));
    // The log may hold the capped request and response texts plus a little more, but not the
    // megabyte.
    EXPECT_LT(desk.log_text().size(), 2 * 64 * 1024u + 8 * 1024u);
}

}  // namespace
}  // namespace quillonda
