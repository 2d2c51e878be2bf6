/*
 * Answers the page's core requests by group and operation name, reading everything from the shared
 * shell `g_shell`: its context for application facts, its event hub for listeners, and its GTK
 * window and web view for geometry and state. `core_operation` compares strings group by group; an
 * operation no branch handles ends in the final "not supported" failure. Positions and sizes are
 * GTK logical units multiplied by a scale factor, so the page receives physical pixels. Path
 * requests go to `path_operation`, which works lexically with std::filesystem, except `resolve`,
 * which starts from the current directory.
 */
#include "shell/core_operations.hpp"

#include <filesystem>
#include <optional>
#include <string>

#include "lib/folders.hpp"
#include "shell/event_delivery.hpp"
#include "shell/shell.hpp"
#include "text.hpp"

namespace quillonda {
namespace {

// Widths and heights are widened to int64 so the JSON holds integers, not doubles.
json::Value size_value(int width, int height) {
    return json::Object{{"width", static_cast<std::int64_t>(width)}, {"height", static_cast<std::int64_t>(height)}};
}
json::Value position_value(int x, int y) {
    return json::Object{{"x", static_cast<std::int64_t>(x)}, {"y", static_cast<std::int64_t>(y)}};
}

// A null monitor gives JSON null. Geometry is scaled by the monitor's own factor, so a 1920 x 1080
// geometry at scale 2 is reported as 3840 x 2160; a monitor with no model gets a null name.
json::Value monitor_value(GdkMonitor* monitor) {
    if (!monitor) return nullptr;
    GdkRectangle geometry;
    gdk_monitor_get_geometry(monitor, &geometry);
    const char* model = gdk_monitor_get_model(monitor);
    int scale = gdk_monitor_get_scale_factor(monitor);
    return json::Object{{"name", model ? json::Value(model) : json::Value(nullptr)},
                        {"position", position_value(geometry.x * scale, geometry.y * scale)},
                        {"size", size_value(geometry.width * scale, geometry.height * scale)},
                        {"scaleFactor", static_cast<double>(scale)}};
}

// Gives false while the window has no GdkWindow yet (not realized); otherwise it tests the one
// state bit.
bool window_state(GdkWindowState flag) {
    GdkWindow* gdk = gtk_widget_get_window(g_shell->window);
    return gdk && (gdk_window_get_state(gdk) & flag) != 0;
}

// An absent key and a non-text value are treated alike, so a number under the key counts as
// missing.
std::optional<std::string> text_member(const json::Value& args, std::string_view key) {
    const json::Value* v = args.find(key);
    if (!v || !v->is_string()) return std::nullopt;
    return *v->as_string();
}

Result<std::string> required_text(const json::Value& args, std::string_view key) {
    auto v = text_member(args, key);
    if (!v) return fail(cat("missing required argument `", key, "`"));
    return *v;
}

// Returns an empty string for an unknown kind, and for appData or appLog when those folders cannot
// be resolved; `path_operation` turns that into "unknown path".
std::string app_directory(std::string_view kind) {
    namespace fs = std::filesystem;
    const std::string& id = g_shell->context.config.identifier;
    // The folders the desk itself writes to, resolved the one way start-up resolves them.
    if (kind == "appData" || kind == "appLog") {
        auto dir = kind == "appData" ? app_data_dir() : app_log_dir();
        return dir ? dir->string() : std::string();
    }
    // The app-specific kinds append the configured identifier to the matching user directory;
    // appLocalData uses the user state directory.
    if (kind == "appLocalData") return (fs::path(g_get_user_state_dir()) / id).string();
    if (kind == "appConfig") return (fs::path(g_get_user_config_dir()) / id).string();
    if (kind == "appCache") return (fs::path(g_get_user_cache_dir()) / id).string();
    if (kind == "data") return g_get_user_data_dir();
    if (kind == "localData") return g_get_user_state_dir();
    if (kind == "config") return g_get_user_config_dir();
    if (kind == "cache") return g_get_user_cache_dir();
    if (kind == "home") return g_get_home_dir();
    if (kind == "temp") return g_get_tmp_dir();
    return {};
}

Result<json::Value> path_operation(std::string_view op, const json::Value& args) {
    namespace fs = std::filesystem;
    // An optional `path` is joined on and normalized; an absolute `path` replaces the directory,
    // as std::filesystem's `/` does.
    if (op == "resolve_directory") {
        auto kind = required_text(args, "directory");
        if (!kind) return fail(kind.error());
        std::string dir = app_directory(*kind);
        if (dir.empty()) return fail("unknown path");
        if (auto sub = text_member(args, "path")) return (fs::path(dir) / *sub).lexically_normal().string();
        return dir;
    }
    // `resolve` starts from the current directory and `join` from an empty path; an absolute
    // element drops the parts before it. One non-text element fails the whole request. An empty
    // list gives the current directory for `resolve` and an empty text for `join`.
    if (op == "resolve" || op == "join") {
        const json::Value* parts = args.find("paths");
        if (!parts || !parts->is_array()) return fail("missing required argument `paths`");
        fs::path out = op == "resolve" ? fs::current_path() : fs::path();
        for (const json::Value& p : *parts->as_array()) {
            if (!p.is_string()) return fail("argument `paths` must be a list of texts");
            out /= *p.as_string();
        }
        return out.lexically_normal().string();
    }
    // Every remaining operation needs `path`, so an unknown operation without one fails on the
    // missing argument before reaching the final failure.
    auto path = required_text(args, "path");
    if (!path) return fail(path.error());
    fs::path p(*path);
    if (op == "normalize") return p.lexically_normal().string();
    if (op == "dirname") return p.parent_path().string();
    // `extension()` keeps the dot, which `substr(1)` drops: "a/b.tar.gz" gives "gz". A path with
    // no extension fails instead of giving an empty text.
    if (op == "extname") {
        std::string ext = p.extension().string();
        if (ext.empty()) return fail("the path has no extension");
        return ext.substr(1);
    }
    // The suffix is cut only when it matches the end of the file name: "x/report.txt" with ext
    // ".txt" gives "report", and an ext equal to the whole name gives an empty text.
    if (op == "basename") {
        std::string base = p.filename().string();
        if (auto ext = text_member(args, "ext"); ext && base.ends_with(*ext)) base.resize(base.size() - ext->size());
        return base;
    }
    if (op == "is_absolute") return p.is_absolute();
    return fail(cat("path.", op, " is not supported on this desktop"));
}

}  // namespace

// Dereferences `g_shell` and its `config` without checks, so a shell with a window and web view
// must exist before any call.
Result<json::Value> core_operation(std::string_view plugin, std::string_view op, const json::Value& args) {
    Shell& s = *g_shell;
    GtkWindow* win = GTK_WINDOW(s.window);
    if (plugin == "app") {
        if (op == "version") return s.context.config.version;
        if (op == "name") return s.context.package.name;
        if (op == "identifier") return s.context.config.identifier;
        // `bundle_type` is always null, and the listener calls succeed without doing anything.
        if (op == "bundle_type") return nullptr;
        if (op == "framework_version") {
            return cat("WebKitGTK ", webkit_get_major_version(), ".", webkit_get_minor_version(), ".", webkit_get_micro_version());
        }
        if (op == "register_listener" || op == "remove_listener") return nullptr;
    }
    if (plugin == "event") {
        // The `event` argument is checked before the operation name, so every event operation,
        // unknown ones included, fails without it.
        auto event = required_text(args, "event");
        if (!event) return fail(event.error());
        if (op == "listen") {
            // Listeners are always registered under the web view label "main"; the new id is
            // returned to the page.
            return s.events.listen(*event, "main", text_member(args, "target"));
        }
        if (op == "unlisten") {
            // Only an integer id is accepted; a double counts as missing. The answer is null
            // whether or not a listener was removed.
            const json::Value* id = args.find("eventId");
            auto* n = id ? std::get_if<std::int64_t>(&id->data) : nullptr;
            if (!n) return fail("missing required argument `eventId`");
            s.events.unlisten(*event, *n);
            return nullptr;
        }
        // The payload is serialized once; an absent payload is sent as the text "null".
        const json::Value* payload = args.find("payload");
        std::string text = payload ? json::to_json_text(*payload) : "null";
        if (op == "emit") {
            // Without a target the emission reaches every listener of the event; `emit_to` narrows
            // it through the hub's target rules.
            deliver_on_main(*event, text, std::nullopt);
            return nullptr;
        }
        if (op == "emit_to") {
            auto target = required_text(args, "target");
            if (!target) return fail(target.error());
            deliver_on_main(*event, text, *target);
            return nullptr;
        }
    }
    if (plugin == "window") {
        if (op == "list") return json::Array{json::Value("main")};
        if (op == "scale_factor") return static_cast<double>(gtk_widget_get_scale_factor(s.window));
        // This one factor, taken from the window widget, scales every position and size that
        // follows, cursor included.
        int scale = gtk_widget_get_scale_factor(s.window);
        // Both operations read `gtk_window_get_position`, so they report the same value.
        if (op == "inner_position" || op == "outer_position") {
            int x = 0, y = 0;
            gtk_window_get_position(win, &x, &y);
            return position_value(x * scale, y * scale);
        }
        // The inner size is the web view's allocation, the outer size the window's own size.
        if (op == "inner_size") {
            GtkAllocation a;
            gtk_widget_get_allocation(GTK_WIDGET(s.view), &a);
            return size_value(a.width * scale, a.height * scale);
        }
        if (op == "outer_size") {
            int w = 0, h = 0;
            gtk_window_get_size(win, &w, &h);
            return size_value(w * scale, h * scale);
        }
        if (op == "title") return std::string(gtk_window_get_title(win) ? gtk_window_get_title(win) : "");
        if (op == "theme") return "light";
        if (op == "is_fullscreen") return window_state(GDK_WINDOW_STATE_FULLSCREEN);
        if (op == "is_minimized") return window_state(GDK_WINDOW_STATE_ICONIFIED);
        if (op == "is_maximized") return static_cast<bool>(gtk_window_is_maximized(win));
        if (op == "is_focused") return static_cast<bool>(gtk_window_is_active(win));
        if (op == "is_decorated") return static_cast<bool>(gtk_window_get_decorated(win));
        if (op == "is_resizable") return static_cast<bool>(gtk_window_get_resizable(win));
        // These two come from the configuration rather than from GTK.
        if (op == "is_maximizable") return s.config->maximizable;
        if (op == "is_minimizable") return s.config->minimizable;
        if (op == "is_closable") return static_cast<bool>(gtk_window_get_deletable(win));
        if (op == "is_visible") return static_cast<bool>(gtk_widget_get_visible(s.window));
        if (op == "is_enabled") return static_cast<bool>(gtk_widget_is_sensitive(s.window));
        if (op == "is_always_on_top") return window_state(GDK_WINDOW_STATE_ABOVE);
        GdkDisplay* display = gtk_widget_get_display(s.window);
        if (op == "current_monitor") {
            GdkWindow* gdk = gtk_widget_get_window(s.window);
            // An unrealized window has no GdkWindow, which gives null.
            return monitor_value(gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr);
        }
        if (op == "primary_monitor") return monitor_value(gdk_display_get_primary_monitor(display));
        if (op == "available_monitors") {
            json::Array out;
            for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
                out.push_back(monitor_value(gdk_display_get_monitor(display, i)));
            }
            return out;
        }
        if (op == "monitor_from_point") {
            // Accepts integers or doubles, truncating doubles (12.7 becomes 12); a missing or
            // other value counts as 0.
            auto coordinate = [&](std::string_view key) -> int {
                const json::Value* v = args.find(key);
                if (auto* i = v ? std::get_if<std::int64_t>(&v->data) : nullptr) return static_cast<int>(*i);
                if (auto* d = v ? std::get_if<double>(&v->data) : nullptr) return static_cast<int>(*d);
                return 0;
            };
            return monitor_value(gdk_display_get_monitor_at_point(display, coordinate("x"), coordinate("y")));
        }
        // Without a seat or pointer the position stays (0, 0).
        if (op == "cursor_position") {
            GdkSeat* seat = gdk_display_get_default_seat(display);
            GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
            int x = 0, y = 0;
            if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
            return position_value(x * scale, y * scale);
        }
        // Does nothing unless the configuration allows maximizing and the window is resizable; it
        // answers null in either case.
        if (op == "internal_toggle_maximize") {
            if (s.config->maximizable && gtk_window_get_resizable(win)) {
                if (gtk_window_is_maximized(win)) gtk_window_unmaximize(win);
                else gtk_window_maximize(win);
            }
            return nullptr;
        }
    }
    if (plugin == "webview") {
        if (op == "list") return json::Array{json::Object{{"label", "main"}, {"windowLabel", "main"}}};
        // Position and size come from the web view's allocation inside the window, scaled by the
        // window's factor.
        int scale = gtk_widget_get_scale_factor(s.window);
        GtkAllocation a;
        gtk_widget_get_allocation(GTK_WIDGET(s.view), &a);
        if (op == "position") return position_value(a.x * scale, a.y * scale);
        if (op == "size") return size_value(a.width * scale, a.height * scale);
        // Always fails.
        if (op == "toggle_devtools") return fail("the developer tools are not enabled in this build");
    }
    if (plugin == "path") return path_operation(op, args);
    // Only `close` has its own failure; other resource operations reach the general one below.
    if (plugin == "resources" && op == "close") return fail("the native side holds no resource for the page");
    // Tray icons, menus, images and creating web views have no meaning on this desk.
    return fail(cat(plugin, ".", op, " is not supported on this desktop"));
}

}  // namespace quillonda
