#include <glib.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "shell/main_thread.hpp"

namespace quillonda {
namespace {

// The sync loop starts during start-up, before the window's loop runs, and hands its status
// events over from its own thread.
TEST(MainThread, AJobFromAWorkerRunsOnTheMainThreadBeforeTheLoopRunsAndWhileItRuns) {
    mark_main_thread();
    const std::thread::id main_id = std::this_thread::get_id();
    std::vector<std::thread::id> ran;  // touched by the jobs only
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);

    std::thread([&] { on_main([&] { ran.push_back(std::this_thread::get_id()); }); }).join();
    EXPECT_TRUE(ran.empty()) << "the job ran on the worker";

    std::thread worker;
    struct Start {
        std::thread* worker;
        std::vector<std::thread::id>* ran;
        GMainLoop* loop;
    } start{&worker, &ran, loop};
    // Starts the second worker from inside the running loop.
    g_idle_add(
        [](gpointer data) -> gboolean {
            auto* s = static_cast<Start*>(data);
            *s->worker = std::thread([s] {
                on_main([s] {
                    s->ran->push_back(std::this_thread::get_id());
                    g_main_loop_quit(s->loop);
                });
            });
            return G_SOURCE_REMOVE;
        },
        &start);
    guint hang_guard = g_timeout_add_seconds(
        20, [](gpointer l) -> gboolean { g_main_loop_quit(static_cast<GMainLoop*>(l)); return G_SOURCE_REMOVE; }, loop);
    g_main_loop_run(loop);
    worker.join();
    g_source_remove(hang_guard);
    g_main_loop_unref(loop);

    EXPECT_EQ(ran, (std::vector<std::thread::id>{main_id, main_id}));
}

}  // namespace
}  // namespace quillonda
