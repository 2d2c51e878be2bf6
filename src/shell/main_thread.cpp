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
    if (on_main_thread()) {
        job();
        return;
    }
    // Not g_main_context_invoke: while no loop runs, any thread may acquire the default context,
    // and the job would run on the calling thread.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(job)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

}  // namespace quillonda
