#pragma once

#include <string>
#include <string_view>

#include "result.hpp"
#include "runtime/app.hpp"
#include "sync/http.hpp"

namespace quillonda {

struct CycleOptions {
    // Ask for the competitor changes since version 0 and let the apply empty the register inside
    // its transaction, so a failed cycle leaves register and cursor as they were.
    bool refresh_competitors = false;
    PortalTimeouts timeouts{};
};

inline constexpr const char* kMissingSyncConfigMessage = "Missing portalBaseUrl or apiKey in local device config.";
inline constexpr const char* kMissingSyncConfig = "Missing local sync config.";
inline constexpr const char* kUnknownCycleFailure = "the sync cycle ended with an unknown error";

// One exchange with the portal, holding the sync lock from start to end. Every path after the
// "syncing" publication ends with a status read from the database published. A cycle that
// throws gives the lock back and ends "offline" with the exception's text.
Result<void> run_sync_cycle(const AppHandle& app, const CycleOptions& options = {});
// The same cycle for a caller that holds the sync lock already, as `turn` shows.
Result<void> run_sync_cycle(const FifoLock::Guard& turn, const AppHandle& app, const CycleOptions& options);

}  // namespace quillonda
