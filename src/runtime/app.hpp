#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/state.hpp"
#include "runtime/tasks.hpp"

namespace quillonda {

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
