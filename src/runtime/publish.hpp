#pragma once

#include "records/sync_status.hpp"
#include "result.hpp"
#include "runtime/app.hpp"

namespace quillonda {

inline constexpr const char* kSyncStatusEvent = "desktop://sync-status";

// The one emitter of "desktop://sync-status": stores a copy in AppState, then emits it.
Result<void> publish_sync_status(const AppHandle& app, SyncStatus status);

}  // namespace quillonda
