/*
 * Runs the desk's sync cycles for the life of the process: one cycle at start, then a loop of
 * passes. Each pass runs a cycle when a minute has passed since the last success or when outbox
 * rows are pending. It then sleeps for a delay chosen from the failure streak, the pending count
 * and the time since success. All time comes through SyncLoopClock, so tests can step the loop.
 * Counting takes its turn on the sync lock like a cycle.
 */
#include "sync/loop.hpp"

#include <algorithm>
#include <limits>
#include <thread>

#include "database/sqlite.hpp"
#include "database/sync_state.hpp"
#include "runtime/guarded.hpp"
#include "runtime/log.hpp"
#include "sync/backlog.hpp"
#include "text.hpp"

namespace quillonda {

namespace {

// A count that fails, even by throwing, counts as nothing pending; the loop goes on.
std::int64_t count_pending(const AppHandle& app) {
    // The turn is held only while counting and is released when the function returns.
    auto turn = app.state->sync_lock.acquire();
    auto counted = run_guarded([&]() -> Result<std::int64_t> {
        auto conn = open_db_connection(*app.state);
        QUILLONDA_TRY(conn);
        return count_pending_outbox(*conn);
    });
    // A failed count gives 0, so the loop waits until a cycle is due.
    return counted.value_or(0);
}

}  // namespace

SyncLoopClock steady_sync_loop_clock() {
    return {
        .now = [] { return std::chrono::steady_clock::now(); },
        .sleep = [](std::chrono::seconds delay) { std::this_thread::sleep_for(delay); },
        .keep_running = [] { return true; },
    };
}

std::chrono::seconds sync_loop_delay(std::uint32_t consecutive_failures, std::int64_t pending,
                                     std::chrono::seconds since_last_success) {
    if (consecutive_failures > 0)
        return kSyncBackoffBase * (1 << std::min(consecutive_failures - 1, kSyncBackoffMaxDoublings));
    if (pending > 0) return kSyncPendingDelay;
    // For example, 45 s after a success the loop sleeps 15 s, when a cycle becomes due.
    if (since_last_success < kSyncDueInterval) return kSyncDueInterval - since_last_success;
    // This is reached when counting waited on the sync lock past the minute. The next pass, 1 s
    // later, finds the cycle due.
    return kSyncShortestIdleDelay;
}

void run_sync_loop(AppHandle app) {
    run_sync_loop(app, steady_sync_loop_clock());
    std::terminate();  // the steady clock never stops the loop
}

void run_sync_loop(const AppHandle& app, const SyncLoopClock& clock) {
    using std::chrono::duration_cast;
    using std::chrono::seconds;

    log_info("Running initial sync on startup");
    if (auto initial = loop_sync_cycle(app); initial) log_info("Initial sync completed successfully");
    else log_warn(cat("Initial sync failed: ", initial.error()));

    // A failed initial cycle starts no back-off.
    auto last_success = clock.now();
    std::uint32_t consecutive_failures = 0;

    while (clock.keep_running()) {
        const auto elapsed = duration_cast<seconds>(clock.now() - last_success);
        const bool due = elapsed >= kSyncDueInterval;
        // A due pass skips the count, and pending stays 0. After a successful due cycle the delay
        // is then the full minute.
        const std::int64_t pending = due ? 0 : count_pending(app);

        if (due || pending > 0) {
            if (auto cycle = loop_sync_cycle(app); cycle) {
                consecutive_failures = 0;
                last_success = clock.now();
            } else {
                // The count stops at its maximum rather than wrapping to 0, which would drop the
                // loop out of back-off.
                if (consecutive_failures < std::numeric_limits<std::uint32_t>::max()) ++consecutive_failures;
                log_warn(cat("Sync loop iteration failed (consecutive_failures=", consecutive_failures, "): ",
                             cycle.error()));
            }
        }

        // The time since success is measured again after the cycle. pending is the count taken
        // before the cycle, so after a successful cycle that had 3 rows the next pass comes in 5 s
        // and counts again.
        clock.sleep(sync_loop_delay(consecutive_failures, pending, duration_cast<seconds>(clock.now() - last_success)));
    }
}

}  // namespace quillonda
