#pragma once

#include <chrono>
#include <functional>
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
    // Run on the cycle's thread once its long write is marked, the write lock held: the apply of
    // the answer, and a rebuild of the register's index. Empty in the desk; a test holds the
    // write there.
    std::function<void()> apply_began;
    std::function<void()> index_rebuild_began;
};

// After a failed build of the register's index, the wait before the next try: growing with every
// failure, and none at the next start.
inline constexpr std::chrono::minutes kIndexRetryBase{5};
inline constexpr std::chrono::minutes kIndexRetryLongest{60};

inline constexpr const char* kMissingSyncConfigMessage = "Missing portalBaseUrl or apiKey in local device config.";
inline constexpr const char* kMissingSyncConfig = "Missing local sync config.";
inline constexpr const char* kUnknownCycleFailure = "the sync cycle ended with an unknown error";

// One exchange with the portal, holding the sync lock from start to end. Every path after the
// "syncing" publication ends with a status read from the database published. A cycle that
// throws gives the lock back and ends "offline" with the exception's text. Whatever its outcome,
// the cycle then builds the register's index when it is not in step, unless a build failed a
// short while ago.
Result<void> run_sync_cycle(const AppHandle& app, const CycleOptions& options = {});
// The same cycle for a caller that holds the sync lock already, as `turn` shows.
Result<void> run_sync_cycle(const FifoLock::Guard& turn, const AppHandle& app, const CycleOptions& options);

}  // namespace quillonda
