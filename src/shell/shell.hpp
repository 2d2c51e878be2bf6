#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "runtime/app.hpp"
#include "shell/context.hpp"
#include "shell/events.hpp"
#include "shell/serial.hpp"

namespace quillonda {

// What the window layer holds for the life of the process. Touched on the main thread only,
// except `app` and `serial`, which are safe from any thread.
struct Shell {
    AppContext context;
    AppHandle app;
    EventHub events;
    std::unique_ptr<SerialPlugin> serial;
    WebKitWebContext* web_context = nullptr;
    WebKitWebView* view = nullptr;
    GtkWidget* window = nullptr;
    const WindowConfig* config = nullptr;
};

// The one window layer of the process; set by `run` before the window is created.
extern Shell* g_shell;

}  // namespace quillonda
