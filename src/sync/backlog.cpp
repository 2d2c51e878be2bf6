#include "sync/backlog.hpp"

#include <exception>
#include <memory>
#include <utility>

namespace quillonda {
namespace {

struct Request {
    std::shared_ptr<WaitingCycle> cycle;
    bool runs_it;  // false: it joined a cycle already asked for
};

Request join_or_wait(SyncBacklog& backlog, bool refresh_competitors) {
    std::lock_guard lock(backlog.mutex);
    if (backlog.waiting) {
        backlog.waiting->refresh_competitors |= refresh_competitors;
        return {backlog.waiting, false};
    }
    backlog.waiting = std::make_shared<WaitingCycle>();
    backlog.waiting->refresh_competitors = refresh_competitors;
    return {backlog.waiting, true};
}

// The first outcome given is the one every request of the cycle takes.
void settle(SyncBacklog& backlog, const std::shared_ptr<WaitingCycle>& cycle, const Result<void>& outcome) {
    {
        std::lock_guard lock(backlog.mutex);
        // Only a cycle that never started is still the waiting one.
        if (backlog.waiting == cycle) backlog.waiting.reset();
        if (cycle->outcome) return;
        cycle->outcome = outcome;
    }
    backlog.ended.notify_all();
}

// On the thread that runs the cycle: its requests are answered as soon as its outcome is known, while the
// index it may build afterwards still holds the sync lock.
void run_waiting(const AppHandle& app, const std::shared_ptr<WaitingCycle>& cycle, CycleOptions options) {
    SyncBacklog& backlog = app.state->sync_backlog;
    // Whatever ends the task, nobody is left waiting.
    struct Unanswered {
        SyncBacklog& backlog;
        const std::shared_ptr<WaitingCycle>& cycle;
        ~Unanswered() { settle(backlog, cycle, fail(kUnknownCycleFailure)); }
    } unanswered{backlog, cycle};
    auto turn = app.state->sync_lock.acquire();
    {
        // The cycle starts: a request from now on waits for the next one.
        std::lock_guard lock(backlog.mutex);
        if (backlog.waiting == cycle) backlog.waiting.reset();
        options.refresh_competitors = cycle->refresh_competitors;
    }
    (void)run_sync_cycle(turn, app, options,
                         [&](const Result<void>& outcome) { settle(backlog, cycle, outcome); });
}

// A cycle with no thread to run on fails every request that asked for it, and the next request
// starts afresh.
void start(const AppHandle& app, const std::shared_ptr<WaitingCycle>& cycle, const CycleOptions& options) {
    try {
        app.spawn([app, cycle, options] { run_waiting(app, cycle, options); });
    } catch (const std::exception& e) {
        settle(app.state->sync_backlog, cycle, fail(e.what()));
    }
}

Result<void> outcome_of(SyncBacklog& backlog, const std::shared_ptr<WaitingCycle>& cycle) {
    std::unique_lock lock(backlog.mutex);
    backlog.ended.wait(lock, [&] { return cycle->outcome.has_value(); });
    return *cycle->outcome;
}

Result<void> request(const AppHandle& app, const CycleOptions& options, bool on_this_thread) {
    auto request = join_or_wait(app.state->sync_backlog, options.refresh_competitors);
    if (request.runs_it) {
        if (on_this_thread) run_waiting(app, request.cycle, options);
        else start(app, request.cycle, options);
    }
    return outcome_of(app.state->sync_backlog, request.cycle);
}

}  // namespace

Result<void> request_sync_cycle(const AppHandle& app, const CycleOptions& options) {
    return request(app, options, false);
}

Result<void> loop_sync_cycle(const AppHandle& app) { return request(app, {}, true); }

void background_sync(const AppHandle& app) {
    auto request = join_or_wait(app.state->sync_backlog, false);
    if (request.runs_it) start(app, request.cycle, {});
}

}  // namespace quillonda
