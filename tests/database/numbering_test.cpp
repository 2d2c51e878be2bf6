#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "database/apply.hpp"
#include "database/outbox.hpp"
#include "database/transactions.hpp"
#include "json/value.hpp"
#include "outbox_helpers.hpp"
#include "records/cycle.hpp"

namespace quillonda {
namespace {

using testing::exec_sql;
using testing::one_of;
using testing::outbox_of;
using testing::registrations_of;
using Rows = std::vector<std::string>;

CreateRegistrationInputs create_for(std::string_view competitor, std::string_view id) {
    return {.event_id = "E1", .competitor_id = competitor, .course_id = "K2", .competition_group_name = "M35",
            .payment_method = "cash", .created_at = "2026-05-09T07:03:05Z", .registration_id = id,
            .device_id = "desk-key", .price_cents = 1200};
}

// A file written before the numbering mark and the sent mark existed: its pending report of C1
// holds the largest number, 7.
const char* kOlderFile = R"sql(
        CREATE TABLE registrations (registration_id TEXT PRIMARY KEY, device_id TEXT NOT NULL, event_id TEXT NOT NULL,
            competitor_id TEXT NOT NULL, course_id TEXT NOT NULL, competition_group_name TEXT NOT NULL,
            price_cents INTEGER NOT NULL, paid_price_cents INTEGER NOT NULL DEFAULT 0,
            payment_method TEXT NOT NULL DEFAULT 'cash', created_at_device TEXT NOT NULL, local_seq INTEGER NOT NULL);
        CREATE TABLE outbox (local_seq INTEGER PRIMARY KEY, item_type TEXT NOT NULL, payload TEXT NOT NULL,
            created_at TEXT NOT NULL, status TEXT NOT NULL);
        CREATE TABLE sync_meta (singleton INTEGER PRIMARY KEY CHECK (singleton = 1),
            last_competitor_version INTEGER NOT NULL DEFAULT 0, last_successful_sync_at TEXT, last_sync_error TEXT,
            last_sync_error_detail TEXT, worker_status TEXT NOT NULL DEFAULT 'idle');
        INSERT INTO sync_meta VALUES (1, 3, NULL, NULL, NULL, 'online');
        INSERT INTO registrations VALUES ('R7', 'desk-key', 'E1', 'C1', 'K1', 'M21', 1500, 1500, 'cash',
                                          '2026-01-01T00:00:00Z', 7);
        INSERT INTO outbox VALUES (5, 'payment_group_member_added', '{}', '2026-01-01T00:00:00Z', 'synced');
        INSERT INTO outbox VALUES (7, 'registration_created', '{}', '2026-01-01T00:00:00Z', 'pending');
    )sql";

TEST(Numbering, AnOlderDatabaseKeepsItsNumbersRisingAfterTheUpgrade) {
    testing::TempDatabase temp;
    auto conn = open_db_connection(temp.path());
    ASSERT_TRUE(conn) << conn.error();
    exec_sql(*conn, kOlderFile);
    auto upgraded = ensure_schema(*conn);
    ASSERT_TRUE(upgraded) << upgraded.error();
    EXPECT_EQ(one_of(*conn, "SELECT highest_local_seq FROM sync_meta"), "7");
    // The version that wrote the file sent every pending item with each cycle.
    EXPECT_EQ(testing::rows_of(*conn, "SELECT local_seq, sent FROM outbox ORDER BY local_seq"), (Rows{"5 0", "7 1"}));

    // A new course for C1 deletes the report numbered 7; the number is not handed out again.
    ASSERT_TRUE(create_registration_tx(*conn, create_for("C1", "R8")));
    ASSERT_TRUE(add_payment_group_member_tx(*conn, {"G1", "C1", "2026-05-09T07:03:05Z"}));
    EXPECT_EQ(outbox_of(*conn), (Rows{"5 payment_group_member_added synced", "8 registration_cleared pending",
                                      "9 registration_created pending", "10 payment_group_member_added pending"}));
    EXPECT_EQ(registrations_of(*conn), Rows{"9 C1 R8"});
}

// An upgrade that fails once the sent mark's column is added (a full disk, a desk closed at that
// moment) leaves the older version's reports counted as sent after the next start: that version
// sent them with every cycle, so the portal may hold them.
TEST(Numbering, AnUpgradeThatFailsHalfwayStillCountsTheOlderReportsAsSent) {
    testing::TempDatabase temp;
    auto conn = open_db_connection(temp.path());
    ASSERT_TRUE(conn) << conn.error();
    exec_sql(*conn, std::string(kOlderFile) +
                        "CREATE TRIGGER full_disk BEFORE UPDATE ON outbox BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
    auto failed = ensure_schema(*conn);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "disk full");
    exec_sql(*conn, "DROP TRIGGER full_disk");
    auto upgraded = ensure_schema(*conn);
    ASSERT_TRUE(upgraded) << upgraded.error();
    EXPECT_EQ(testing::rows_of(*conn, "SELECT local_seq, sent FROM outbox ORDER BY local_seq"), (Rows{"5 0", "7 1"}));
}

// A reinstalled desk under its old key: the first snapshot brings its own registrations back.
TEST(Numbering, OwnRegistrationsUpTo40FromTheFirstSnapshotMakeTheNextNumber41) {
    testing::Store store;
    std::string registrations;
    for (int seq : {3, 40, 17}) {
        registrations += std::string(registrations.empty() ? "" : ",") + R"({"registrationId":"P)" +
                         std::to_string(seq) + R"(","deviceId":"desk-key","eventId":"E1","competitorId":"X)" +
                         std::to_string(seq) + R"(","courseId":"K1","competitionGroupName":"M21","priceCents":1500,)" +
                         R"("paidPriceCents":1500,"paymentMethod":"cash","createdAtDevice":"2026-01-01T00:00:00Z",)" +
                         R"("localSeq":)" + std::to_string(seq) + "}";
    }
    auto answer = decode_device_sync_cycle_response(
        R"({"ackSeqInclusive":0,"acceptedCount":0,"rejected":[],"events":[{"eventId":"E1","name":"Kevad"}],)"
        R"("paymentGroups":[],"mapPreferences":[],"competitionGroups":[],"competitorDelta":{"currentVersion":0,)"
        R"("latestRowVersion":0,"nextSinceRowVersion":0,"nextAfterCompetitorId":"","hasMore":false,"changes":[]},)"
        R"("reservedCodes":[],"eventSnapshots":[{"version":1,"mode":"snapshot","data":{"event":{"eventId":"E1",)"
        R"("name":"Kevad"},"competitors":[],"classes":[],"courses":[],"filters":[],"pricing":[],"registrations":[)" +
        registrations + "]}}]}");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(next_local_seq(store.conn).value_or(-1), 1);
    ASSERT_TRUE(apply_sync_response(store.conn, *answer));
    EXPECT_EQ(next_local_seq(store.conn).value_or(-1), 41);
    ASSERT_TRUE(create_registration_tx(store.conn, create_for("C1", "R41")));
    EXPECT_EQ(outbox_of(store.conn), Rows{"41 registration_created pending"});
}

// An answer with one snapshot of E1 holding these registrations.
DeviceSyncCycleResponse snapshot_answer(const std::string& registrations) {
    auto answer = decode_device_sync_cycle_response(
        R"({"ackSeqInclusive":0,"acceptedCount":0,"rejected":[],"events":[{"eventId":"E1","name":"Kevad"}],)"
        R"("paymentGroups":[],"mapPreferences":[],"competitionGroups":[],"competitorDelta":{"currentVersion":0,)"
        R"("latestRowVersion":0,"nextSinceRowVersion":0,"nextAfterCompetitorId":"","hasMore":false,"changes":[]},)"
        R"("reservedCodes":[],"eventSnapshots":[{"version":1,"mode":"snapshot","data":{"event":{"eventId":"E1",)"
        R"("name":"Kevad"},"competitors":[],"classes":[],"courses":[],"filters":[],"pricing":[],"registrations":[)" +
        registrations + "]}}]}");
    if (!answer) throw std::runtime_error(answer.error());
    return *answer;
}

std::string pulled(const std::string& id, const std::string& device, const std::string& seq) {
    return R"({"registrationId":")" + id + R"(","deviceId":")" + device +
           R"(","eventId":"E1","competitorId":"X)" + id + R"(","courseId":"K1","competitionGroupName":"M21",)"
           R"("priceCents":1500,"paidPriceCents":0,"paymentMethod":"cash","createdAtDevice":"2026-01-01T00:00:00Z",)"
           R"("localSeq":)" + seq + "}";
}

// Stored as sent, but never a number this desk counts from: the next number stays small, also
// after a restart, and no number wraps round. The line lies 2^32 numbers below 2^53 - 1.
TEST(Numbering, APulledNumberAboveTheLineLeavesTheNextNumberSmall) {
    for (const char* device : {"other", "desk-key"}) {
        for (const char* seq : {"9223372036854775807", "9007199254740992", "9007199254740991", "9007199254739991",
                                "9007194959773696"}) {
            SCOPED_TRACE(std::string(device) + " " + seq);
            testing::Store store;
            exec_sql(store.conn, "INSERT INTO device_config VALUES ('apiKey', 'desk-key');");
            auto report = apply_sync_response(
                store.conn, snapshot_answer(pulled("P1", "other", "7") + "," + pulled("PX", device, seq)));
            ASSERT_TRUE(report) << report.error();
            EXPECT_EQ(report->numbers_not_counted, 1u);
            EXPECT_EQ(one_of(store.conn, "SELECT local_seq FROM registrations WHERE registration_id = 'PX'"), seq);
            ASSERT_TRUE(create_registration_tx(store.conn, create_for("C1", "R8")));

            auto restarted = store.second();
            ASSERT_TRUE(ensure_schema(restarted));
            EXPECT_EQ(next_local_seq(restarted).value_or(-1), 9);
            ASSERT_TRUE(create_registration_tx(restarted, create_for("C2", "R9")));
            EXPECT_EQ(outbox_of(restarted),
                      (Rows{"8 registration_created pending", "9 registration_created pending"}));
            EXPECT_EQ(one_of(restarted, "SELECT COUNT(*) FROM (SELECT local_seq FROM outbox UNION ALL SELECT "
                                        "local_seq FROM registrations) WHERE local_seq < 1"),
                      "0");
        }
    }
}

// The last pulled number that counts still raises the mark, leaving 2^32 numbers to this desk.
TEST(Numbering, APulledNumberAtTheLineCounts) {
    testing::Store store;
    auto report = apply_sync_response(store.conn, snapshot_answer(pulled("P1", "other", "9007194959773695")));
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->numbers_not_counted, 0u);
    EXPECT_EQ(next_local_seq(store.conn).value_or(-1), 9007194959773696);
    ASSERT_TRUE(ensure_schema(store.conn));
    EXPECT_EQ(next_local_seq(store.conn).value_or(-1), 9007194959773696);
}

// At the ceiling no number is made: every write fails whole and writes nothing. One number short
// of it, a new registration that needs a cleared item and itself does not fit either.
TEST(Numbering, PastTheCeilingTheNumbersAreUsedUp) {
    struct Case {
        const char* name;
        std::string mark;
        std::function<Result<void>(db::Connection&)> write;
    };
    const auto no_result = [](auto r) -> Result<void> {
        QUILLONDA_TRY(r);
        return {};
    };
    const std::vector<Case> cases = {
        {"a registration", "9007199254740991",
         [](auto& c) { return create_registration_tx(c, create_for("C2", "R2")); }},
        {"a member added", "9007199254740991",
         [](auto& c) { return add_payment_group_member_tx(c, {"G1", "C1", "2026-05-09T07:03:05Z"}); }},
        {"a newcomer", "9007199254740991",
         [](auto& c) {
             return claim_reserved_code_tx(c, {.create_competitor = true, .competitor_id = "N1", .code = "A100",
                                               .event_id = "E1", .course_id = "K1",
                                               .created_at = "2026-05-09T07:03:05Z", .registration_id = "R3",
                                               .device_id = "desk-key"});
         }},
        {"a withdrawal", "9007199254740991",
         [&](auto& c) {
             return no_result(clear_registration_tx(c, {true, "E1", "C1", "2026-05-09T07:03:05Z", "desk-key"}));
         }},
        {"a new course over a synced registration, one number short", "9007199254740990",
         [](auto& c) { return create_registration_tx(c, create_for("C1", "R4")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::Store store;
        exec_sql(store.conn, testing::registration_sql("R1", "desk-key", "C1", 1) +
                                 testing::outbox_sql(1, "registration_created", "synced") +
                                 "UPDATE sync_meta SET highest_local_seq = " + c.mark + ";");
        const auto before = testing::dump_of(store.conn);
        auto written = c.write(store.conn);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), "registration numbers are used up");
        EXPECT_EQ(testing::dump_of(store.conn), before);
    }
}

// An older version raised the mark from a pulled number to the top, or above the line; the next
// start finds it again from the numbers this desk can count from. A mark that this desk's own
// items reached above the line stays.
TEST(Numbering, AMarkRaisedFromAPulledNumberByAnOlderVersionIsFoundAgain) {
    struct Case {
        const char* name;
        std::string pulled;  // the number of another desk's registration, also the mark
        std::string item;    // an item of this desk's at or above the line, if any
        std::string mark;
    };
    const std::vector<Case> cases = {
        {"past the ceiling", "9223372036854775807", "", "3"},
        {"at the ceiling", "9007199254740991", "", "3"},
        {"just above the line", "9007194959773696", "", "3"},
        {"above the line, this desk's items after it", "9007199254739991",
         "INSERT INTO outbox VALUES (9007199254739992, 'registration_cleared', '{}', '2026-01-01T00:00:00Z', "
         "'synced', 0); UPDATE sync_meta SET highest_local_seq = 9007199254739992;",
         "9007199254739992"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::Store store;
        exec_sql(store.conn, testing::outbox_sql(3, "registration_created", "synced") +
                                 "INSERT INTO registrations(registration_id, device_id, event_id, competitor_id, "
                                 "course_id, competition_group_name, price_cents, created_at_device, local_seq) VALUES "
                                 "('PX', 'other', 'E1', 'X', 'K1', 'M21', 0, '2026-01-01T00:00:00Z', " +
                                 c.pulled + "); UPDATE sync_meta SET highest_local_seq = " + c.pulled + ";" + c.item);
        ASSERT_TRUE(ensure_schema(store.conn));
        EXPECT_EQ(one_of(store.conn, "SELECT highest_local_seq FROM sync_meta"), c.mark);
    }
}

// Without a mark (the sync_meta row removed by hand, or inserted again by the next start) the
// number is found from both tables.
TEST(Numbering, AMissingMarkIsFoundFromBothTables) {
    struct Case {
        const char* name;
        std::string change;
    };
    const std::vector<Case> cases = {
        {"row removed", "DELETE FROM sync_meta"},
        {"row inserted again", "DELETE FROM sync_meta; INSERT INTO sync_meta(singleton) VALUES (1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::Store store;
        exec_sql(store.conn, testing::outbox_sql(12, "payment_group_member_added", "synced") +
                                 testing::registration_sql("P30", "other", "X1", 30) +
                                 testing::outbox_sql(20, "registration_cleared", "pending") + c.change);
        EXPECT_EQ(next_local_seq(store.conn).value_or(-1), 31);
        ASSERT_TRUE(add_payment_group_member_tx(store.conn, {"G1", "C1", "2026-05-09T07:03:05Z"}));
        EXPECT_EQ(next_local_seq(store.conn).value_or(-1), 32);
        ASSERT_TRUE(ensure_schema(store.conn));
        EXPECT_EQ(next_local_seq(store.conn).value_or(-1), 32);
    }
}

}  // namespace
}  // namespace quillonda
