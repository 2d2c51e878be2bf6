/*
 * Checks that a command's database write, started while a sync cycle is applying its portal
 * answer, waits for that apply instead of failing, and that a write blocked by any other lock
 * holder still fails with "database is locked". The parameterized test runs run_sync_cycle on its
 * own thread and parks it inside the applying.began hook through a mutex and condition variable.
 * It then probes the write lock from a separate connection, starts the command's write on a second
 * thread, and polls until that write is counted as waiting or ends. Only after the release do both
 * threads finish, and the stored rows of both writes are checked.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "database/registration.hpp"
#include "database/terms.hpp"
#include "desk.hpp"
#include "support/portal.hpp"
#include "sync/cycle.hpp"

namespace quillonda {
namespace {

using namespace std::chrono_literals;
using testing::Desk;
using testing::TestPortal;
using Rows = std::vector<std::string>;

constexpr const char* kCyclePath = "/api/sync/device-cycle";

// One event with one course, the group M21, and competitors C1 and C2; C2's last name is what the
// cycle's answer changes.
const char* kReference = R"sql(
INSERT INTO events(event_id, name) VALUES ('E1', 'Kevadkross');
INSERT INTO courses(event_id, course_id, class_id, name, price_cents) VALUES ('E1', 'K1', 'C', 'Lühike', 0);
INSERT INTO competition_groups(name, price_cents) VALUES ('M21', 1500);
INSERT INTO source_competitors(competitor_id, kav_number, first_name, last_name) VALUES ('C1', '101', 'Mari', 'Tamm'),
    ('C2', '102', 'Jaan', 'Kask');
)sql";

// The reference data as stored, and C2 renamed.
const std::string kAnswer =
    R"({"ackSeqInclusive":0,"acceptedCount":0,"rejected":[],"events":[{"eventId":"E1","name":"Kevadkross"}],)"
    R"("paymentGroups":[],"mapPreferences":[],"competitionGroups":[{"name":"M21","priceCents":1500}],)"
    R"("reservedCodes":[],"eventSnapshots":[],"competitorDelta":{"currentVersion":2,"latestRowVersion":2,)"
    R"("nextSinceRowVersion":2,"nextAfterCompetitorId":"","hasMore":false,"changes":[{"rowVersion":2,)"
    R"("competitorId":"C2","changeType":"upsert","competitor":{"competitorId":"C2","kavNumber":"102",)"
    R"("firstName":"Jaan","lastName":"Kuusk"},"changedAt":"2026-05-09T07:00:00Z"}]}})";

// Whether a connection of its own, waiting for nobody, finds the write lock taken.
bool write_lock_taken(const Desk& desk) {
    auto probe = desk.connect();
    // A zero busy timeout makes BEGIN IMMEDIATE fail at once instead of waiting, so a taken lock
    // shows up as an error rather than as a delay.
    sqlite3_busy_timeout(probe.get(), 0);
    auto begun = db::execute_batch(probe, "BEGIN IMMEDIATE");
    // Only the exact locked message counts as taken; any other error is reported as not taken.
    if (!begun) return begun.error() == "database is locked";
    (void)db::execute_batch(probe, "ROLLBACK");
    return false;
}

// One kind of command write: the function run on the command thread, the query that reads back
// what it stored, and the rows that query must return.
struct Case {
    const char* name;
    std::function<Result<void>(const AppState&)> write;
    const char* query;  // what the write stored
    Rows stored;
};

// Gives each case its name in gtest output instead of a byte dump.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class LongApply : public ::testing::TestWithParam<Case> {};

// The cycle's apply is held inside its transaction, the write lock taken, for as long as the
// command's write has not come to wait for it: a write that gave up instead ends the hold with
// its error. Once the apply is let go, both are stored.
TEST_P(LongApply, ACommandWriteWaitsForTheApplyAndBothAreStored) {
    Desk desk;
    TestPortal portal;
    portal.set_reply("/api/sync/heartbeat", {200, "{}"});
    portal.set_reply(kCyclePath, {200, kAnswer});
    {
        auto conn = desk.connect();
        ASSERT_TRUE(db::execute_batch(conn, kReference));
        ASSERT_TRUE(index_register(conn));
    }
    desk.config("portalBaseUrl", portal.base_url());
    desk.config("apiKey", "desk-key");

    std::mutex mutex;
    std::condition_variable changed;
    bool applying = false, released = false;
    // Runs on the cycle's thread when the apply begins: it signals that the apply is under way,
    // then blocks, still inside the apply's transaction, until release sets released.
    desk.state->applying.began = [&] {
        std::unique_lock lock(mutex);
        applying = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    };
    // Called on every path before the cycle thread is joined; without it the hook would block for
    // ever and the join would hang.
    const auto release = [&] {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    };

    Result<void> cycle_result;
    std::thread cycle([&] { cycle_result = run_sync_cycle(desk.app); });
    {
        std::unique_lock lock(mutex);
        // Waits at most a minute; if the apply never starts, applying stays false.
        changed.wait_for(lock, 60s, [&] { return applying; });
    }
    if (!applying) {
        // Released first, so that a hook reached after the timeout cannot keep the join waiting.
        release();
        cycle.join();
        FAIL() << "the apply never began: " << (cycle_result ? "" : cycle_result.error());
    }
    // While the hook blocks, the cycle's transaction must hold the write lock, or the command's
    // write would never meet it.
    EXPECT_TRUE(write_lock_taken(desk));

    std::optional<Result<void>> written;
    // The write blocks, so it runs on its own thread and publishes its result under the mutex for
    // the poll below to see.
    std::thread command([&] {
        auto result = GetParam().write(*desk.state);
        std::lock_guard lock(mutex);
        written = std::move(result);
        changed.notify_all();
    });
    bool ended_early;
    {
        // Looked at again and again: nothing tells when the write begins to wait.
        std::unique_lock lock(mutex);
        const auto give_up = std::chrono::steady_clock::now() + 60s;
        // Leaves once the write has ended, once a waiter is counted, or after a minute, checking
        // every 5 ms.
        while (!written && desk.state->applying.waiting() == 0 && std::chrono::steady_clock::now() < give_up)
            changed.wait_for(lock, 5ms);
        // A result already present here means the write finished while the apply still held the
        // lock.
        ended_early = written.has_value();
    }
    release();
    cycle.join();
    command.join();
    // Checked only after both joins, so no assertion returns while a thread is still running.
    ASSERT_FALSE(ended_early) << "the write ended while the apply held the lock: "
                              << (*written ? "stored" : written->error());
    ASSERT_TRUE(*written) << written->error();
    ASSERT_TRUE(cycle_result) << cycle_result.error();

    // Both sides are stored: the command's rows, C2 renamed to Kuusk by kAnswer, C2's search
    // terms, and competitor version 2 from the answer.
    EXPECT_EQ(desk.column(GetParam().query), GetParam().stored);
    EXPECT_EQ(desk.scalar("SELECT last_name FROM source_competitors WHERE competitor_id = 'C2'"), "Kuusk");
    EXPECT_EQ(desk.column("SELECT term FROM competitor_terms WHERE competitor_id = 'C2' ORDER BY term"),
              (Rows{"102", "jaan", "kuusk"}));
    EXPECT_EQ(desk.scalar("SELECT last_competitor_version FROM sync_meta"), "2");
}

// One write through a registration on its own connection, and one single-statement group choice.
const Case kCases[] = {
    {"registration, in a transaction",
     [](const AppState& state) -> Result<void> {
         auto conn = open_db_connection(state);
         QUILLONDA_TRY(conn);
         QUILLONDA_TRY(create_registration(*conn, {.event_id = "E1", .competitor_id = "C1", .course_id = "K1",
                                                   .competition_group_name = "M21", .paid_price_cents = 1500,
                                                   .payment_method = "cash"}));
         return {};
     },
     "SELECT r.competitor_id || ' ' || o.item_type || ' ' || o.status FROM registrations r JOIN outbox o USING "
     "(local_seq)",
     {"C1 registration_created pending"}},
    {"competition group choice, one statement",
     [](const AppState& state) { return desktop_set_competition_group(state, {"E1", "C2", "M21"}); },
     "SELECT competitor_id || ' ' || competition_group_name FROM competition_group_selections",
     {"C2 M21"}},
};

// Names come from the index: 0 is the registration, any other the group choice.
INSTANTIATE_TEST_SUITE_P(Writes, LongApply, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.index == 0 ? "Registration" : "GroupChoice"); });

// Only an apply is waited for: another writer that keeps the lock makes a command's write give
// up after the busy timeout, as before.
TEST(LongApplyWait, AnyOtherHolderOfTheLockStillEndsTheWriteWithLocked) {
    Desk desk;
    auto holder = desk.connect();
    // A plain connection takes the write lock and keeps it through the whole write; no apply is
    // marked, so the write is expected to give up.
    ASSERT_TRUE(db::execute_batch(holder, "BEGIN IMMEDIATE"));
    auto write = desktop_set_competition_group(*desk.state, {"E1", "C2", "M21"});
    // Rolled back only after the write has returned, so the write met the lock for its whole busy
    // timeout.
    ASSERT_TRUE(db::execute_batch(holder, "ROLLBACK"));
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error(), "database is locked");
}

}  // namespace
}  // namespace quillonda
