#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "lib/state.hpp"

namespace quillonda {

// Runs asynchronous tasks off the dispatching thread; nothing waits for them, but a driver that
// is about to exit can wait until none is left in flight.
class TaskRunner {
public:
    void spawn(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            ++in_flight_;
        }
        std::thread([this, task = std::move(task)]() mutable {
            task();
            std::lock_guard lock(mutex_);
            if (--in_flight_ == 0) idle_.notify_all();
        }).detach();
    }

    // Runs a task for the life of the process (the sync loop); wait_idle does not wait for it.
    void spawn_detached(std::function<void()> task) { std::thread(std::move(task)).detach(); }

    // Waits until every task spawned so far (and every task they spawned) has finished.
    void wait_idle() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [&] { return in_flight_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t in_flight_ = 0;
};

// What a command, a sync cycle or the start-up hook may use of the running application.
// The window provides an emitter that calls into the page; the harness one that prints lines.
struct AppHandle {
    std::shared_ptr<AppState> state;
    // Emits an event with a JSON payload text to every listener of the page.
    std::function<void(std::string_view event, const std::string& payload_json)> emit;
    std::shared_ptr<TaskRunner> tasks;

    AppState& app_state() const { return *state; }
    void spawn(std::function<void()> task) const { tasks->spawn(std::move(task)); }
};

}  // namespace quillonda
