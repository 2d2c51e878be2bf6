/*
 * Runs background work on detached threads, either one thread per task or one long-lived worker
 * per lane that drains its queue in order. Both share a Core through a shared pointer, whose mutex
 * guards the lane queues and the in-flight count that wait_idle watches.
 */
#include "runtime/tasks.hpp"

#include <array>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "runtime/guarded.hpp"
#include "runtime/log.hpp"
#include "text.hpp"

namespace quillonda {
namespace {

// Tasks answer their own callers; what still escapes one has nobody to go to but the log,
// and must not end the process from a thread of its own.
void run_task(const std::function<void()>& task) {
    auto ran = run_guarded([&]() -> Result<void> {
        task();
        return {};
    });
    if (!ran) log_error(cat("Background task failed: ", ran.error()));
}

}  // namespace

struct TaskRunner::Core {
    std::mutex mutex;
    std::condition_variable idle;
    // Counts every spawned task and every queued job not yet finished; tasks from spawn_detached
    // are never counted.
    std::size_t in_flight = 0;

    struct Turns {
        std::condition_variable queued;
        std::deque<std::function<void()>> jobs;
        bool worker_running = false;
    };
    // Indexed by the Lane value cast to a number, so writes and reads each get their own queue and
    // worker.
    std::array<Turns, 2> lanes;
    bool stopping = false;

    void finished() {
        std::lock_guard lock(mutex);
        if (--in_flight == 0) idle.notify_all();
    }

    void run_turns(Turns& turns) {
        std::unique_lock lock(mutex);
        for (;;) {
            // Wakes on a new job or on stopping; while stopping it still drains what is queued and
            // leaves only once the queue is empty.
            turns.queued.wait(lock, [&] { return stopping || !turns.jobs.empty(); });
            if (turns.jobs.empty()) {
                // Cleared under the mutex, so the next run_in_turn sees no worker and starts a
                // fresh one.
                turns.worker_running = false;
                return;
            }
            auto job = std::move(turns.jobs.front());
            turns.jobs.pop_front();
            // The job runs unlocked, so queuing and the other lane are not held up by it.
            lock.unlock();
            run_task(job);
            job = nullptr;  // what it holds goes before it counts as finished
            lock.lock();
            if (--in_flight == 0) idle.notify_all();
        }
    }
};

TaskRunner::TaskRunner() : core_(std::make_shared<Core>()) {}

TaskRunner::~TaskRunner() {
    {
        std::lock_guard lock(core_->mutex);
        core_->stopping = true;
    }
    for (auto& turns : core_->lanes) turns.queued.notify_all();
}

void TaskRunner::spawn(std::function<void()> task) {
    {
        std::lock_guard lock(core_->mutex);
        ++core_->in_flight;
    }
    try {
        std::thread([core = core_, task = std::move(task)] {
            run_task(task);
            core->finished();
        }).detach();
    } catch (...) {
        core_->finished();  // no thread: the task never runs
        throw;
    }
}

void TaskRunner::run_in_turn(Lane lane, std::function<void()> job) {
    auto& turns = core_->lanes[static_cast<std::size_t>(lane)];
    {
        std::lock_guard lock(core_->mutex);
        if (!turns.worker_running) {
            // The worker holds a reference into the Core's lane array, kept alive by its own copy
            // of the shared pointer; if the thread cannot start, the throw leaves no job queued
            // and no count taken.
            std::thread([core = core_, &turns] { core->run_turns(turns); }).detach();
            turns.worker_running = true;
        }
        turns.jobs.push_back(std::move(job));
        ++core_->in_flight;
    }
    turns.queued.notify_one();
}

void TaskRunner::spawn_detached(std::function<void()> task) {
    std::thread([task = std::move(task)] { run_task(task); }).detach();
}

void TaskRunner::wait_idle() {
    std::unique_lock lock(core_->mutex);
    core_->idle.wait(lock, [&] { return core_->in_flight == 0; });
}

}  // namespace quillonda
