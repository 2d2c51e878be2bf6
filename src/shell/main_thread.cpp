#include "shell/main_thread.hpp"

#include <glib.h>

#include <atomic>
#include <thread>

namespace quillonda {
namespace {

std::atomic<std::thread::id> g_main_thread{};

}  // namespace

void mark_main_thread() { g_main_thread = std::this_thread::get_id(); }

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread.load(); }

void on_main(std::function<void()> job) {
    auto* boxed = new std::function<void()>(std::move(job));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace quillonda
