/*
 * Checks the sync bookkeeping kept in a store: the status built from the sync_meta row and the
 * outbox, the failure record, and the request a cycle collects from pending outbox items. Each
 * test builds its own testing::Store and seeds it with raw SQL through the outbox helpers. It then
 * compares what read_sync_status, record_sync_failure, collect_sync_request and
 * count_pending_outbox return, and the outbox rows they leave behind.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "database/sync_state.hpp"
#include "json/value.hpp"
#include "outbox_helpers.hpp"

namespace quillonda {
namespace {

using testing::exec_sql;
using testing::one_of;
using testing::outbox_sql;

TEST(SyncState, FreshStore) {
    testing::Store store;
    auto status = read_sync_status(store.conn);
    ASSERT_TRUE(status) << status.error();
    // A fresh store reads as idle, with no last success, error or detail and zero pending items,
    // and the collected request equals a default-built one.
    EXPECT_EQ(*status, (SyncStatus{"idle", std::nullopt, std::nullopt, std::nullopt, 0}));
    auto request = collect_sync_request(store.conn);
    ASSERT_TRUE(request) << request.error();
    EXPECT_EQ(*request, DeviceSyncCycleRequest{});
}

TEST(SyncState, FailureRecordKeepsTheLastSuccess) {
    testing::Store store;
    // One pending item is seeded so the failure status shows a pending count of 1 beside the kept
    // last success.
    exec_sql(store.conn, "UPDATE sync_meta SET last_successful_sync_at = '2026-05-09T07:03:05Z', worker_status = "
                         "'online', last_competitor_version = 12, last_sync_error_detail = 'old detail';" +
                             outbox_sql(1, "registration_cleared", "pending"));
    const struct {
        std::optional<std::string> detail;
    } cases[] = {{std::nullopt}, {"POST /api/sync/device-cycle -> 502"}};
    // Both cases run on one store in turn; a nullopt detail replaces the earlier detail rather
    // than keeping it.
    for (const auto& c : cases) {
        auto status = record_sync_failure(store.conn, "Portal unreachable", c.detail);
        ASSERT_TRUE(status) << status.error();
        EXPECT_EQ(*status, (SyncStatus{"offline", "2026-05-09T07:03:05Z", "Portal unreachable", c.detail, 1}));
    }
    // Recording a failure leaves the competitor version as it was.
    EXPECT_EQ(one_of(store.conn, "SELECT last_competitor_version FROM sync_meta"), "12");
}

TEST(SyncState, RequestListsPendingItemsInOrder) {
    testing::Store store;
    // Items go in out of order (4, 2, 3, 9); the synced item 3 carries a payload that is not JSON
    // and must neither appear nor fail the request.
    exec_sql(store.conn,
             outbox_sql(4, "payment_group_member_added", "pending", R"({"paymentGroupId":"G1","competitorId":"C1"})") +
                 outbox_sql(2, "registration_cleared", "pending", R"({"eventId":"E1","localSeq":2})") +
                 outbox_sql(3, "registration_created", "synced", "not even json") +
                 outbox_sql(9, "reserved_code_claimed", "pending", R"({"code":"A1","isManualKav":false})") +
                 "INSERT INTO event_versions(event_id, version) VALUES ('E1', 3), ('E2', 0);"
                 "UPDATE sync_meta SET last_competitor_version = 77;");
    auto request = collect_sync_request(store.conn);
    ASSERT_TRUE(request) << request.error();
    EXPECT_EQ(request->since_competitor_version, 77);
    EXPECT_EQ(request->event_versions, (std::unordered_map<std::string, std::int64_t>{{"E1", 3}, {"E2", 0}}));
    std::vector<std::string> items;
    for (const auto& item : request->pending_registrations) {
        EXPECT_TRUE(item.payload.is_object());
        EXPECT_EQ(item.status, "pending");
        EXPECT_EQ(item.created_at, "2026-01-01T00:00:00Z");
        // Payloads are printed back through to_json_text, so item 4's keys show in sorted order
        // rather than the order they were written.
        items.push_back(std::to_string(item.local_seq) + " " + item.type + " " + json::to_json_text(item.payload));
    }
    EXPECT_EQ(items, (std::vector<std::string>{
                         R"(2 registration_cleared {"eventId":"E1","localSeq":2})",
                         R"(4 payment_group_member_added {"competitorId":"C1","paymentGroupId":"G1"})",
                         R"(9 reserved_code_claimed {"code":"A1","isManualKav":false})",
                     }));
    EXPECT_EQ(count_pending_outbox(store.conn).value_or(-1), 3);
    // Exactly the collected items are marked sent; they stay pending and go out again.
    EXPECT_EQ(testing::rows_of(store.conn, "SELECT local_seq, status, sent FROM outbox ORDER BY local_seq"),
              (std::vector<std::string>{"2 pending 1", "3 synced 0", "4 pending 1", "9 pending 1"}));
    // Collecting again returns the same items, since marking them sent did not take them out of
    // pending.
    auto again = collect_sync_request(store.conn);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->pending_registrations, request->pending_registrations);
}

// It can never be sent: it fails alone, and the others go out.
TEST(SyncState, PendingPayloadThatIsNotJsonFailsAsThatOneItem) {
    testing::Store store;
    exec_sql(store.conn, outbox_sql(1, "registration_cleared", "pending") +
                             outbox_sql(2, "registration_created", "pending", "{\"a\":") +
                             outbox_sql(3, "payment_group_member_added", "pending"));
    std::vector<UnreadableItem> unreadable;
    // Pending items whose payload will not parse are reported through this list instead of failing
    // the whole request.
    auto request = collect_sync_request(store.conn, &unreadable);
    ASSERT_TRUE(request) << request.error();
    std::vector<std::int64_t> carried;
    for (const auto& item : request->pending_registrations) carried.push_back(item.local_seq);
    EXPECT_EQ(carried, (std::vector<std::int64_t>{1, 3}));
    ASSERT_EQ(unreadable.size(), 1u);
    EXPECT_EQ(unreadable.front().local_seq, 2);
    EXPECT_EQ(unreadable.front().item_type, "registration_created");
    // The stored error is the parser's own message for that payload, with its line and column.
    EXPECT_EQ(unreadable.front().error, json::parse_value("{\"a\":").error());
    EXPECT_NE(unreadable.front().error.find(" at line 1 column "), std::string::npos) << unreadable.front().error;
    EXPECT_EQ(testing::rows_of(store.conn, "SELECT local_seq, status, sent FROM outbox ORDER BY local_seq"),
              (std::vector<std::string>{"1 pending 1", "2 failed 0", "3 pending 1"}));
}

TEST(SyncState, MissingMetaRow) {
    testing::Store store;
    exec_sql(store.conn, "DELETE FROM sync_meta");
    // Without the sync_meta row, each of the three calls fails with the same error instead of
    // falling back to defaults.
    const std::vector<std::function<std::string(db::Connection&)>> reads = {
        [](auto& c) { return read_sync_status(c).error(); },
        [](auto& c) { return record_sync_failure(c, "x", std::nullopt).error(); },
        [](auto& c) { return collect_sync_request(c).error(); },
    };
    for (const auto& read : reads) EXPECT_EQ(read(store.conn), "Record not found");
}

}  // namespace
}  // namespace quillonda
