// The window "main" on WebKitGTK, and `run`, which starts the program around it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "lib/setup.hpp"
#include "runtime/app.hpp"
#include "runtime/log.hpp"
#include "runtime/state.hpp"
#include "shell/bridge.hpp"
#include "shell/context.hpp"
#include "shell/event_delivery.hpp"
#include "shell/main_thread.hpp"
#include "shell/origin.hpp"
#include "shell/page_recovery.hpp"
#include "shell/page_scheme.hpp"
#include "shell/run.hpp"
#include "shell/serial.hpp"
#include "shell/shell.hpp"

namespace quillonda {

// Every signal handler in this file is connected with null user data and reaches the window layer
// through this pointer, so it must be set before any handler can fire.
Shell* g_shell = nullptr;

namespace {

// Prints the message, flushes stderr and ends with status 101; std::_Exit runs no destructors or
// atexit handlers and does not flush stdio buffers itself, which is why the flush comes first.
[[noreturn]] void fatal(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::_Exit(101);
}

#ifdef QUILLONDA_AUTOMATION
// No new view is made for the automation driver: it is handed the one existing view, so the
// session drives the main window.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) { return g_shell->view; }

// Names the session after the package name and its major, minor and patch version; the local
// reference to the info is released once it has been set on the session.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, g_shell->context.package.name.c_str());
    const SemanticVersion& v = g_shell->context.package.version;
    webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                        static_cast<guint64>(v.patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}
#endif

// The window test names its card-reader station on a pseudo-terminal; the shipped desk lists
// only the machine's ports.
SerialPortLister serial_port_lister() {
#ifdef QUILLONDA_AUTOMATION
    // Only a set, non-empty value adds the station; an empty value falls back to the machine's
    // ports alone.
    if (const char* station = std::getenv("QUILLONDA_TEST_SERIAL_PORT"); station && *station) {
        return with_station_port(&list_system_serial_ports, station);
    }
#endif
    return &list_system_serial_ports;
}

// Closing the view ends the main loop, after which run flushes output and exits the process.
void on_view_close(WebKitWebView*, gpointer) { gtk_main_quit(); }

// The address is the local origin, a slash and the configured url, so a url "index.html" loads
// kLocalOrigin + "/index.html"; used for the first load and after a page crash.
void load_page() {
    std::string address = std::string(kLocalOrigin) + "/" + g_shell->config->url;
    webkit_web_view_load_uri(g_shell->view, address.c_str());
}

// A new document drops the listeners of the one it replaces.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    // Waiting for the commit means a load that stops before replacing the document leaves the
    // current page's listeners in place.
    if (event == WEBKIT_LOAD_COMMITTED) g_shell->events.forget_page();
}

// Listeners are dropped on every termination, but a termination asked for through the API is not
// reloaded. The static PageReloads counts crashes across calls: give_up is logged once, and
// given_up stays silent from then on.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
    g_shell->events.forget_page();
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    static PageReloads reloads;
    switch (reloads.after_crash(PageReloads::Clock::now())) {
        case PageRecovery::reload:
            log_warn("Page process ended; loading the page again");
            load_page();
            break;
        case PageRecovery::give_up: log_error("Page process keeps ending; not loading it again"); break;
        case PageRecovery::given_up: break;
    }
}

// The data is read as 8-bit RGBA with alpha, four bytes per pixel, so a 32-pixel-wide icon has
// rows of 128 bytes; no destroy callback is passed because the pixbuf does not own the pixels.
GdkPixbuf* icon_pixbuf(const WindowIcon& icon) {
    // The pixels stay in the program's read-only data; the pixbuf refers to them.
    return gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                    static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
}

// The loop does not stop at a match, so if several windows are labelled "main" with create set,
// the last one is used; none at all fails.
Result<void> create_main_window(Shell& s) {
    const WindowConfig* config = nullptr;
    for (const WindowConfig& w : s.context.config.windows) {
        if (w.label == "main" && w.create) config = &w;
    }
    if (!config) return fail("no window \"main\" to create");
    s.config = config;

    // Nothing of the page outlasts the process: no cookies, storage or caches on disk.
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    // The context is built on the ephemeral data manager, after which the local reference to the
    // manager is released.
    s.web_context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // The local origin is served on the context before any view uses it.
    serve_local_origin(s.web_context);
    bool automation = false;
#ifdef QUILLONDA_AUTOMATION
    automation = true;
    webkit_web_context_set_automation_allowed(s.web_context, TRUE);
    g_signal_connect(s.web_context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
#endif

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // A bridge that cannot be connected ends window creation with its error.
    if (auto bridge = connect_bridge(content); !bridge) return bridge;

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, !config->javascript_disabled);
    webkit_settings_set_enable_developer_extras(settings, config->devtools.value_or(false));
    if (config->user_agent) webkit_settings_set_user_agent(settings, config->user_agent->c_str());

    // The view takes the context, content manager and settings at construction; it is marked as
    // controlled by automation only in the automation build.
    s.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s.web_context, "user-content-manager",
                                          content, "settings", settings, "is-controlled-by-automation",
                                          automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    // The view exists at this point, so navigation limits can be attached to it before any page
    // loads.
    keep_to_local_origin(s.view);
    g_signal_connect(s.view, "close", G_CALLBACK(on_view_close), nullptr);
    g_signal_connect(s.view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(s.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);

    s.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* win = GTK_WINDOW(s.window);
    gtk_window_set_title(win, config->title.c_str());
    gtk_window_set_default_size(win, static_cast<int>(config->width), static_cast<int>(config->height));
    gtk_window_set_resizable(win, config->resizable);
    gtk_window_set_decorated(win, config->decorations);
    gtk_window_set_deletable(win, config->closable);
    gtk_window_set_keep_above(win, config->always_on_top);
    gtk_window_set_keep_below(win, config->always_on_bottom);
    gtk_window_set_skip_taskbar_hint(win, config->skip_taskbar);
    gtk_window_set_accept_focus(win, config->focusable);
    gtk_window_set_focus_on_map(win, config->focus);
    if (config->center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    // A position is applied only when both x and y are given.
    if (config->x && config->y) gtk_window_move(win, static_cast<int>(*config->x), static_cast<int>(*config->y));
    // A missing minimum counts as 0 and a missing maximum as G_MAXINT, and each hint flag is set
    // only if one of its sides is given: max_width 800 alone yields a maximum of 800 by G_MAXINT
    // with only GDK_HINT_MAX_SIZE.
    if (config->min_width || config->min_height || config->max_width || config->max_height) {
        GdkGeometry limits{};
        int hints = 0;
        if (config->min_width || config->min_height) {
            limits.min_width = static_cast<int>(config->min_width.value_or(0));
            limits.min_height = static_cast<int>(config->min_height.value_or(0));
            hints |= GDK_HINT_MIN_SIZE;
        }
        if (config->max_width || config->max_height) {
            limits.max_width = static_cast<int>(config->max_width.value_or(G_MAXINT));
            limits.max_height = static_cast<int>(config->max_height.value_or(G_MAXINT));
            hints |= GDK_HINT_MAX_SIZE;
        }
        gtk_window_set_geometry_hints(win, nullptr, &limits, static_cast<GdkWindowHints>(hints));
    }
    // The window keeps its own reference to the icon, so the local one is released.
    GdkPixbuf* icon = icon_pixbuf(s.context.default_window_icon);
    gtk_window_set_icon(win, icon);
    g_object_unref(icon);
    gtk_container_add(GTK_CONTAINER(s.window), GTK_WIDGET(s.view));
    // Destroying the window ends the main loop just as closing the view does.
    g_signal_connect(s.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
    if (config->maximized) gtk_window_maximize(win);
    if (config->fullscreen) gtk_window_fullscreen(win);
    if (config->visible) gtk_widget_show_all(s.window);
    // Presenting is only done for a window that is shown.
    if (config->focus && config->visible) gtk_window_present(win);
    return {};
}

}  // namespace

// The order matters: g_shell is set before any callback can run, the context is built before GTK
// starts, the window exists before the setup hook, and the page loads only after the hook
// succeeds.
void run() {
    mark_main_thread();
    auto state = std::make_shared<AppState>();
    auto shell = std::make_unique<Shell>();
    g_shell = shell.get();
    shell->app = AppHandle{state, [](std::string_view event, const std::string& payload) { emit_event(event, payload); },
                           std::make_shared<TaskRunner>()};
    shell->serial = std::make_unique<SerialPlugin>(
        serial_port_lister(), [](std::string_view event, const std::string& payload) { emit_event(event, payload); });

    EmbeddedAssets assets = embedded_assets();
    // The assets are moved into the builder, so this function keeps no copy of them.
    shell->context = build_context_on_thread([assets = std::move(assets)]() mutable {
        return create_context(std::move(assets));
    });

    // Without a display the process ends at once with status 101, before any window or page
    // exists.
    if (!gtk_init_check(nullptr, nullptr)) {
        fatal("cannot open the desk window: no display. Run it under a virtual one: "
              "DBUS_SESSION_BUS_ADDRESS=disabled: xvfb-run -a -s \"-screen 0 1080x1920x24\" quillonda");
    }
    if (auto created = create_main_window(*shell); !created) fatal("Failed to setup app: " + created.error());
    if (auto ready = setup_app(shell->app); !ready) {
        fatal("Failed to setup app: error encountered during setup hook: " + ready.error());
    }
    // The first page request is only made now, after the start-up hook.
    load_page();
    gtk_main();
    // The process ends whatever the background tasks are doing.
    std::fflush(nullptr);
    // std::_Exit skips the destructors of Shell and SerialPlugin and does not flush stdio, hence
    // the flush of every stream just before.
    std::_Exit(0);
}

}  // namespace quillonda
