#pragma once

#include <functional>
#include <memory>

namespace quillonda {

// The lanes of jobs run in turn. Each lane has one worker that runs its jobs one at a time, in
// the order they were queued; the two lanes run alongside each other, so a job that waits in one
// holds up nothing in the other.
enum class Lane { writes, reads };

// Runs asynchronous tasks off the dispatching thread; nothing waits for them, but a driver that
// is about to exit can wait until none is left in flight. A task that throws ends alone: its
// exception is logged and the desk goes on.
class TaskRunner {
public:
    TaskRunner();
    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;
    // Jobs still queued in turn run all the same; nothing waits for them.
    ~TaskRunner();

    // Throws std::system_error when no thread can be started; the task then never runs.
    void spawn(std::function<void()> task);

    // Queues a job for the lane's worker. Throws std::system_error when the worker cannot be
    // started; the job then never runs.
    void run_in_turn(Lane lane, std::function<void()> job);

    // Runs a task for the life of the process (the sync loop); wait_idle does not wait for it.
    void spawn_detached(std::function<void()> task);

    // Waits until every task spawned and every job queued so far (and every task they spawned)
    // has finished.
    void wait_idle();

private:
    // Shared with the threads, which may outlive the runner: a task or job may hold the last
    // handle on it.
    struct Core;
    std::shared_ptr<Core> core_;
};

}  // namespace quillonda
