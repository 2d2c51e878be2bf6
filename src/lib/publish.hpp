#pragma once

#include "lib/app.hpp"
#include "records/sync_status.hpp"
#include "result.hpp"

namespace quillonda {

inline constexpr const char* kSyncStatusEvent = "desktop://sync-status";

// The one emitter of "desktop://sync-status": stores a copy in AppState, then emits it.
Result<void> publish_sync_status(const AppHandle& app, SyncStatus status);

// Re-reads the stored status into AppState without emitting.
Result<SyncStatus> refresh_sync_status(const AppHandle& app);

// The command body: refresh_sync_status and nothing else.
Result<SyncStatus> desktop_get_sync_status(const AppHandle& app);

}  // namespace quillonda
