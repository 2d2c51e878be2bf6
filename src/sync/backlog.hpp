#pragma once

#include "result.hpp"
#include "runtime/app.hpp"
#include "sync/cycle.hpp"

namespace quillonda {

// Cycles as the desk asks for them. At most one cycle waits for the sync lock at any time: a
// request that finds a cycle waiting that has not started yet joins it instead of queuing one of
// its own, and a refresh that joins makes it a refresh. The joined cycle collects everything
// pending when it starts, so a joined request loses nothing and waits no longer. Every request of
// a cycle takes its outcome as soon as the cycle has published its status, before the register's
// index is built: that build holds the sync lock, so the next cycle starts after it.

// For a caller that answers with the outcome (a forced sync, a refresh): joins the waiting cycle,
// or starts one on a task of its own. A joined request takes the options of the cycle it joins (a
// refresh excepted).
Result<void> request_sync_cycle(const AppHandle& app, const CycleOptions& options = {});

// For the sync loop: the same, but a cycle of its own runs on the loop's thread, which returns
// only once the index is kept too (its next pass would wait for the sync lock anyway).
Result<void> loop_sync_cycle(const AppHandle& app);

// The cycle after a write: joins the waiting cycle, or starts one on a task of its own. Nothing
// waits for it; the cycle logs and publishes its own outcome.
void background_sync(const AppHandle& app);

}  // namespace quillonda
