#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "runtime/app.hpp"

namespace quillonda {

inline constexpr std::chrono::seconds kSyncDueInterval{60};
inline constexpr std::chrono::seconds kSyncPendingDelay{5};
inline constexpr std::chrono::seconds kSyncBackoffBase{5};
inline constexpr std::uint32_t kSyncBackoffMaxDoublings = 5;
inline constexpr std::chrono::seconds kSyncShortestIdleDelay{1};

// Time as the loop sees it. The desk uses the steady clock and a real sleep for ever; tests
// replace all three to follow the loop's timing without waiting.
struct SyncLoopClock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::seconds)> sleep;
    // Asked before every pass; the desk's loop never stops.
    std::function<bool()> keep_running;
};

SyncLoopClock steady_sync_loop_clock();

// The delay after a pass.
std::chrono::seconds sync_loop_delay(std::uint32_t consecutive_failures, std::int64_t pending,
                                     std::chrono::seconds since_last_success);

// Keeps the desk in step with the portal for the life of the process.
[[noreturn]] void run_sync_loop(AppHandle app);
void run_sync_loop(const AppHandle& app, const SyncLoopClock& clock);

}  // namespace quillonda
