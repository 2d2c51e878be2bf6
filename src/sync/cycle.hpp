#pragma once

#include <functional>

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

// Takes a cycle's outcome to its callers as soon as it is known.
using CycleAnswer = std::function<void(const Result<void>&)>;

inline constexpr const char* kMissingSyncConfigMessage = "Missing portalBaseUrl or apiKey in local device config.";
inline constexpr const char* kMissingSyncConfig = "Missing local sync config.";
inline constexpr const char* kUnknownCycleFailure = "the sync cycle ended with an unknown error";

// One exchange with the portal, for a caller that holds the sync lock, as `turn` shows. Every path
// after the "syncing" publication ends with a status read from the database published. A cycle
// that throws ends "offline" with the exception's text. Its outcome then goes to `answer`, before
// the cycle, whatever that outcome, builds the register's index when it is not in step (unless a
// build failed a short while ago): a long write that no other cycle runs beside, which nobody
// waits for but the writes that meet it.
Result<void> run_sync_cycle(const FifoLock::Guard& turn, const AppHandle& app, const CycleOptions& options,
                            const CycleAnswer& answer);
// The same, the sync lock taken first and the index kept before it returns.
Result<void> run_sync_cycle(const AppHandle& app, const CycleOptions& options = {});

}  // namespace quillonda
