#include "sync/engine_state.hpp"

#include <algorithm>
#include <limits>
#include <memory>

namespace quillonda {

void IndexBuildTries::failed(Clock::time_point now) {
    if (failures < std::numeric_limits<std::uint32_t>::max()) ++failures;
    const std::uint32_t doublings = std::min<std::uint32_t>(failures - 1, 4);
    next = now + std::min<std::chrono::minutes>(kIndexRetryBase * (1 << doublings), kIndexRetryLongest);
}

SyncEngineState& sync_engine_state(const FifoLock::Guard&, AppState& state) {
    // The sync lock orders every use, so the first one makes it without a lock of its own.
    if (!state.sync_engine) state.sync_engine = std::make_shared<SyncEngineState>();
    return *state.sync_engine;
}

}  // namespace quillonda
