#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "desk.hpp"
#include "support/portal.hpp"
#include "sync/backlog.hpp"

namespace quillonda {
namespace {

using namespace std::chrono_literals;
using testing::Desk;
using testing::TestPortal;

constexpr const char* kCyclePath = "/api/sync/device-cycle";

const std::string kAnswer =
    R"({"ackSeqInclusive":100,"acceptedCount":0,"rejected":[],"events":[],"paymentGroups":[],"mapPreferences":[],)"
    R"("competitionGroups":[],"competitorDelta":{"currentVersion":7,"latestRowVersion":7,"nextSinceRowVersion":7,)"
    R"("nextAfterCompetitorId":"","hasMore":false,"changes":[]},"eventSnapshots":[],"reservedCodes":[]})";

// Waits until as many requests as given share the cycle that waits: the one that asked for it
// first, and each that joined it (each holds the cycle, as does the backlog itself).
void until_joined(AppState& state, long requests) {
    auto joined = [&] {
        std::lock_guard lock(state.sync_backlog.mutex);
        return state.sync_backlog.waiting ? state.sync_backlog.waiting.use_count() - 1 : 0;
    };
    for (int i = 0; i < 5000 && joined() != requests; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(joined(), requests);
}

std::string since_of(const testing::PortalRequest& request) {
    const auto from = request.body.find(':') + 1;
    return request.body.substr(from, request.body.find(',') - from);
}

// Requests made while a cycle waits join it: a refresh makes it a refresh, and the forced sync
// takes its outcome. A request made once it has started waits for the next one, which carries
// what was written meanwhile.
TEST(SyncBacklog, RequestsJoinTheCycleThatWaitsUntilItStarts) {
    Desk desk;
    TestPortal portal;
    portal.set_reply(kCyclePath, {200, kAnswer});
    portal.set_reply("/api/sync/heartbeat", {200, "{}"});
    desk.config("portalBaseUrl", portal.base_url());
    desk.config("apiKey", "backlog-key");
    desk.sql("UPDATE sync_meta SET last_competitor_version = 5");
    desk.pending(1, "registration_cleared", R"({"localSeq":1})", "2026-12-16T08:00:00Z");

    std::future<Result<void>> refresh;
    std::future<Result<void>> forced;
    {
        auto running_cycle = desk.state->sync_lock.acquire();
        background_sync(desk.app);
        ASSERT_NO_FATAL_FAILURE(until_joined(*desk.state, 1));
        refresh = std::async(std::launch::async, [&] { return request_sync_cycle(desk.app, {.refresh_competitors = true}); });
        forced = std::async(std::launch::async, [&] { return request_sync_cycle(desk.app); });
        ASSERT_NO_FATAL_FAILURE(until_joined(*desk.state, 3));
        background_sync(desk.app);  // joins too, and holds nothing: nobody waits for it
        ASSERT_NO_FATAL_FAILURE(until_joined(*desk.state, 3));
        portal.hold(kCyclePath);
    }
    ASSERT_TRUE(portal.wait_until_held());
    EXPECT_FALSE(desk.cycle_waits()) << "the cycle has started";

    // Started: what is written now goes with the next cycle, which this loop request waits for.
    desk.pending(2, "registration_cleared", R"({"localSeq":2})", "2026-12-16T08:00:01Z");
    background_sync(desk.app);
    auto loop = std::async(std::launch::async, [&] { return request_sync_cycle(desk.app); });
    ASSERT_NO_FATAL_FAILURE(until_joined(*desk.state, 2));
    portal.release();

    EXPECT_TRUE(refresh.get().has_value());
    EXPECT_TRUE(forced.get().has_value());
    EXPECT_TRUE(loop.get().has_value());
    desk.app.tasks->wait_idle();
    const auto requests = portal.requests_to(kCyclePath);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(since_of(requests[0]), "0") << "the joined refresh asks for the whole register";
    EXPECT_NE(requests[0].body.find(R"("localSeq":1)"), std::string::npos);
    EXPECT_EQ(requests[0].body.find(R"("localSeq":2)"), std::string::npos);
    EXPECT_EQ(since_of(requests[1]), "7");
    EXPECT_NE(requests[1].body.find(R"("localSeq":2)"), std::string::npos);
    EXPECT_EQ(desk.status_words(), (std::vector<std::string>{"syncing", "online", "syncing", "online"}));
    EXPECT_FALSE(desk.cycle_waits());
}

}  // namespace
}  // namespace quillonda
