#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "database/rows.hpp"
#include "database/sqlite.hpp"
#include "support/desk_seed.hpp"
#include "support/harness_driver.hpp"
#include "json/value.hpp"
#include "lib/dispatch.hpp"
#include "runtime/publish.hpp"

namespace quillonda {
namespace {

using namespace std::chrono_literals;
using json::Object;
using json::Value;

// A desk without window or sync loop: the real dispatcher over a real database file, with an
// emitter that records every event.
struct Desk {
    explicit Desk(bool with_database = true) {
        app.state = std::make_shared<AppState>();
        app.tasks = std::make_shared<TaskRunner>();
        app.emit = [this](std::string_view event, const std::string& payload) {
            std::lock_guard lock(mutex);
            events.push_back(std::string(event) + " " + payload);
        };
        if (!with_database) return;
        const auto path = (home.root / "quillonda.sqlite").string();
        EXPECT_TRUE(app.state->db_path.set(path));
        auto init = call("init_db");
        EXPECT_EQ(init.value_or(init.error()), "null");
        auto conn = open_db_connection(path);
        EXPECT_TRUE(conn && db::execute_batch(*conn, testing::kDeskSeed)) << (conn ? "seed failed" : conn.error());
    }
    ~Desk() { app.tasks->wait_idle(); }

    // Sends a command and waits for its one answer.
    Result<std::string> call(std::string_view command, Object args = {}) {
        auto answered = std::make_shared<std::promise<Result<std::string>>>();
        auto future = answered->get_future();
        invoke_handler(app, command, Value(std::move(args)),
                       [answered](Result<std::string> answer) { answered->set_value(std::move(answer)); });
        if (future.wait_for(20s) != std::future_status::ready) return fail("<no answer>");
        return future.get();
    }

    std::vector<std::string> take_events() {
        std::lock_guard lock(mutex);
        return std::exchange(events, {});
    }

    // The first column of a query's first row, as text ("" when there is none).
    std::string scalar(const std::string& sql) {
        auto conn = open_db_connection(*app.state);
        auto stmt = conn ? db::prepare(*conn, sql) : Result<db::Statement>(fail(conn.error()));
        if (!stmt) return "<" + stmt.error() + ">";
        auto row = stmt->step();
        if (!row || !*row) return "";
        const auto* text = sqlite3_column_text(stmt->get(), 0);
        return text ? reinterpret_cast<const char*>(text) : "NULL";
    }

    std::int64_t pending_rows() {
        auto conn = open_db_connection(*app.state);
        auto rows = db::query_one<CountRow>(*conn, "SELECT COUNT(*) AS count FROM outbox WHERE status = 'pending'");
        return rows && *rows ? (*rows)->count : -1;
    }

    testing::XdgHome home;
    AppHandle app;
    std::mutex mutex;
    std::vector<std::string> events;
};

Value status_payload(const std::string& event_line) {
    const auto space = event_line.find(' ');
    auto parsed = json::parse_value(std::string_view(event_line).substr(space + 1));
    return parsed ? *parsed : Value();
}

std::string word_of(const std::string& event_line) {
    const Value payload = status_payload(event_line);
    const Value* status = payload.find("status");
    return status != nullptr && status->is_string() ? *status->as_string() : "<none>";
}

Object create_request(std::string competitor) {
    return Object{{"request", Object{{"eventId", "ev1"},
                                     {"competitorId", std::move(competitor)},
                                     {"courseId", "c1"},
                                     {"competitionGroupName", "Open"},
                                     {"paidPriceCents", 1500},
                                     {"paymentMethod", "cash"}}}};
}

TEST(Dispatcher, RefusesUnknownNamesAndBadArgumentsWithThePageTexts) {
    struct Case {
        const char* command;
        Object args;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"Desktop_bootstrap", {}, "Command Desktop_bootstrap not found"},
        {"desktop_force_Sync", {}, "Command desktop_force_Sync not found"},
        {"", {}, "Command  not found"},
        {"desktop_select_event", {{"eventid", "ev1"}},
         "invalid args `eventId` for command `desktop_select_event`: command desktop_select_event missing required "
         "key eventId"},
        {"set_device_config", {{"key", 5}, {"value", "x"}},
         "invalid args `key` for command `set_device_config`: invalid type: integer `5`, expected a string"},
        {"set_device_config", {{"key", "textScale"}},
         "invalid args `value` for command `set_device_config`: command set_device_config missing required key value"},
        {"desktop_query_competitors", {{"request", Object{{"filterId", "all"}}}},
         "invalid args `request` for command `desktop_query_competitors`: missing field `query`"},
        {"open_external_url", {},
         "invalid args `url` for command `open_external_url`: command open_external_url missing required key url"},
        // The asynchronous commands answer the same texts from their tasks.
        {"desktop_create_registration", {},
         "invalid args `request` for command `desktop_create_registration`: command desktop_create_registration "
         "missing required key request"},
        {"desktop_create_registration",
         {{"request", Object{{"eventId", "ev1"}, {"competitorId", "p1"}, {"competitionGroupName", "Open"},
                             {"paidPriceCents", 1500}, {"paymentMethod", "cash"}}}},
         "invalid args `request` for command `desktop_create_registration`: missing field `courseId`"},
        {"desktop_claim_reserved_code", {{"request", "R001"}},
         "invalid args `request` for command `desktop_claim_reserved_code`: invalid type: string \"R001\", expected "
         "struct DesktopClaimReservedCodeRequest"},
        {"desktop_update_registration_payment",
         {{"request", Object{{"eventId", "ev1"}, {"competitorId", "p1"}, {"paidPriceCents", 1.5},
                             {"paymentMethod", "cash"}}}},
         "invalid args `request` for command `desktop_update_registration_payment`: invalid type: floating point "
         "`1.5`, expected i64"},
    };
    Desk desk;
    for (const auto& c : cases) {
        auto answer = desk.call(c.command, c.args);
        ASSERT_FALSE(answer) << c.command << " answered " << *answer;
        EXPECT_EQ(answer.error(), c.expected) << c.command;
    }
    EXPECT_TRUE(desk.take_events().empty()) << "a refused command publishes nothing";
}

TEST(Dispatcher, OpensOnlyWebAddresses) {
    // Each of these could start a local program through its handler; none reaches GIO.
    const std::vector<std::string> refused = {"file:///etc/passwd", "javascript:alert(1)", "mailto:desk@example.org",
                                              "", "httpx://example.org", " https://example.org", "/usr/bin/xterm",
                                              "smb://server/share"};
    Desk desk(false);
    for (const auto& url : refused) {
        auto answer = desk.call("open_external_url", {{"url", url}});
        ASSERT_FALSE(answer) << url;
        EXPECT_EQ(answer.error(), "Only http and https addresses can be opened") << url;
    }
}

TEST(Dispatcher, CommandsBeforeTheDatabasePathIsStoredSayNotInitialized) {
    Desk desk(false);
    for (const char* command : {"desktop_get_sync_status", "init_db", "desktop_bootstrap", "get_device_config"}) {
        auto answer = desk.call(command);
        ASSERT_FALSE(answer) << command;
        EXPECT_EQ(answer.error(), "Database is not initialized") << command;
    }
    auto write = desk.call("desktop_create_registration", create_request("p1"));
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error(), "Database is not initialized");
    EXPECT_TRUE(desk.take_events().empty());
}

TEST(StatusPublication, StoresThenEmitsOnceAndRefreshEmitsNothing) {
    Desk desk;
    SyncStatus status{.status = "offline", .last_error = "Sync failed with status 503 Service Unavailable",
                      .pending_registrations = 4};
    ASSERT_TRUE(publish_sync_status(desk.app, status));
    auto events = desk.take_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0],
              "desktop://sync-status {\"status\":\"offline\",\"lastSuccessfulSyncAt\":null,\"lastError\":\"Sync "
              "failed with status 503 Service Unavailable\",\"lastErrorDetail\":null,\"pendingRegistrations\":4}");
    EXPECT_EQ(desk.app.state->sync_status.get().value(), status);

    // The command re-reads the database (a fresh file: idle, nothing pending) and stays silent.
    EXPECT_EQ(desk.call("desktop_get_sync_status").value_or("<failed>"),
              "{\"status\":\"idle\",\"lastSuccessfulSyncAt\":null,\"lastError\":null,\"lastErrorDetail\":null,"
              "\"pendingRegistrations\":0}");
    EXPECT_EQ(desk.app.state->sync_status.get().value(), SyncStatus{});
    EXPECT_TRUE(desk.take_events().empty());

    desk.app.state->sync_status.mark_broken();
    auto broken = publish_sync_status(desk.app, status);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "State lock failed");
    auto refreshed = desk.call("desktop_get_sync_status");
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(refreshed.error(), "State lock failed");
    EXPECT_TRUE(desk.take_events().empty());
}

bool a_cycle_waits(AppState& state) {
    std::lock_guard lock(state.sync_backlog.mutex);
    return state.sync_backlog.waiting != nullptr;
}

TEST(AsynchronousCommands, WritesPublishOnceAndJoinTheOneCycleThatWaitsBehindTheRunningOne) {
    Desk desk;
    std::vector<std::future<Result<std::string>>> writes;
    Result<std::string> forced = fail("<not answered>");
    std::atomic<bool> forced_answered = false;
    {
        // Stands for a cycle that is running: the next cycle waits behind it, and every later
        // request joins that one.
        auto running_cycle = desk.app.state->sync_lock.acquire();

        const struct {
            const char* command;
            Object args;
            std::int64_t pending_after;
        } steps[] = {
            {"desktop_create_registration", create_request("p1"), 1},
            {"desktop_create_registration", create_request("p2"), 2},
            {"desktop_update_registration_payment",
             {{"request", Object{{"eventId", "ev1"}, {"competitorId", "p1"}, {"paidPriceCents", 0},
                                 {"paymentMethod", "debt"}}}},
             2},  // a registration not yet sent has its pending row rewritten
        };
        for (const auto& step : steps) {
            auto answer = desk.call(step.command, step.args);
            ASSERT_TRUE(answer) << step.command << ": " << answer.error();
            auto events = desk.take_events();
            ASSERT_EQ(events.size(), 1u) << step.command;
            const Value payload = status_payload(events[0]);
            EXPECT_EQ(*payload.find("pendingRegistrations"), Value(step.pending_after));
            EXPECT_EQ(step.pending_after, desk.pending_rows());
            EXPECT_EQ(word_of(events[0]), "idle") << "the stored word, never syncing";
        }

        // A force sync never blocks the dispatching thread, which goes on serving commands; a
        // write answered after it comes after its task's start.
        invoke_handler(desk.app, "desktop_force_sync", Value(Object{}), [&](Result<std::string> answer) {
            forced = std::move(answer);
            forced_answered = true;
        });
        EXPECT_FALSE(forced_answered) << "the call returned before its cycle could run";
        EXPECT_TRUE(desk.call("desktop_get_sync_status").has_value());
        EXPECT_TRUE(desk.call("set_device_config", {{"key", "textScale"}, {"value", "1.2"}}).has_value());
        std::this_thread::sleep_for(200ms);
        EXPECT_FALSE(forced_answered) << "the force sync must wait for the running cycle";
        EXPECT_TRUE(a_cycle_waits(*desk.app.state));
        EXPECT_TRUE(desk.take_events().empty());
    }
    desk.app.tasks->wait_idle();
    ASSERT_TRUE(forced_answered);
    ASSERT_FALSE(forced);
    EXPECT_EQ(forced.error(), "Missing local sync config.");

    // The three writes and the force sync shared one cycle.
    std::vector<std::string> words;
    for (const auto& e : desk.take_events()) words.push_back(word_of(e));
    EXPECT_EQ(words, (std::vector<std::string>{"syncing", "offline"}));
    EXPECT_FALSE(a_cycle_waits(*desk.app.state));
    EXPECT_EQ(desk.pending_rows(), 2) << "failed cycles leave the rows pending";
}

// A task that throws answers its command with the exception's text (a fixed one when it carries
// none); the runner counts it as ended, and the next command is served as usual.
TEST(AsynchronousCommands, ATaskThatThrowsAnswersWithItsTextAndTheDeskGoesOn) {
    struct Case {
        const char* name;
        std::function<Result<std::string>()> body;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"a standard exception", []() -> Result<std::string> { throw std::runtime_error("disk on fire"); },
         "disk on fire"},
        {"anything else", []() -> Result<std::string> { throw 7; }, "the command ended with an unknown error"},
    };
    Desk desk;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::promise<Result<std::string>> answered;
        spawn_command_task(desk.app, c.body, [&](Result<std::string> answer) { answered.set_value(std::move(answer)); });
        auto future = answered.get_future();
        ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
        auto answer = future.get();
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.expected);
        desk.app.tasks->wait_idle();

        auto next = desk.call("desktop_create_registration", create_request(std::string("p1")));
        EXPECT_TRUE(next.has_value()) << next.error();
        desk.app.tasks->wait_idle();
    }
}

// A long write of another connection, as the apply of a big portal answer holds it: the write lock
// taken (BEGIN IMMEDIATE) and marked on the state, so the desk's writes wait for its end.
class HeldLongWrite {
public:
    explicit HeldLongWrite(const AppState& state) : conn_(open_db_connection(*state.db_path.get().value()).value()) {
        EXPECT_TRUE(db::execute_batch(conn_, "BEGIN IMMEDIATE"));
        mark_.emplace(state.long_write.begin(LongWriteKind::apply));
    }
    ~HeldLongWrite() { end(); }
    void end() {
        if (!mark_) return;
        EXPECT_TRUE(db::execute_batch(conn_, "ROLLBACK"));
        mark_.reset();
    }

private:
    db::Connection conn_;
    std::optional<LongWrite::Held> mark_;
};

// Dispatches from a thread of its own, the window's: false when the call has not come back while
// the long write holds the lock (the write is then let go, so the test ends).
bool dispatched_at_once(Desk& desk, HeldLongWrite& write, std::string_view command, Object args,
                        std::shared_ptr<std::promise<Result<std::string>>> answered) {
    std::promise<void> returned;
    auto back = returned.get_future();
    std::thread window([&] {
        invoke_handler(desk.app, command, Value(std::move(args)),
                       [answered](Result<std::string> answer) { answered->set_value(std::move(answer)); });
        returned.set_value();
    });
    const bool at_once = back.wait_for(60s) == std::future_status::ready;
    if (!at_once) write.end();
    window.join();
    return at_once;
}

// Until the command's wait for the long write has begun (it waits off the window's thread).
bool waits_for_the_write(const AppState& state) {
    for (int i = 0; i < 60000 && state.long_write.waiting() == 0; ++i) std::this_thread::sleep_for(1ms);
    return state.long_write.waiting() > 0;
}

// Every synchronous command that writes, called while a long write holds the store: the window's
// thread is free again at once, and the command answers once the write has ended, as it would
// have answered without it.
// init_db is one of them on a file it must mend; on a file in place it only reads.
TEST(SynchronousCommands, ALongWriteKeepsTheirAnswerWaitingButNeverTheWindowsThread) {
    struct Case {
        const char* command;
        Object args;
        std::string answer_starts;  // the beginning of the answer's JSON text
        std::string query;          // what the command stored
        std::string stored;
        std::string arrange = {};   // SQL run before the long write begins
    };
    const auto request = [](Object fields) { return Object{{"request", std::move(fields)}}; };
    const std::vector<Case> cases = {
        {"init_db", {}, "null", "SELECT COUNT(*) FROM pragma_table_info('reserved_codes') WHERE name = 'email'", "1",
         "ALTER TABLE reserved_codes DROP COLUMN email"},
        {"init_db", {}, "null", "SELECT competition_group_name FROM registrations", "c1",
         "UPDATE registrations SET competition_group_name = ''"},
        {"set_device_config", {{"key", "textScale"}, {"value", "1.8"}}, "null",
         "SELECT config_value FROM device_config WHERE config_key = 'textScale'", "1.8"},
        {"desktop_select_event", {{"eventId", "ev1"}}, R"({"selectedEventId":"ev1")",
         "SELECT config_value FROM device_config WHERE config_key = 'selectedEventId'", "ev1"},
        {"desktop_set_competition_group",
         request({{"eventId", "ev1"}, {"competitorId", "p2"}, {"competitionGroupName", "Open"}}), "null",
         "SELECT competition_group_name FROM competition_group_selections WHERE competitor_id = 'p2'", "Open"},
        {"desktop_update_competitor_data", request({{"competitorId", "p2"}, {"dob", "1986-04-04"}}), "null",
         "SELECT dob FROM source_competitors WHERE competitor_id = 'p2'", "1986-04-04"},
        {"desktop_clear_registration", request({{"eventId", "ev1"}, {"competitorId", "p1"}}),
         R"({"selectedEventId":"ev1")", "SELECT COUNT(*) FROM registrations WHERE competitor_id = 'p1'", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        Desk desk;
        ASSERT_TRUE(desk.call("desktop_select_event", {{"eventId", "ev1"}}));
        ASSERT_TRUE(desk.call("desktop_create_registration", create_request("p1")));
        desk.app.tasks->wait_idle();
        if (!c.arrange.empty()) {
            ASSERT_EQ(desk.scalar(c.arrange), "");
        }

        auto answered = std::make_shared<std::promise<Result<std::string>>>();
        auto answer = answered->get_future();
        HeldLongWrite write(*desk.app.state);
        ASSERT_TRUE(dispatched_at_once(desk, write, c.command, c.args, answered)) << "the window's thread waited";
        ASSERT_TRUE(waits_for_the_write(*desk.app.state));
        EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout) << "answered while the write held the lock";
        write.end();

        ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
        auto result = answer.get();
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->substr(0, c.answer_starts.size()), c.answer_starts);
        EXPECT_EQ(desk.scalar(c.query), c.stored);
    }
}

// Each command that only reads, sent behind a synchronous write that waits for a long write,
// answers while the write still waits, from the store as it was before that write; init_db on a
// file in place is one of them. A read whose selected event is gone leaves its tidy-up for later
// rather than wait for the write lock.
TEST(ReadCommands, AnswerWhileAWriteAheadOfThemWaitsForALongWrite) {
    struct Case {
        const char* command;
        Object args;
        std::string answer_holds;  // a piece of the answer's JSON text
        std::string arrange = {};  // SQL run before the long write begins
    };
    const std::string gone = "UPDATE device_config SET config_value = 'gone' WHERE config_key = 'selectedEventId'";
    const Object search{{"request", Object{{"filterId", "all"}, {"query", "Tamm"}}}};
    const std::vector<Case> cases = {
        {"init_db", {}, "null"},
        {"get_device_config", {}, R"({"selectedEventId":"ev1"})"},  // no textScale: the write has not run
        {"desktop_bootstrap", {}, R"("eventState":{"selectedEventId":"ev1")"},
        {"desktop_bootstrap", {}, R"("eventState":{"selectedEventId":"")", gone},
        {"desktop_query_competitors", search, R"("competitorId":"p1")"},
        {"desktop_query_competitors", search, R"("competitorId":"p1")", gone},
        {"desktop_get_reserved_codes", {}, R"("code":"R001")"},
        {"desktop_get_all_registrations", {{"eventId", "ev1"}}, R"("competitorId":"p1")"},
        {"desktop_get_sync_status", {}, R"("pendingRegistrations":1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + (c.arrange.empty() ? "" : " with the selected event gone"));
        Desk desk;
        ASSERT_TRUE(desk.call("desktop_select_event", {{"eventId", "ev1"}}));
        ASSERT_TRUE(desk.call("desktop_create_registration", create_request("p1")));
        desk.app.tasks->wait_idle();
        ASSERT_EQ(desk.scalar("INSERT INTO reserved_codes(code) VALUES ('R001')"), "");
        if (!c.arrange.empty()) {
            ASSERT_EQ(desk.scalar(c.arrange), "");
        }

        auto written = std::make_shared<std::promise<Result<std::string>>>();
        auto write_answer = written->get_future();
        HeldLongWrite write(*desk.app.state);
        ASSERT_TRUE(dispatched_at_once(desk, write, "set_device_config", {{"key", "textScale"}, {"value", "1.8"}},
                                       written));
        ASSERT_TRUE(waits_for_the_write(*desk.app.state));

        auto read = desk.call(c.command, c.args);
        ASSERT_TRUE(read) << read.error();
        EXPECT_NE(read->find(c.answer_holds), std::string::npos) << *read;
        EXPECT_EQ(write_answer.wait_for(0s), std::future_status::timeout) << "the write came through first";
        if (!c.arrange.empty()) {
            EXPECT_EQ(desk.scalar("SELECT config_value FROM device_config WHERE config_key = 'selectedEventId'"),
                      "gone");
        }
        write.end();

        ASSERT_EQ(write_answer.wait_for(20s), std::future_status::ready);
        EXPECT_EQ(write_answer.get().value_or("<failed>"), "null");
        EXPECT_EQ(desk.scalar("SELECT config_value FROM device_config WHERE config_key = 'textScale'"), "1.8");
        // The next read that finds the lock free tidies up.
        ASSERT_TRUE(desk.call(c.command, c.args));
        EXPECT_EQ(desk.scalar("SELECT config_value FROM device_config WHERE config_key = 'selectedEventId'"),
                  c.arrange.empty() ? "ev1" : "");
    }
}

// While the writes lane is held up (a job there, let go by the test), the reads sent between the
// writes answer in the order they came, from the store before those writes; then the writes
// answer in the order they came, and the task of a registration that came after a setting starts
// after it, so the registration carries the device id just set.
TEST(SynchronousCommands, WritesAndTaskStartsKeepTheirOrderAndReadsGoOnInTheirOwn) {
    // Before the desk, which waits for every answer when it goes.
    std::mutex mutex;
    std::vector<std::string> answers;
    std::map<std::string, std::string> texts;
    Desk desk;
    const auto send = [&](std::string name, std::string_view command, Object args) {
        auto answered = std::make_shared<std::promise<void>>();
        invoke_handler(desk.app, command, Value(std::move(args)), [&, name, answered](Result<std::string> answer) {
            {
                std::lock_guard lock(mutex);
                answers.push_back(name + (answer ? "" : " failed: " + answer.error()));
                texts[name] = answer.value_or("");
            }
            answered->set_value();
        });
        return answered->get_future();
    };
    const auto device_id = [](std::string id) { return Object{{"key", "deviceId"}, {"value", std::move(id)}}; };
    std::promise<void> let_go;
    desk.app.tasks->run_in_turn(Lane::writes, [ahead = let_go.get_future().share()] { ahead.wait(); });

    auto id9 = send("deviceId", "set_device_config", device_id("desk-9"));
    std::vector<std::future<void>> reads;
    reads.push_back(send("config", "get_device_config", {}));
    send("registration", "desktop_create_registration", create_request("p1"));
    reads.push_back(send("init_db", "init_db", {}));
    send("event", "desktop_select_event", {{"eventId", "ev1"}});
    reads.push_back(send("status", "desktop_get_sync_status", {}));
    send("textScale", "set_device_config", {{"key", "textScale"}, {"value", "2.0"}});
    reads.push_back(send("bootstrap", "desktop_bootstrap", {}));

    for (auto& read : reads) ASSERT_EQ(read.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(id9.wait_for(0s), std::future_status::timeout);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(answers, (std::vector<std::string>{"config", "init_db", "status", "bootstrap"}));
        EXPECT_EQ(texts["config"], "{}") << "the store as it was before the setting";
    }
    EXPECT_EQ(desk.pending_rows(), 0) << "no write has run yet";
    let_go.set_value();
    desk.app.tasks->wait_idle();

    std::erase(answers, "registration");  // a task: its answer may come at any point after its start
    EXPECT_EQ(answers,
              (std::vector<std::string>{"config", "init_db", "status", "bootstrap", "deviceId", "event", "textScale"}));
    EXPECT_EQ(desk.scalar("SELECT json_extract(payload, '$.deviceId') FROM outbox"), "desk-9");
}

// How many times the sync lock has been taken so far (taking it once more to find out).
std::uint64_t sync_lock_takes(AppState& state) {
    const auto ticket = state.sync_lock.take_ticket();
    auto guard = state.sync_lock.wait_for(ticket);
    return ticket;
}

TEST(AsynchronousCommands, AFailedWriteStepPublishesNothingAndStartsNoCycle) {
    struct Case {
        const char* name;
        std::function<void(Desk&)> arrange;
        Object args;
        std::string expected;
        std::int64_t rows_committed;
    };
    const std::vector<Case> cases = {
        {"the store refuses", [](Desk&) {},
         Object{{"request", Object{{"eventId", "ev1"}, {"competitorId", "p1"}, {"courseId", "c1"},
                                   {"competitionGroupName", "Nobody"}, {"paidPriceCents", 0},
                                   {"paymentMethod", "cash"}}}},
         "Competition group not found.", 0},
        // After the commit: the change stays stored and pending for a later cycle.
        {"the status cannot be read",
         [](Desk& desk) {
             auto conn = open_db_connection(*desk.app.state);
             ASSERT_TRUE(conn && db::execute_batch(*conn, "DELETE FROM sync_meta"));
         },
         create_request("p1"), "Record not found", 1},
        {"the status lock is broken", [](Desk& desk) { desk.app.state->sync_status.mark_broken(); },
         create_request("p1"), "State lock failed", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desk desk;
        c.arrange(desk);
        const auto takes_before = sync_lock_takes(*desk.app.state);
        auto answer = desk.call("desktop_create_registration", c.args);
        desk.app.tasks->wait_idle();
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.expected);
        EXPECT_TRUE(desk.take_events().empty());
        EXPECT_EQ(sync_lock_takes(*desk.app.state), takes_before + 1) << "no cycle may have run";
        EXPECT_EQ(desk.pending_rows(), c.rows_committed);
    }
}

}  // namespace
}  // namespace quillonda
