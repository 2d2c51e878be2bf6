/*
 * Keeps AppState's copy of the sync status in step with the database and the page: publish stores
 * then emits, while refresh reads the status through a fresh connection and stores it without
 * telling the page.
 */
#include "lib/publish.hpp"

#include "database/sqlite.hpp"
#include "database/sync_state.hpp"
#include "json/record.hpp"
#include "records/results.hpp"

namespace quillonda {

Result<void> publish_sync_status(const AppHandle& app, SyncStatus status) {
    // When the store fails, the page is never told.
    QUILLONDA_TRY(app.app_state().sync_status.set(status));
    // The lock is not held while the page is told.
    app.emit(kSyncStatusEvent, json::to_json(status));
    return {};
}

Result<SyncStatus> refresh_sync_status(const AppHandle& app) {
    auto db = open_db_connection(app.app_state());
    QUILLONDA_TRY(db);
    auto status = read_sync_status(*db);
    QUILLONDA_TRY(status);
    QUILLONDA_TRY(app.app_state().sync_status.set(*status));
    return status;
}

Result<SyncStatus> desktop_get_sync_status(const AppHandle& app) { return refresh_sync_status(app); }

}  // namespace quillonda
