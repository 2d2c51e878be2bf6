/*
 * Tests the SQLite layer. It covers opening connections from AppState or a path, including the
 * journal mode, lock waits and write-ahead log size. It also covers mapping rows to records by
 * column name, execute's parameter binding and its one-statement rule, and how run_transaction
 * rolls back and waits on locks. The RFC 3339 text that the clock writes and reads is tested as
 * well. Several tests open two connections on one temporary file, some on separate threads, to
 * produce real lock contention.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <regex>
#include <string>
#include <thread>

#include "runtime/clock.hpp"
#include "database/rows.hpp"
#include "db_fixture.hpp"
#include "outbox_helpers.hpp"
#include "runtime/state.hpp"
#include "records/shared.hpp"

namespace quillonda {
namespace {

using testing::exec_sql;
using testing::TempDatabase;

// Each unusable state fails with its own message: an unset path, a path guard marked broken, and a
// path whose parent folder does not exist, which SQLite itself cannot create.
TEST(Connection, StateWithoutUsablePathFails) {
    TempDatabase temp;
    AppState no_path;
    AppState broken;
    ASSERT_TRUE(broken.db_path.set(temp.path()));
    broken.db_path.mark_broken();
    AppState bad_dir;
    ASSERT_TRUE(bad_dir.db_path.set(temp.path("missing-dir/quillonda.sqlite")));

    struct Case {
        const char* name;
        const AppState& state;
        std::string error;
    };
    const Case cases[] = {
        {"no path yet", no_path, "Database is not initialized"},
        {"poisoned lock", broken, "State lock failed"},
        {"folder missing", bad_dir, "unable to open database file"},
    };
    for (const auto& c : cases) {
        auto conn = open_db_connection(c.state);
        ASSERT_FALSE(conn) << c.name;
        EXPECT_EQ(conn.error(), c.error) << c.name;
    }
    // None of them touched a file.
    EXPECT_TRUE(std::filesystem::is_empty(temp.dir()));

    // Only a usable path creates the file, so opening a connection is what brings a new database
    // into being.
    AppState ready;
    ASSERT_TRUE(ready.db_path.set(temp.path()));
    auto conn = open_db_connection(ready);
    ASSERT_TRUE(conn) << conn.error();
    EXPECT_TRUE(std::filesystem::exists(temp.path()));
}

// Two connections that open a new file at the same moment (init_db's check and its writes, say)
// both get it in WAL mode: the one that meets the other's switch tries again.
TEST(Connection, TwoOpeningANewFileTogetherBothGetIt) {
    TempDatabase temp;
    // Many rounds make it likely that the two opens overlap at least once; each round uses a fresh
    // file, so both opens meet a new database.
    for (int round = 0; round < 200; ++round) {
        const std::string path = temp.path("new-" + std::to_string(round) + ".sqlite");
        // The latch holds both threads until each has arrived, releasing them together.
        std::latch start(2);
        // Starting each slot as a failure means an open that never ran shows up as an error rather
        // than as a connection.
        Result<db::Connection> opened[2] = {fail("<not opened>"), fail("<not opened>")};
        std::thread other([&] {
            start.arrive_and_wait();
            opened[1] = open_db_connection(path);
        });
        start.arrive_and_wait();
        opened[0] = open_db_connection(path);
        other.join();
        for (auto& conn : opened) {
            ASSERT_TRUE(conn) << "round " << round << ": " << conn.error();
            auto mode = db::query_one<ConfigValueRow>(*conn, "SELECT journal_mode AS config_value FROM pragma_journal_mode");
            ASSERT_TRUE(mode && *mode);
            EXPECT_EQ((*mode)->config_value, "wal");
        }
    }
}

// A large write grows the write-ahead log; while a connection stays open the file stays too, but
// once the log has been copied back into the database a later write cuts it to 64 MiB.
TEST(Connection, TheWriteAheadLogIsCutBackAfterALargeWrite) {
    TempDatabase temp;
    auto kept = open_db_connection(temp.path());  // idle, as start-up keeps one
    ASSERT_TRUE(kept) << kept.error();
    auto conn = open_db_connection(temp.path());
    ASSERT_TRUE(conn) << conn.error();
    exec_sql(*conn, "CREATE TABLE big (b BLOB); CREATE TABLE small (n INTEGER)");
    // An 80 MiB blob pushes the log past the 64 MiB limit checked next.
    exec_sql(*conn, "INSERT INTO big VALUES (zeroblob(80 * 1024 * 1024))");
    const std::string wal = temp.path() + "-wal";
    constexpr std::uintmax_t kLimit = 64 * 1024 * 1024;
    EXPECT_GT(std::filesystem::file_size(wal), kLimit);
    // The first small write finds the log copied back, the next one starts it over.
    for (int i = 0; i < 2; ++i) exec_sql(*conn, "INSERT INTO small VALUES (1)");
    EXPECT_LE(std::filesystem::file_size(wal), kLimit);
}

TEST(RowReading, ColumnsAreFoundByNameAndFailuresEndTheQuery) {
    TempDatabase temp;
    auto conn = temp.open_with_schema();
    // Rows are inserted as e2 then e1; the ORDER BY in the query returns e1 first regardless.
    exec_sql(conn, "INSERT INTO events VALUES ('e2', 'Kevad', NULL), ('e1', 'Sügis', '2026-09-01')");

    // Column order in the SELECT does not matter; a JSON-named record reads snake_case columns.
    auto rows = db::query_rows<EventRow>(conn, "SELECT start_date, name, event_id FROM events ORDER BY event_id");
    ASSERT_TRUE(rows) << rows.error();
    // A NULL start_date becomes an empty optional rather than an error.
    EXPECT_EQ(*rows, (std::vector<EventRow>{{"e1", "Sügis", "2026-09-01"}, {"e2", "Kevad", std::nullopt}}));

    struct Case {
        std::string sql;
        std::string error;
    };
    // In the second case, DESC puts e2 first, and its NULL start_date aliased as name fails the
    // non-null name field.
    const Case cases[] = {
        {"SELECT event_id, name, start_date AS start FROM events", "Column `start_date` was not present in query"},
        {"SELECT event_id, start_date AS name, start_date FROM events ORDER BY event_id DESC",
         "Unexpected null for non-null column"},
        // Fields are taken in order: the NULL name is met before the missing start_date.
        {"SELECT event_id, NULL AS name FROM events", "Unexpected null for non-null column"},
        {"SELECT event_id, name, start_date FROM no_such_table", "no such table: no_such_table"},
    };
    for (const auto& c : cases) {
        auto failed = db::query_rows<EventRow>(conn, c.sql);
        ASSERT_FALSE(failed) << c.sql;
        EXPECT_EQ(failed.error(), c.error) << c.sql;
    }

    // Bound parameters of every kind, and an optional integer read back.
    auto bound = db::execute(conn, "INSERT INTO payment_groups VALUES (?, ?, ?, ?, ?)", std::string("pg'1"), "Nimi",
                             std::optional<std::string>{}, std::optional<std::int64_t>{12}, 3);
    // The bound values are a string, a C string, an empty optional, a filled optional integer and
    // a plain int, one for each column.
    ASSERT_TRUE(bound) << bound.error();
    // The quote in "pg'1" round-trips because it is bound as a parameter, not spliced into the
    // SQL.
    auto group = db::query_one<PaymentGroupRow>(conn, "SELECT * FROM payment_groups WHERE payment_group_id = ?", "pg'1");
    ASSERT_TRUE(group && *group);
    // The NULL bound for color_hex reads back as an empty optional.
    EXPECT_FALSE((*group)->color_hex);
    EXPECT_EQ((*group)->global_price_override, 12);
    EXPECT_EQ((*group)->sort_order, 3);
}

TEST(Statements, EmptyTextsAreStoredAsEmptyAndOneStatementRunsAtATime) {
    TempDatabase temp;
    auto conn = temp.open_with_schema();
    // A default string_view and an empty std::string both store '' rather than NULL; quote() makes
    // the difference visible.
    ASSERT_TRUE(db::execute(conn, "INSERT INTO events VALUES (?, ?, ?)", "e1", std::string_view(), std::string()));
    EXPECT_EQ(testing::rows_of(conn, "SELECT quote(name), quote(start_date) FROM events"), std::vector<std::string>{"'' ''"});

    struct Case {
        const char* sql;
        bool refused;
    };
    // A second statement is refused even when it is not valid SQL, while trailing semicolons,
    // blanks and a comment count as no statement.
    const Case cases[] = {
        {"DELETE FROM events; DROP TABLE events", true},
        {"DELETE FROM events; not even sql", true},
        {"DELETE FROM events WHERE event_id = 'x';", false},
        {"DELETE FROM events WHERE event_id = 'x'; ;  -- only a comment after it\n", false},
    };
    for (const auto& c : cases) {
        auto r = db::execute(conn, c.sql);
        // Comparing the error text, or "" on success, lets one expectation cover both accepted and
        // refused cases.
        EXPECT_EQ(r ? "" : r.error(), c.refused ? "statement text holds more than one statement" : "") << c.sql;
    }
    // A refused text ran no part of itself.
    EXPECT_EQ(testing::rows_of(conn, "SELECT event_id FROM events"), std::vector<std::string>{"e1"});
}

TEST(Transaction, RollsBackUnlessCommitted) {
    TempDatabase temp;
    auto conn = temp.open_with_schema();
    // Returns -1 when the query fails, so a failure can never pass as a count of 0 or 1.
    const auto count = [&] {
        auto row = db::query_one<CountRow>(conn, "SELECT COUNT(*) AS count FROM events");
        return row && *row ? (*row)->count : -1;
    };
    // The first insert succeeds and the second breaks the unique key; the whole transaction is
    // undone, leaving 0 rows.
    auto failed = db::run_transaction(conn, [&]() -> Result<void> {
        QUILLONDA_TRY(db::execute(conn, "INSERT INTO events VALUES ('e1', 'A', NULL)"));
        return db::execute(conn, "INSERT INTO events VALUES ('e1', 'again', NULL)");
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "UNIQUE constraint failed: events.event_id");
    EXPECT_EQ(count(), 0);
    // Autocommit being on shows the failed transaction left no BEGIN open on the connection.
    EXPECT_TRUE(sqlite3_get_autocommit(conn.get()));
    auto done = db::run_transaction(conn, [&] { return db::execute(conn, "INSERT INTO events VALUES ('e1', 'A', NULL)"); });
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(count(), 1);
}

TEST(Transaction, StartingWithAReadWaitsForAWriterInsteadOfFailing) {
    TempDatabase temp;
    auto writer = temp.open_with_schema();
    auto other = open_db_connection(temp.path());
    ASSERT_TRUE(other) << other.error();
    // The writer takes the write lock and holds an uncommitted row until the thread commits it 300
    // ms later.
    ASSERT_TRUE(db::execute_batch(writer, "BEGIN IMMEDIATE"));
    ASSERT_TRUE(db::execute(writer, "INSERT INTO events VALUES ('e1', 'A', NULL)"));
    std::thread committer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(db::execute_batch(writer, "COMMIT"));
    });
    // Reads first, then writes what it read: sees the writer's row once it is committed.
    auto copied = db::run_transaction(*other, [&]() -> Result<void> {
        auto row = db::query_one<CountRow>(*other, "SELECT COUNT(*) AS count FROM events");
        QUILLONDA_TRY(row);
        // Stores the count it read as text in the name column, to be read back below.
        return db::execute(*other, "INSERT INTO events VALUES ('e2', ?, NULL)", std::to_string((*row)->count));
    });
    committer.join();
    ASSERT_TRUE(copied) << copied.error();
    // Reading back 1 rather than 0 shows the transaction ran after the writer's commit, not
    // against the earlier snapshot.
    auto name = db::query_one<CountRow>(*other, "SELECT CAST(name AS INTEGER) AS count FROM events WHERE event_id = 'e2'");
    ASSERT_TRUE(name && *name);
    EXPECT_EQ((*name)->count, 1);
}

TEST(Transaction, WriterWaitsForTheBusyTimeoutThenFailsWithLocked) {
    TempDatabase temp;
    auto holder = temp.open_with_schema();
    auto other = open_db_connection(temp.path());
    ASSERT_TRUE(other) << other.error();
    // The holder never commits, so its lock lasts until holder is destroyed at the end of the
    // test.
    ASSERT_TRUE(db::execute_batch(holder, "BEGIN IMMEDIATE"));
    const auto start = std::chrono::steady_clock::now();
    auto write = db::execute(*other, "INSERT INTO events VALUES ('e1', 'A', NULL)");
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error(), "database is locked");
    // The failed write must have kept retrying for at least 4.9 s before it reported the lock.
    EXPECT_GE(waited, std::chrono::milliseconds(4900));
}

TEST(Clock, Rfc3339TextKeepsOnlySignificantFractionDigits) {
    using namespace std::chrono;
    const sys_time<nanoseconds> base = sys_days{2026y / May / 9} + 7h + 3min + 5s;
    struct Case {
        nanoseconds offset;
        std::string text;
    };
    // Trailing zero digits are dropped, so 500 ms prints ".5" and 123456700 ns prints seven
    // digits; a whole second prints no fraction.
    const Case cases[] = {
        {0ns, "2026-05-09T07:03:05Z"},
        {500ms, "2026-05-09T07:03:05.5Z"},
        {123456700ns, "2026-05-09T07:03:05.1234567Z"},
        {1ns, "2026-05-09T07:03:05.000000001Z"},
        {999999999ns, "2026-05-09T07:03:05.999999999Z"},
    };
    for (const auto& c : cases) {
        auto text = format_rfc3339(base + c.offset);
        ASSERT_TRUE(text) << text.error();
        EXPECT_EQ(*text, c.text);
    }

    auto now = now_rfc3339();
    ASSERT_TRUE(now) << now.error();
    EXPECT_TRUE(read_rfc3339(*now));
    // The pattern requires any fraction to end in a non-zero digit, and allows none when the
    // second is whole.
    EXPECT_TRUE(std::regex_match(*now, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{0,8}[1-9])?Z)"))) << *now;
}

// Times written with fractions of other lengths, or with an offset, compare as the moments they are.
TEST(Clock, Rfc3339TextReadAsAnInstant) {
    struct Case {
        const char* a;
        const char* b;
        std::strong_ordering order;
    };
    // An offset is subtracted: 10:03:05 at +03:00 equals 07:03:05Z, and a lowercase z is accepted.
    // In the last case, ten fraction digits equal nine, so the extra digit is cut off rather than
    // rounded up.
    const Case cases[] = {
        {"2026-05-09T07:03:05.5Z", "2026-05-09T07:03:05.500Z", std::strong_ordering::equal},
        {"2026-05-09T07:03:05Z", "2026-05-09T07:03:05.000000000Z", std::strong_ordering::equal},
        {"2026-05-09T07:03:05.1234567Z", "2026-05-09T07:03:05.123Z", std::strong_ordering::greater},
        {"2026-05-09T07:03:05.9Z", "2026-05-09T07:03:06Z", std::strong_ordering::less},
        {"2026-05-09T10:03:05+03:00", "2026-05-09T07:03:05z", std::strong_ordering::equal},
        {"2026-05-08T23:30:00-07:30", "2026-05-09T07:00:00Z", std::strong_ordering::equal},
        {"2026-12-31T23:59:59.9999999999Z", "2026-12-31T23:59:59.999999999Z", std::strong_ordering::equal},
    };
    for (const auto& c : cases) {
        const auto a = read_rfc3339(c.a);
        const auto b = read_rfc3339(c.b);
        ASSERT_TRUE(a && b) << c.a << " " << c.b;
        EXPECT_TRUE((*a <=> *b) == c.order) << c.a << " " << c.b;
    }
    // Rejected inputs include a missing time or zone, a space separator, an impossible day, hour
    // 24, an empty fraction, an offset without a colon and trailing text.
    for (const char* text : {"", "2026-05-09", "2026-05-09T07:03:05", "2026-05-09 07:03:05Z", "2026-02-30T07:03:05Z",
                             "2026-05-09T24:00:00Z", "2026-05-09T07:03:05.Z", "2026-05-09T07:03:05+0300",
                             "2026-05-09T07:03:05Zjunk"}) {
        EXPECT_FALSE(read_rfc3339(text)) << text;
    }
}

}  // namespace
}  // namespace quillonda
