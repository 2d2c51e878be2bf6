#include "runtime/tasks.hpp"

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
    std::size_t in_flight = 0;

    std::condition_variable queued;
    std::deque<std::function<void()>> turns;
    bool worker_running = false;
    bool stopping = false;

    void finished() {
        std::lock_guard lock(mutex);
        if (--in_flight == 0) idle.notify_all();
    }

    void run_turns() {
        std::unique_lock lock(mutex);
        for (;;) {
            queued.wait(lock, [&] { return stopping || !turns.empty(); });
            if (turns.empty()) {
                worker_running = false;
                return;
            }
            auto job = std::move(turns.front());
            turns.pop_front();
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
    core_->queued.notify_all();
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

void TaskRunner::run_in_turn(std::function<void()> job) {
    {
        std::lock_guard lock(core_->mutex);
        if (!core_->worker_running) {
            std::thread([core = core_] { core->run_turns(); }).detach();
            core_->worker_running = true;
        }
        core_->turns.push_back(std::move(job));
        ++core_->in_flight;
    }
    core_->queued.notify_one();
}

void TaskRunner::spawn_detached(std::function<void()> task) {
    std::thread([task = std::move(task)] { run_task(task); }).detach();
}

void TaskRunner::wait_idle() {
    std::unique_lock lock(core_->mutex);
    core_->idle.wait(lock, [&] { return core_->in_flight == 0; });
}

}  // namespace quillonda
