#include "runtime/publish.hpp"

#include "json/record.hpp"
#include "records/results.hpp"

namespace quillonda {

Result<void> publish_sync_status(const AppHandle& app, SyncStatus status) {
    QUILLONDA_TRY(app.app_state().sync_status.set(status));
    // The lock is not held while the page is told.
    app.emit(kSyncStatusEvent, json::to_json(status));
    return {};
}

}  // namespace quillonda
