#pragma once

// The store side of sync: the one-row sync_meta table, the pending outbox, and the data of a
// device-cycle request. The sync engine itself keeps nothing between cycles.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/apply.hpp"
#include "database/rows.hpp"
#include "database/sqlite.hpp"
#include "records/cycle.hpp"
#include "records/sync_status.hpp"
#include "result.hpp"
#include "runtime/app.hpp"

namespace quillonda {

inline constexpr const char* kRecordNotFound = "Record not found";

// The stored status ("idle", "online" or "offline"; never "syncing") with the pending count.
Result<SyncStatus> read_sync_status(db::Connection& conn);

// Re-reads the stored status into AppState without emitting.
Result<SyncStatus> refresh_sync_status(const AppHandle& app);

// Pending outbox rows of every item type.
Result<std::int64_t> count_pending_outbox(db::Connection& conn);

// Marks the last cycle failed ("offline") and returns the status read after the write.
Result<SyncStatus> record_sync_failure(db::Connection& conn, std::string_view message,
                                       const std::optional<std::string>& detail);

// A pending item whose payload is not JSON (a damaged or foreign file): it can never be sent.
struct UnreadableItem {
    std::int64_t local_seq = 0;
    std::string item_type;
    std::string error;  // the JSON reader's
};

// The cursor, the event versions and every pending outbox item in ascending local_seq, sent or
// not; the collected items are marked sent in the same transaction. An item whose payload is not
// JSON is marked "failed" in that transaction instead and left out, so that it never holds up the
// others; it is added to `unreadable` when that is given.
Result<DeviceSyncCycleRequest> collect_sync_request(db::Connection& conn,
                                                    std::vector<UnreadableItem>* unreadable = nullptr);

Result<PendingOutboxItem> outbox_row_to_push_item(const OutboxRecord& row);

}  // namespace quillonda
