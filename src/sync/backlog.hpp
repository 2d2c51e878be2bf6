#pragma once

#include "result.hpp"
#include "runtime/app.hpp"
#include "sync/cycle.hpp"

namespace quillonda {

// Cycles as the desk asks for them. At most one cycle waits for the sync lock at any time: a
// request that finds a cycle waiting that has not started yet joins it instead of queuing one of
// its own, and a refresh that joins makes it a refresh. The joined cycle collects everything
// pending when it starts, so a joined request loses nothing and waits no longer.

// For a caller that waits for the outcome (the sync loop, a forced sync, a refresh): joins the
// waiting cycle, or waits for the sync lock with a new one and runs it on the calling thread.
// A joined request takes the options of the cycle it joins (a refresh excepted).
Result<void> request_sync_cycle(const AppHandle& app, const CycleOptions& options = {});

// The cycle after a write: joins the waiting cycle, or starts one on a task of its own. Nothing
// waits for it; the cycle logs and publishes its own outcome.
void background_sync(const AppHandle& app);

}  // namespace quillonda
