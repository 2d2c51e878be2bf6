#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "database/registration.hpp"
#include "database/register_writes.hpp"
#include "desk.hpp"
#include "support/long_write_seam.hpp"
#include "support/portal.hpp"
#include "sync/cycle.hpp"

namespace quillonda {
namespace {

using namespace std::chrono_literals;
using testing::Desk;
using testing::TestPortal;
using Rows = std::vector<std::string>;

constexpr const char* kCyclePath = "/api/sync/device-cycle";

// Past the busy timeout of 5000 ms: a write that counted it from when it met the lock would have
// given up by then.
constexpr auto kPastTheBusyTimeout = 6s;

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

// A desk with the reference data and its index built, talking to `portal`, which answers kAnswer.
void prepare(const Desk& desk, TestPortal& portal) {
    portal.set_reply("/api/sync/heartbeat", {200, "{}"});
    portal.set_reply(kCyclePath, {200, kAnswer});
    auto conn = desk.connect();
    ASSERT_TRUE(db::execute_batch(conn, kReference));
    ASSERT_TRUE(rebuild_register_index(conn));
    desk.config("portalBaseUrl", portal.base_url());
    desk.config("apiKey", "desk-key");
}

// Whether a connection of its own, waiting for nobody, finds the write lock taken.
bool write_lock_taken(const Desk& desk) {
    auto probe = desk.connect();
    sqlite3_busy_timeout(probe.get(), 0);
    auto begun = db::execute_batch(probe, "BEGIN IMMEDIATE");
    if (!begun) return begun.error() == "database is locked";
    (void)db::execute_batch(probe, "ROLLBACK");
    return false;
}

bool index_in_step(const Desk& desk) {
    auto conn = desk.connect();
    auto in_step = register_index_in_step(conn);
    EXPECT_TRUE(in_step) << in_step.error();
    return in_step && *in_step;
}

// The long writes of a cycle: the apply of its answer, and a build of the register's index when
// something else made the index stale (an older build of the desk, a tool).
struct Held {
    LongWriteKind kind;
    const char* name;
};

// Runs `hook` in the desk's long writes of that kind, once marked, the write lock held.
void hold_in(Desk& desk, LongWriteKind kind, std::function<void()> hook) {
    LongWriteSeam::on_begin(desk.state->long_write, [kind, hook = std::move(hook)](LongWriteKind began) {
        if (began == kind) hook();
    });
}

void make_index_stale_for(const Desk& desk, LongWriteKind kind) {
    if (kind == LongWriteKind::index_build) desk.sql("UPDATE sync_meta SET competitor_terms_rule = NULL");
}

struct Write {
    const char* name;
    std::function<Result<void>(const AppState&)> write;
    const char* query;  // what the write stored
    Rows stored;
};

const Write kWrites[] = {
    {"Registration",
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
    {"GroupChoice", [](const AppState& state) { return desktop_set_competition_group(state, {"E1", "C2", "M21"}); },
     "SELECT competitor_id || ' ' || competition_group_name FROM competition_group_selections", {"C2 M21"}},
};

const Held kHeld[] = {{LongWriteKind::apply, "Apply"}, {LongWriteKind::index_build, "IndexRebuild"}};

struct Case {
    Held held;
    Write write;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.held.name << c.write.name; }

class LongWrites : public ::testing::TestWithParam<Case> {};

// The cycle's long write is held inside its transaction, the write lock taken, until the command's
// write has come to wait for it and then past the busy timeout: a write that gave up instead
// ends the hold with its error. Once the long write is let go, both are stored.
TEST_P(LongWrites, ACommandWriteWaitsPastTheBusyTimeoutAndBothAreStored) {
    Desk desk;
    TestPortal portal;
    prepare(desk, portal);
    make_index_stale_for(desk, GetParam().held.kind);

    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false, released = false;
    hold_in(desk, GetParam().held.kind, [&] {
        std::unique_lock lock(mutex);
        holding = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    });
    const auto release = [&] {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    };

    Result<void> cycle_result;
    std::thread cycle([&] { cycle_result = run_sync_cycle(desk.app); });
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 60s, [&] { return holding; });
    }
    if (!holding) {
        release();
        cycle.join();
        FAIL() << "the long write never began: " << (cycle_result ? "" : cycle_result.error());
    }
    EXPECT_TRUE(write_lock_taken(desk));

    std::optional<Result<void>> written;
    std::thread command([&] {
        auto result = GetParam().write.write(*desk.state);
        std::lock_guard lock(mutex);
        written = std::move(result);
        changed.notify_all();
    });
    bool ended_early;
    {
        // Looked at again and again: nothing tells when the write begins to wait.
        std::unique_lock lock(mutex);
        const auto give_up = std::chrono::steady_clock::now() + 60s;
        while (!written && desk.state->long_write.waiting() == 0 && std::chrono::steady_clock::now() < give_up)
            changed.wait_for(lock, 5ms);
        changed.wait_for(lock, kPastTheBusyTimeout, [&] { return written.has_value(); });
        ended_early = written.has_value();
    }
    release();
    cycle.join();
    command.join();
    ASSERT_FALSE(ended_early) << "the write ended while the long write held the lock: "
                              << (*written ? "stored" : written->error());
    ASSERT_TRUE(*written) << written->error();
    ASSERT_TRUE(cycle_result) << cycle_result.error();

    EXPECT_EQ(desk.column(GetParam().write.query), GetParam().write.stored);
    EXPECT_EQ(desk.scalar("SELECT last_name FROM source_competitors WHERE competitor_id = 'C2'"), "Kuusk");
    EXPECT_EQ(desk.column("SELECT term FROM competitor_terms WHERE competitor_id = 'C2' ORDER BY term"),
              (Rows{"102", "jaan", "kuusk"}));
    EXPECT_TRUE(index_in_step(desk));
    EXPECT_EQ(desk.scalar("SELECT last_competitor_version FROM sync_meta"), "2");
}

std::vector<Case> all_cases() {
    std::vector<Case> cases;
    for (const auto& held : kHeld)
        for (const auto& write : kWrites) cases.push_back({held, write});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Writes, LongWrites, ::testing::ValuesIn(all_cases()), [](const auto& info) {
    return std::string(info.param.held.name) + info.param.write.name;
});

// Whether a write of another thread would now wait for a long write: not at all when none is
// marked. A mark left behind keeps the probe waiting; it is given up after a minute.
bool marked_for_others(const Desk& desk) {
    auto answer = std::make_shared<std::promise<bool>>();
    auto waited = answer->get_future();
    std::thread([state = desk.state, answer] { answer->set_value(state->long_write.wait_for_end()); }).detach();
    if (waited.wait_for(60s) == std::future_status::timeout) return true;
    return waited.get();
}

// Whatever throws inside a long write, its mark goes with it: a later write that meets the lock
// held by someone else waits the plain busy timeout, not for ever. Its transaction is rolled back.
TEST(LongWriteMark, AHookThatThrowsLeavesNoMarkAndNothingWritten) {
    for (const auto& held : kHeld) {
        SCOPED_TRACE(held.name);
        Desk desk;
        TestPortal portal;
        prepare(desk, portal);
        make_index_stale_for(desk, held.kind);
        hold_in(desk, held.kind, [] { throw std::runtime_error("the hook threw"); });

        const auto result = run_sync_cycle(desk.app);
        if (held.kind == LongWriteKind::apply) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), "the hook threw");
            EXPECT_EQ(desk.scalar("SELECT last_name FROM source_competitors WHERE competitor_id = 'C2'"), "Kask");
        } else {
            EXPECT_TRUE(result) << result.error();
            EXPECT_FALSE(index_in_step(desk));
            EXPECT_NE(desk.log_text().find("Competitor search index not built; searching without it: the hook threw"),
                      std::string::npos);
        }
        EXPECT_FALSE(write_lock_taken(desk));
        EXPECT_FALSE(marked_for_others(desk));
    }
}

// Only a long write is waited for: another writer that keeps the lock makes a command's write give
// up after the busy timeout, as before.
TEST(LongWriteMark, AnyOtherHolderOfTheLockStillEndsTheWriteWithLocked) {
    Desk desk;
    auto holder = desk.connect();
    ASSERT_TRUE(db::execute_batch(holder, "BEGIN IMMEDIATE"));
    auto write = desktop_set_competition_group(*desk.state, {"E1", "C2", "M21"});
    ASSERT_TRUE(db::execute_batch(holder, "ROLLBACK"));
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error(), "database is locked");
}

// Every cycle leaves the index in step, also one that ends before it reaches the portal: a desk
// that cannot sync still searches through its index. Neither start-up nor a page load builds it.
TEST(RegisterIndex, EveryCycleBuildsAStaleIndexWhateverItsOutcome) {
    struct Reach {
        const char* name;
        bool settings;
        bool live;
        bool succeeds;
    };
    const Reach reaches[] = {
        {"no portal settings", false, false, false},
        {"a portal that refuses", true, false, false},
        {"an answer applied", true, true, true},
    };
    for (const auto& reach : reaches) {
        SCOPED_TRACE(reach.name);
        Desk desk;
        TestPortal portal;
        prepare(desk, portal);
        if (!reach.settings) desk.sql("DELETE FROM device_config");
        if (!reach.live)
            desk.config("portalBaseUrl", "http://127.0.0.1:" + std::to_string(testing::refused_port()));
        desk.sql("INSERT INTO source_competitors(competitor_id, kav_number, first_name, last_name) VALUES ('C3', "
                 "'103', 'Uus', 'Tulija')");
        ASSERT_TRUE(init_db(*desk.state));
        EXPECT_FALSE(index_in_step(desk)) << "init_db leaves it to the sync engine";

        EXPECT_EQ(run_sync_cycle(desk.app).has_value(), reach.succeeds);
        EXPECT_TRUE(index_in_step(desk));
        EXPECT_EQ(desk.column("SELECT term FROM competitor_terms WHERE competitor_id = 'C3' ORDER BY term"),
                  (Rows{"103", "tulija", "uus"}));
    }
}

}  // namespace
}  // namespace quillonda
