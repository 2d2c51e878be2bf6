#include "runtime/tasks.hpp"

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

void TaskRunner::spawn(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        ++in_flight_;
    }
    try {
        std::thread([this, task = std::move(task)] {
            run_task(task);
            finished();
        }).detach();
    } catch (...) {
        finished();  // no thread: the task never runs
        throw;
    }
}

void TaskRunner::finished() {
    std::lock_guard lock(mutex_);
    if (--in_flight_ == 0) idle_.notify_all();
}

void TaskRunner::spawn_detached(std::function<void()> task) {
    std::thread([task = std::move(task)] { run_task(task); }).detach();
}

void TaskRunner::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return in_flight_ == 0; });
}

}  // namespace quillonda
