/*
 * Tests the sync loop's timing and failure counting against a fake clock, so nothing really waits.
 * FakeTime hands run_sync_loop a clock whose now moves only by the delays passed to sleep. Each
 * sleep records its delay and the number of cycle-start log lines so far, and keep_running stops
 * the loop after the planned number of sleeps. The parameterized cases vary portal reachability,
 * pending outbox rows and database presence. Other tests cover a cycle that throws and check
 * sync_loop_delay against a table directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "desk.hpp"
#include "support/portal.hpp"
#include "sync/loop.hpp"

namespace quillonda {
namespace {

using namespace std::chrono_literals;
using testing::Desk;
using testing::TestPortal;

// A clock that moves only when the loop sleeps. Each sleep notes its delay and how many cycles
// had started by then.
struct FakeTime {
    const Desk& desk;
    // How many sleeps the loop may take; keep_running turns false once that many delays are
    // recorded.
    std::size_t passes;
    std::chrono::steady_clock::time_point now{};
    std::vector<std::int64_t> delays;
    // Cycles started before each sleep, read from the log, which ties every delay to the cycles
    // that preceded it.
    std::vector<std::size_t> cycles;

    // Counts the exact INFO line each cycle logs at its start, so the initial sync is included.
    std::size_t cycles_so_far() const {
        auto log = desk.log();
        return static_cast<std::size_t>(std::count(log.begin(), log.end(), "[INFO] Starting sync cycle"));
    }
    SyncLoopClock clock() {
        return {
            .now = [this] { return now; },
            .sleep =
                [this](std::chrono::seconds delay) {
                    delays.push_back(delay.count());
                    cycles.push_back(cycles_so_far());
                    // Advances now by exactly the requested delay, so the loop's sense of elapsed
                    // time comes only from these sleeps.
                    now += delay;
                },
            .keep_running = [this] { return delays.size() < passes; },
        };
    }
};

// A valid answer that acknowledges nothing and carries no data: a live cycle succeeds, but pending
// rows stay pending.
const std::string kAnswerAckingNothing =
    R"({"ackSeqInclusive":0,"acceptedCount":0,"rejected":[],"events":[],"paymentGroups":[],"mapPreferences":[],)"
    R"("competitionGroups":[],"competitorDelta":{"currentVersion":0,"latestRowVersion":0,"nextSinceRowVersion":0,)"
    R"("nextAfterCompetitorId":"","hasMore":false,"changes":[]},"eventSnapshots":[],"reservedCodes":[]})";

// refused points at a port nothing listens on, live at the test portal, and no_database builds the
// desk without a database.
enum class Reach { refused, live, no_database };

struct LoopCase {
    std::string name;
    Reach reach;
    int pending_rows;
    std::vector<std::int64_t> delays;
    std::vector<std::size_t> cycles;  // cycles started before each sleep, the initial one included
    std::string initial_log;          // a trailing "*" matches any rest
    int failed_loop_cycles;
};

void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.name; }

class SyncLoop : public ::testing::TestWithParam<LoopCase> {};

TEST_P(SyncLoop, WakesRunsAndBacksOffOnItsOwnClock) {
    const LoopCase& c = GetParam();
    Desk desk(c.reach != Reach::no_database);
    TestPortal portal;
    portal.set_reply("/api/sync/device-cycle", {200, kAnswerAckingNothing});
    portal.set_reply("/api/sync/heartbeat", {200, "{}"});
    if (c.reach != Reach::no_database) {
        const std::string base = c.reach == Reach::live ? portal.base_url()
                                                        : "http://127.0.0.1:" + std::to_string(testing::refused_port());
        desk.config("portalBaseUrl", base);
        desk.config("apiKey", "loop-key");
        // Since the answer acknowledges none, these rows form a backlog that lasts through every
        // cycle.
        for (int seq = 1; seq <= c.pending_rows; ++seq)
            desk.pending(seq, "registration_cleared", R"({"localSeq":1})", "2026-12-16T08:00:00Z");
    }

    // The loop runs until it has slept once for each expected delay.
    FakeTime time{desk, c.delays.size()};
    run_sync_loop(desk.app, time.clock());

    EXPECT_EQ(time.delays, c.delays);
    EXPECT_EQ(time.cycles, c.cycles);
    const auto log = desk.log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "[INFO] Running initial sync on startup");
    const std::string& expected = c.initial_log;
    // A trailing '*' makes the expected initial line a prefix, for connection errors whose rest
    // varies.
    const bool initial_seen = std::any_of(log.begin(), log.end(), [&](const std::string& line) {
        return expected.ends_with('*') ? line.starts_with(expected.substr(0, expected.size() - 1)) : line == expected;
    });
    EXPECT_TRUE(initial_seen) << desk.log_text();

    // Every failed loop cycle is counted in its Warn line; the initial one is not.
    std::vector<std::string> counted;
    for (const auto& line : log) {
        if (!line.starts_with("[WARN] Sync loop iteration failed (consecutive_failures=")) continue;
        // Keeps the line up to the closing parenthesis, dropping the error text, so only the count
        // is compared.
        counted.push_back(line.substr(0, line.find(')') + 1));
    }
    std::vector<std::string> expected_counts;
    for (int n = 1; n <= c.failed_loop_cycles; ++n)
        expected_counts.push_back("[WARN] Sync loop iteration failed (consecutive_failures=" + std::to_string(n) + ")");
    EXPECT_EQ(counted, expected_counts);
}

// With the portal refused, the first sleep already follows two cycles, and the delays double from
// 5 s to 160 s, then stay there. With no database, the first sleep is the 60 s one after the
// initial sync alone.
INSTANTIATE_TEST_SUITE_P(
    Timing, SyncLoop,
    ::testing::Values(
        LoopCase{"UnreachablePortalWithPendingRows", Reach::refused, 2, {5, 10, 20, 40, 80, 160, 160},
                 {2, 3, 4, 5, 6, 7, 8}, "[WARN] Initial sync failed: Failed to connect to 127.0.0.1*", 7},
        LoopCase{"NothingPendingRunsEveryMinute", Reach::live, 0, {60, 60, 60}, {1, 2, 3},
                 "[INFO] Initial sync completed successfully", 0},
        LoopCase{"BacklogIsLookedAtAgainAfterFiveSeconds", Reach::live, 2, {5, 5, 5}, {2, 3, 4},
                 "[INFO] Initial sync completed successfully", 0},
        LoopCase{"DatabaseUnavailableForTheCount", Reach::no_database, 0, {60, 5, 10}, {1, 2, 3},
                 "[WARN] Initial sync failed: Database is not initialized", 2}),
    [](const auto& info) { return info.param.name; });

// A cycle that throws is a failed cycle to the loop, which goes on: the initial one and the
// first one due throw, the next one due succeeds.
TEST(SyncLoopFailure, ACycleThatThrowsIsCountedAndTheLoopGoesOn) {
    Desk desk;
    TestPortal portal;
    portal.set_reply("/api/sync/device-cycle", {200, kAnswerAckingNothing});
    portal.set_reply("/api/sync/heartbeat", {200, "{}"});
    desk.config("portalBaseUrl", portal.base_url());
    desk.config("apiKey", "loop-key");
    desk.throw_on_syncing(2, "the window is gone");

    FakeTime time{desk, 3};
    run_sync_loop(desk.app, time.clock());

    // 60 s follows the thrown initial sync, 5 s the first counted failure, and 60 s the cycle that
    // succeeds.
    EXPECT_EQ(time.delays, (std::vector<std::int64_t>{60, 5, 60}));
    EXPECT_EQ(time.cycles, (std::vector<std::size_t>{1, 2, 3}));
    const auto log = desk.log();
    for (const char* line : {"[WARN] Initial sync failed: the window is gone",
                             "[WARN] Sync loop iteration failed (consecutive_failures=1): the window is gone",
                             "[INFO] Sync cycle completed: events=0, event_snapshots=0, rejected=0"}) {
        EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line << "\n" << desk.log_text();
    }
    // The two thrown cycles show as offline; the successful one passes through syncing to online.
    EXPECT_EQ(desk.status_words(), (std::vector<std::string>{"offline", "offline", "syncing", "online"}));
}

TEST(SyncLoopDelay, BackOffDoublesFiveTimesAndStays) {
    struct Row {
        std::uint32_t failures;
        std::int64_t pending;
        std::int64_t since_success;
        std::int64_t delay;
    };
    // Failures win over pending rows (2 failures with 3 pending give 10), 5 failures give 80 and 6
    // or more give 160. With no failures, a pending row gives 5 s and nothing 60 s, but 59, 60 or
    // 3600 s since the last success give 1 s.
    const Row rows[] = {
        {1, 0, 0, 5},     {2, 3, 0, 10},   {5, 0, 0, 80},  {6, 0, 0, 160},
        {7, 0, 0, 160},   {std::numeric_limits<std::uint32_t>::max(), 0, 0, 160},
        {0, 1, 0, 5},     {0, 0, 0, 60},   {0, 0, 59, 1},  {0, 0, 60, 1},  {0, 0, 3600, 1},
    };
    for (const auto& r : rows)
        EXPECT_EQ(sync_loop_delay(r.failures, r.pending, std::chrono::seconds(r.since_success)).count(), r.delay)
            << r.failures << " failures, " << r.pending << " pending, " << r.since_success << " s";
}

}  // namespace
}  // namespace quillonda
