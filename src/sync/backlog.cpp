#include "sync/backlog.hpp"

#include <exception>
#include <memory>
#include <utility>

namespace quillonda {
namespace {

struct Request {
    std::shared_ptr<WaitingCycle> cycle;
    bool runs_it;  // false: it joined a cycle another caller runs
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

void settle(SyncBacklog& backlog, const std::shared_ptr<WaitingCycle>& cycle, Result<void> outcome) {
    {
        std::lock_guard lock(backlog.mutex);
        // Only a cycle that never started is still the waiting one.
        if (backlog.waiting == cycle) backlog.waiting.reset();
        cycle->outcome = std::move(outcome);
    }
    backlog.ended.notify_all();
}

Result<void> run_waiting(const AppHandle& app, const std::shared_ptr<WaitingCycle>& cycle, CycleOptions options) {
    SyncBacklog& backlog = app.state->sync_backlog;
    auto turn = app.state->sync_lock.acquire();
    {
        // The cycle starts: a request from now on waits for the next one.
        std::lock_guard lock(backlog.mutex);
        if (backlog.waiting == cycle) backlog.waiting.reset();
        options.refresh_competitors = cycle->refresh_competitors;
    }
    auto outcome = run_sync_cycle(turn, app, options);
    settle(backlog, cycle, outcome);
    return outcome;
}

Result<void> outcome_of(SyncBacklog& backlog, const std::shared_ptr<WaitingCycle>& cycle) {
    std::unique_lock lock(backlog.mutex);
    backlog.ended.wait(lock, [&] { return cycle->outcome.has_value(); });
    return *cycle->outcome;
}

}  // namespace

Result<void> request_sync_cycle(const AppHandle& app, const CycleOptions& options) {
    auto request = join_or_wait(app.state->sync_backlog, options.refresh_competitors);
    if (request.runs_it) return run_waiting(app, request.cycle, options);
    return outcome_of(app.state->sync_backlog, request.cycle);
}

void background_sync(const AppHandle& app) {
    auto request = join_or_wait(app.state->sync_backlog, false);
    if (!request.runs_it) return;
    try {
        app.spawn([app, cycle = request.cycle] { (void)run_waiting(app, cycle, {}); });
    } catch (const std::exception& e) {
        // No thread for it: the requests that joined are told, and the next one starts afresh.
        settle(app.state->sync_backlog, request.cycle, fail(e.what()));
    }
}

}  // namespace quillonda
