#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace quillonda {

// Runs asynchronous tasks off the dispatching thread; nothing waits for them, but a driver that
// is about to exit can wait until none is left in flight. A task that throws ends alone: its
// exception is logged and the desk goes on.
class TaskRunner {
public:
    // Throws std::system_error when no thread can be started; the task then never runs.
    void spawn(std::function<void()> task);

    // Runs a task for the life of the process (the sync loop); wait_idle does not wait for it.
    void spawn_detached(std::function<void()> task);

    // Waits until every task spawned so far (and every task they spawned) has finished.
    void wait_idle();

private:
    void finished();

    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t in_flight_ = 0;
};

}  // namespace quillonda
