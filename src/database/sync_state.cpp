/*
 * Reads and writes the store's sync bookkeeping: the single sync_meta row, the outbox and the
 * event versions. The status readers join the sync_meta row with a count of pending outbox rows.
 * refresh_sync_status copies that result into the app state, and record_sync_failure writes the
 * error before reading the status again. collect_sync_request builds a cycle request inside one
 * transaction, so the rows it reads are the same rows it marks sent or failed.
 */
#include "database/sync_state.hpp"

#include <utility>

#include "database/settings.hpp"
#include "json/value.hpp"

namespace quillonda {

namespace {

// Fetches the row keyed singleton = 1. An empty result becomes kRecordNotFound rather than a
// default record, so every caller fails when that row is absent.
Result<SyncMetaRecord> read_sync_meta(db::Connection& conn) {
    auto row = db::query_one<SyncMetaRecord>(
        conn,
        "SELECT last_competitor_version, last_successful_sync_at, last_sync_error, last_sync_error_detail, "
        "worker_status FROM sync_meta WHERE singleton = 1");
    QUILLONDA_TRY(row);
    if (!*row) return fail(kRecordNotFound);
    return std::move(**row);
}

}  // namespace

Result<std::int64_t> count_pending_outbox(db::Connection& conn) {
    // Counts by status only, so items already collected and marked sent still count until their
    // status leaves 'pending'.
    return query_count(conn, "SELECT COUNT(*) AS count FROM outbox WHERE status = 'pending'");
}

Result<SyncStatus> read_sync_status(db::Connection& conn) {
    auto meta = read_sync_meta(conn);
    QUILLONDA_TRY(meta);
    auto pending = count_pending_outbox(conn);
    QUILLONDA_TRY(pending);
    return SyncStatus{
        .status = std::move(meta->worker_status),
        .last_successful_sync_at = std::move(meta->last_successful_sync_at),
        .last_error = std::move(meta->last_sync_error),
        .last_error_detail = std::move(meta->last_sync_error_detail),
        .pending_registrations = *pending,
    };
}

Result<SyncStatus> refresh_sync_status(const AppHandle& app) {
    auto db = open_read_connection(app.app_state());
    QUILLONDA_TRY(db);
    auto status = read_sync_status(*db);
    QUILLONDA_TRY(status);
    // The app state changes only after both reads have succeeded. A failed read leaves the
    // previous status in place.
    QUILLONDA_TRY(app.app_state().sync_status.set(*status));
    return status;
}

Result<SyncStatus> record_sync_failure(db::Connection& conn, std::string_view message,
                                       const std::optional<std::string>& detail) {
    QUILLONDA_TRY(db::execute(conn,
                              "UPDATE sync_meta SET last_sync_error = ?, last_sync_error_detail = ?, worker_status = "
                              "'offline' WHERE singleton = 1",
                              message, detail));
    // Read again on the same connection, so the result already shows 'offline' and the new error,
    // along with the current pending count.
    return read_sync_status(conn);
}

Result<PendingOutboxItem> outbox_row_to_push_item(const OutboxRecord& row) {
    auto payload = json::parse_value(row.payload);
    QUILLONDA_TRY(payload);
    return PendingOutboxItem{
        .local_seq = row.local_seq,
        .type = row.item_type,
        .payload = std::move(*payload),
        .created_at = row.created_at,
        .status = row.status,
    };
}

Result<DeviceSyncCycleRequest> collect_sync_request(db::Connection& conn, std::vector<UnreadableItem>* unreadable) {
    DeviceSyncCycleRequest request;
    std::vector<UnreadableItem> set_aside;
    QUILLONDA_TRY(db::run_transaction(conn, [&]() -> Result<void> {
        // Also for a store an earlier build left with unsent rows under "desktop-local" beside a
        // key, and for a write that read the device id just before the key was stored.
        QUILLONDA_TRY(adopt_device_id(conn));
        auto meta = read_sync_meta(conn);
        QUILLONDA_TRY(meta);
        auto versions = db::query_rows<EventVersionRow>(conn, "SELECT event_id, version FROM event_versions");
        QUILLONDA_TRY(versions);
        auto rows = db::query_rows<OutboxRecord>(
            conn,
            "SELECT payload, created_at, status, item_type, local_seq FROM outbox WHERE status = 'pending' ORDER BY "
            "local_seq ASC");
        QUILLONDA_TRY(rows);

        request.since_competitor_version = meta->last_competitor_version;
        request.pending_registrations.reserve(rows->size());
        for (const auto& row : *rows) {
            auto item = outbox_row_to_push_item(row);
            if (!item) {
                // Marked 'failed' inside the transaction, so the closing update, which only
                // touches status 'pending', never marks it sent, and later collects no longer
                // select it.
                QUILLONDA_TRY(db::execute(conn, "UPDATE outbox SET status = 'failed' WHERE local_seq = ?", row.local_seq));
                set_aside.push_back({row.local_seq, row.item_type, std::move(item.error())});
                continue;
            }
            request.pending_registrations.push_back(std::move(*item));
        }
        for (auto& version : *versions) request.event_versions.emplace(std::move(version.event_id), version.version);
        // Under the write lock nothing was written since the select, so these are exactly the
        // collected items. From now on the portal may hold them, whatever becomes of the cycle.
        return db::execute(conn, "UPDATE outbox SET sent = 1 WHERE status = 'pending' AND sent = 0");
    }));
    // Reached only when the transaction succeeded. On any failure the caller's vector is left as
    // it was.
    if (unreadable) *unreadable = std::move(set_aside);
    return request;
}

}  // namespace quillonda
