#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "database/register_index.hpp"
#include "json/value.hpp"
#include "lib/dispatch.hpp"
#include "support/long_write_seam.hpp"
#include "support/portal.hpp"
#include "sync/desk.hpp"

namespace quillonda {
namespace {

using namespace std::chrono_literals;
using testing::Desk;
using testing::TestPortal;

constexpr const char* kCyclePath = "/api/sync/device-cycle";

// The register as stored, C2 renamed.
const std::string kAnswer =
    R"({"ackSeqInclusive":0,"acceptedCount":0,"rejected":[],"events":[],"paymentGroups":[],"mapPreferences":[],)"
    R"("competitionGroups":[],"reservedCodes":[],"eventSnapshots":[],"competitorDelta":{"currentVersion":2,)"
    R"("latestRowVersion":2,"nextSinceRowVersion":2,"nextAfterCompetitorId":"","hasMore":false,"changes":[)"
    R"({"rowVersion":1,"competitorId":"C1","changeType":"upsert","competitor":{"competitorId":"C1",)"
    R"("kavNumber":"101","firstName":"Mari","lastName":"Tamm"},"changedAt":"2026-05-09T07:00:00Z"},)"
    R"({"rowVersion":2,"competitorId":"C2","changeType":"upsert","competitor":{"competitorId":"C2",)"
    R"("kavNumber":"102","firstName":"Jaan","lastName":"Kuusk"},"changedAt":"2026-05-09T07:00:00Z"}]}})";

// Sends a command as the page does; the answer, or "<no answer>" when none came within a minute.
std::string call(const Desk& desk, const char* command) {
    auto answered = std::make_shared<std::promise<Result<std::string>>>();
    auto future = answered->get_future();
    invoke_handler(desk.app, command, json::Value(json::Object{}),
                   [answered](Result<std::string> answer) { answered->set_value(std::move(answer)); });
    if (future.wait_for(60s) != std::future_status::ready) return "<no answer>";
    auto answer = future.get();
    return answer ? *answer : answer.error();
}

bool index_in_step(const Desk& desk) {
    auto conn = desk.connect();
    return register_index_in_step(conn).value_or(false);
}

// The settings dialog's spinner stops once the exchange has ended: the build of the index that a
// cycle leaves stale comes after the answer, holding the sync lock, so a cycle asked for
// meanwhile starts only once the build is done.
TEST(SyncCommands, AnswerBeforeTheIndexIsBuiltAndNoCycleRunsBesideTheBuild) {
    for (const char* command : {"desktop_force_sync", "desktop_refresh_competitors"}) {
        SCOPED_TRACE(command);
        Desk desk;
        TestPortal portal;
        portal.set_reply(kCyclePath, {200, kAnswer});
        portal.set_reply("/api/sync/heartbeat", {200, "{}"});
        desk.config("portalBaseUrl", portal.base_url());
        desk.config("apiKey", "desk-key");
        // Written past the index, as an older build of the desk did: the next cycle builds it.
        desk.sql("INSERT INTO source_competitors(competitor_id, kav_number, first_name, last_name) VALUES ('C1', "
                 "'101', 'Mari', 'Tamm'), ('C2', '102', 'Jaan', 'Kask')");
        ASSERT_FALSE(index_in_step(desk));
        testing::LongWriteHold build(desk.state->long_write, LongWriteKind::index_build);

        ASSERT_EQ(call(desk, command), "null");
        ASSERT_TRUE(build.wait_until_held());
        EXPECT_EQ(desk.status_words(), (std::vector<std::string>{"syncing", "online"}));
        EXPECT_EQ(desk.scalar("SELECT last_name FROM source_competitors WHERE competitor_id = 'C2'"), "Kuusk");

        auto next = std::async(std::launch::async, [&] { return call(desk, "desktop_force_sync"); });
        for (int i = 0; i < 5000 && !desk.cycle_waits(); ++i) std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(desk.cycle_waits());
        EXPECT_EQ(portal.requests_to(kCyclePath).size(), 1u) << "a cycle ran beside the build";
        EXPECT_FALSE(index_in_step(desk));

        build.release();
        EXPECT_EQ(next.get(), "null");
        desk.app.tasks->wait_idle();
        EXPECT_EQ(portal.requests_to(kCyclePath).size(), 2u);
        EXPECT_EQ(desk.status_words(), (std::vector<std::string>{"syncing", "online", "syncing", "online"}));
        EXPECT_TRUE(index_in_step(desk));
        EXPECT_EQ(build.held(), 1) << "the next cycle found the index in step";
        EXPECT_EQ(desk.column("SELECT term FROM competitor_terms WHERE competitor_id = 'C2' ORDER BY term"),
                  (std::vector<std::string>{"102", "jaan", "kuusk"}));
    }
}

}  // namespace
}  // namespace quillonda
