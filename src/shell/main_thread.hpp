#pragma once

#include <functional>

namespace quillonda {

// GTK and WebKit may only be touched from the thread that runs the window's loop. `run` marks
// that thread before any other thread starts.
void mark_main_thread();
bool on_main_thread();

// Runs a job on the main loop: at once when called there, otherwise queued to the main loop,
// also while the loop does not run yet. Jobs queued from one thread run in the order queued.
void on_main(std::function<void()> job);

}  // namespace quillonda
