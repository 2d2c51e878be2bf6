/*
 * Runs the desk as a harness process against a test portal whose device-cycle answer is streamed,
 * and checks the 256 MiB answer limit from both sides. Each test seeds the store with the portal's
 * settings and one pending outbox item, starts the desk, and waits for the start-up cycle to leave
 * the syncing status. It then reads that final status, queries the store through a fresh SQLite
 * connection, and reads the desk's peak memory. An oversized answer must leave the item pending
 * and end offline. An answer just under the limit must apply every streamed competitor and mark
 * the item synced.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "database/schema.hpp"
#include "database/sqlite.hpp"
#include "json/value.hpp"
#include "support/harness_driver.hpp"
#include "support/portal.hpp"

namespace quillonda {
namespace {

using json::Value;
using testing::HarnessLine;
using testing::HarnessProcess;
using testing::PortalReply;
using testing::StreamedBody;
using testing::TestPortal;
using testing::XdgHome;

// Binary mebibyte, so 256 * kMiB is the same 256 MiB that the desk's size error names.
constexpr std::size_t kMiB = 1024 * 1024;

// A store that was set up before: the portal's settings and one report waiting to go out.
void seed_store(const XdgHome& home, const TestPortal& portal) {
    std::filesystem::create_directories(home.data_dir());
    auto conn = open_db_connection(home.database().string());
    ASSERT_TRUE(conn) << conn.error();
    ASSERT_TRUE(ensure_schema(*conn));
    // The base URL points the desk at this portal. The single pending outbox row has local_seq 1,
    // which an ackSeqInclusive of 1 acknowledges, so its status afterwards shows whether an answer
    // was applied.
    ASSERT_TRUE(db::execute_batch(*conn, "INSERT INTO device_config VALUES ('portalBaseUrl', '" + portal.base_url() +
                                             "'), ('apiKey', 'answer-key');"
                                             "INSERT INTO outbox(local_seq, item_type, payload, created_at, status) "
                                             "VALUES (1, 'payment_group_member_added', '{}', '2026-05-09T07:00:00Z', "
                                             "'pending');"));
}

// Returns the first column of the first row as text, or an empty string when there is no row. A
// failed open returns the error text instead, so a comparison prints it. It opens its own
// connection to read what the desk process committed.
std::string scalar(const XdgHome& home, const std::string& sql) {
    auto conn = open_db_connection(home.database().string());
    if (!conn) return conn.error();
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(conn->get(), sql.c_str(), -1, &stmt, nullptr);
    std::string out;
    if (sqlite3_step(stmt) == SQLITE_ROW) out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    return out;
}

// The status the start-up cycle ends with, once it has ended.
Value startup_cycle_end(HarnessProcess& desk) {
    // Waits up to five minutes for the first line whose payload status is no longer syncing. Lines
    // without a payload are skipped, and a null Value comes back when none arrives in time.
    const auto ended = desk.wait_for(
        1,
        [](const HarnessLine& l) {
            const Value* payload = l.value.find("payload");
            return payload != nullptr && *payload->find("status") != Value("syncing");
        },
        std::chrono::minutes(5));
    return ended.empty() ? Value() : *ended.front().value.find("payload");
}

// A success answer past the limit, with or without a Content-Length: the cycle ends with the
// size text, nothing is applied, and the desk never holds much more than the limit.
TEST(PortalAnswers, ASuccessAnswerPastTheLimitIsRefused) {
    // Both HTTP framings must be refused: with a Content-Length the size is declared in the
    // headers, while in chunks it only shows as the body arrives.
    for (const bool content_length : {true, false}) {
        SCOPED_TRACE(content_length ? "with a Content-Length" : "in chunks");
        TestPortal portal;
        auto body = std::make_shared<StreamedBody>();
        body->head = R"({"ackSeqInclusive":1,"rejected":[],"events":[)";
        // 300 * 1024 pieces of 1024 bytes each (1023 spaces and a comma) make 300 MiB of events,
        // past the 256 MiB limit before head and tail are counted.
        body->count = 300 * 1024;
        body->piece = [](std::size_t) { return std::string(1023, ' ') + ","; };
        // Supplies an element after the last piece's trailing comma and closes the list and
        // object, so the body stays well-formed JSON.
        body->tail = "{}]}";
        body->content_length = content_length;
        portal.set_reply("/api/sync/device-cycle", PortalReply{.streamed = body});
        XdgHome home;
        seed_store(home, portal);

        HarnessProcess desk(home);
        const Value status = startup_cycle_end(desk);
        ASSERT_EQ(desk.finish(), 0);
        EXPECT_EQ(status.find("status") ? *status.find("status") : Value(), Value("offline"));
        EXPECT_EQ(status.find("lastError") ? *status.find("lastError") : Value(),
                  Value("Portal answer is larger than 256 MiB"));
        // Still pending: the refused answer's acknowledgement of sequence 1 was not applied.
        EXPECT_EQ(scalar(home, "SELECT status FROM outbox"), "pending");
        ASSERT_TRUE(desk.peak_memory_kib());
        const long peak_mb = *desk.peak_memory_kib() / 1024;
        std::printf("peak memory, 300 MiB answer %s: %ld MiB\n", content_length ? "with a length" : "in chunks",
                    peak_mb);
        // The peak is in KiB, so times 1024 gives bytes. 350,000,000 bytes is about 334 MiB,
        // roughly 78 MiB over the 256 MiB limit.
        EXPECT_LT(*desk.peak_memory_kib() * 1024, 350'000'000) << peak_mb << " MiB";
    }
}

// A register of about 1,000,000 competitors in one answer just under the limit applies, and the
// desk's peak memory stays below four times the answer's size.
TEST(PortalAnswers, AnAnswerJustUnderTheLimitApplies) {
    TestPortal portal;
    auto body = std::make_shared<StreamedBody>();
    // Builds change i as an upsert of competitor c followed by i zero-padded to seven digits, so
    // every piece has the same length. Each piece starts with a comma so that it follows the
    // previous element.
    const auto change = [](std::size_t i) {
        char text[320];
        const int n = std::snprintf(
            text, sizeof text,
            R"(,{"rowVersion":1,"competitorId":"c%07zu","changeType":"upsert","changedAt":"2026-05-01T10:00:00Z",)"
            R"("competitor":{"competitorId":"c%07zu","kavNumber":"%07zu","firstName":"Mari","lastName":"Tamm%07zu",)"
            R"("gender":"F","dob":"1990-01-01","club":"OK Kape","siCard":"%07zu"}})",
            i, i, i, i, i);
        return std::string(text, static_cast<std::size_t>(n));
    };
    body->head = R"({"ackSeqInclusive":1,"acceptedCount":1,"rejected":[],"events":[],"paymentGroups":[],)"
                 R"("mapPreferences":[],"competitionGroups":[],"reservedCodes":[],"eventSnapshots":[],)"
                 R"("competitorDelta":{"currentVersion":2,"latestRowVersion":2,"nextSinceRowVersion":2,)"
                 R"("nextAfterCompetitorId":"","hasMore":false,"changes":[)" +
                 change(0).substr(1);
    body->tail = "]}}";
    body->piece = [change](std::size_t i) { return change(i + 1); };
    // Reserves 4096 bytes for the tail and slack. With equal pieces, count = (268,435,456 - 4096 -
    // head length) / piece length.
    body->count = (256 * kMiB - 4096 - body->head.size()) / change(1).size();
    // Guards that the chosen count really keeps the whole answer within the limit that the
    // previous test exceeds.
    ASSERT_LE(body->size(), 256 * kMiB);
    portal.set_reply("/api/sync/device-cycle", PortalReply{.streamed = body});
    // A successful cycle is followed by a heartbeat, which gets an empty JSON answer here.
    portal.set_reply("/api/sync/heartbeat", {200, "{}"});
    XdgHome home;
    seed_store(home, portal);

    HarnessProcess desk(home);
    const Value status = startup_cycle_end(desk);
    ASSERT_EQ(desk.finish(), 0);
    EXPECT_EQ(status.find("status") ? *status.find("status") : Value(), Value("online"))
        << json::to_json_text(status);
    // count streamed pieces plus change(0) in the head give count + 1 competitors.
    EXPECT_EQ(scalar(home, "SELECT COUNT(*) FROM source_competitors"), std::to_string(body->count + 1));
    EXPECT_EQ(scalar(home, "SELECT status FROM outbox"), "synced");
    ASSERT_TRUE(desk.peak_memory_kib());
    // Peak bytes divided by the answer's bytes. For an answer near 256 MiB, the bound of 4.0
    // allows about 1 GiB.
    const double times = static_cast<double>(*desk.peak_memory_kib()) * 1024 / static_cast<double>(body->size());
    std::printf("peak memory, %zu-byte answer: %ld MiB, %.2f times its size\n", body->size(),
                *desk.peak_memory_kib() / 1024, times);
    EXPECT_LT(times, 4.0);
}

}  // namespace
}  // namespace quillonda
