#pragma once

// What the sync engine keeps from one cycle to the next for the life of the process. Nothing of
// it is stored: the next start begins afresh.

#include <chrono>
#include <cstdint>
#include <optional>

#include "runtime/state.hpp"

namespace quillonda {

// After a failed build of the register's index, the wait before the next try: growing with every
// failure, and none at the next start.
inline constexpr std::chrono::minutes kIndexRetryBase{5};
inline constexpr std::chrono::minutes kIndexRetryLongest{60};

// The builds of the register's index that failed since the last one that did not (an apply whose
// terms found no room counts as one), and when the next may start. Empty when none failed.
struct IndexBuildTries {
    using Clock = std::chrono::steady_clock;

    std::uint32_t failures = 0;
    std::optional<Clock::time_point> next;

    bool due(Clock::time_point now) const { return !next || now >= *next; }
    // One failure more, the wait counted from `now`.
    void failed(Clock::time_point now);
};

struct SyncEngineState {
    IndexBuildTries index_builds;
};

// This desk's, made when first asked for; only while the sync lock is held, as `turn` shows.
SyncEngineState& sync_engine_state(const FifoLock::Guard& turn, AppState& state);

}  // namespace quillonda
