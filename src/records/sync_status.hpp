#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillonda {

// The sync status shown to the user; payload of "desktop://sync-status".
// Its JSON description is in records/results.hpp.
struct SyncStatus {
    std::string status = "idle";  // "idle", "syncing", "online" or "offline"
    std::optional<std::string> last_successful_sync_at;
    std::optional<std::string> last_error;
    std::optional<std::string> last_error_detail;
    std::int64_t pending_registrations = 0;

    friend bool operator==(const SyncStatus&, const SyncStatus&) = default;
};

}  // namespace quillonda
