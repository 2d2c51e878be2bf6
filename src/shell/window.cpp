// The window layer on WebKitGTK: window "main", the local origin, the command bridge, events to
// the page and the core operation groups.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "json/value.hpp"
#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "lib/folders.hpp"
#include "lib/log.hpp"
#include "lib/state.hpp"
#include "shell/context.hpp"
#include "shell/events.hpp"
#include "shell/origin.hpp"
#include "shell/run.hpp"
#include "shell/serial.hpp"
#include "text.hpp"

namespace quillonda {

namespace {

[[noreturn]] void fatal(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::_Exit(101);
}

// Runs a job on the main loop; at once when called there.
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

// One thread that runs the serial operations in the order the page sent them, so a blocking
// read or write never holds up the window.
class SerialWorker {
public:
    SerialWorker() : thread_([this] { loop(); }) {}
    ~SerialWorker() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        ready_.notify_all();
        thread_.join();
    }
    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        ready_.notify_one();
    }

private:
    void loop() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return done_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    bool done_ = false;
    std::thread thread_;
};

struct Shell {
    AppContext context;
    AppHandle app;
    EventHub events;
    std::unique_ptr<SerialPlugin> serial;
    std::unique_ptr<SerialWorker> serial_worker;
    WebKitWebContext* web_context = nullptr;
    WebKitWebView* view = nullptr;
    GtkWidget* window = nullptr;
    const WindowConfig* config = nullptr;
};

Shell* g_shell = nullptr;

// ---- events to the page ----

void deliver_on_main(const std::string& event, const std::string& payload_json, const std::optional<std::string>& target) {
    if (!g_shell || !g_shell->view) return;
    std::vector<std::int64_t> ids = g_shell->events.receivers(event, target);
    if (ids.empty()) return;
    std::string id_list = "[";
    for (std::int64_t id : ids) id_list += (id_list.size() > 1 ? "," : "") + std::to_string(id);
    id_list += "]";
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(event.c_str()));
    g_variant_builder_add(&args, "{sv}", "ids", g_variant_new_string(id_list.c_str()));
    g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
    webkit_web_view_call_async_javascript_function(
        g_shell->view, "if (window.__QUILLONDA__) window.__QUILLONDA__.deliver(event, JSON.parse(ids), payload);", -1,
        g_variant_builder_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Safe from any thread; events from one thread reach the page in the order they were emitted.
void emit_event(std::string_view event, const std::string& payload_json, std::optional<std::string> target = {}) {
    on_main([event = std::string(event), payload_json, target = std::move(target)] {
        deliver_on_main(event, payload_json, target);
    });
}

// ---- the command bridge ----

// One page call. Every path answers: a call dropped without an answer rejects with an error.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* js;
    std::atomic<bool> answered{false};

    PendingReply(WebKitScriptMessageReply* r, JSCContext* context)
        : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(context))) {}
    ~PendingReply() {
        WebKitScriptMessageReply* r = reply;
        JSCContext* context = js;
        bool was_answered = answered;
        on_main([r, context, was_answered] {
            if (!was_answered) webkit_script_message_reply_return_error_message(r, "the command ended without an answer");
            webkit_script_message_reply_unref(r);
            g_object_unref(context);
        });
    }
};

void send_answer(WebKitScriptMessageReply* reply, JSCContext* js, const Result<std::string>& answer) {
    if (!answer) {
        webkit_script_message_reply_return_error_message(reply, answer.error().c_str());
        return;
    }
    // The reply carries the JSON text; the page's bridge parses it.
    JSCValue* value = jsc_value_new_string(js, answer->c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
}

Responder make_responder(WebKitScriptMessageReply* reply, JSCContext* js) {
    auto pending = std::make_shared<PendingReply>(reply, js);
    return [pending](Result<std::string> answer) {
        if (pending->answered.exchange(true)) return;
        // The reply is touched only on the main thread; the job keeps it alive until then.
        on_main([pending, answer = std::move(answer)] { send_answer(pending->reply, pending->js, answer); });
    };
}

Result<std::string> json_answer(Result<json::Value> value) {
    if (!value) return fail(value.error());
    return json::to_json_text(*value);
}

json::Value size_value(int width, int height) {
    return json::Object{{"width", static_cast<std::int64_t>(width)}, {"height", static_cast<std::int64_t>(height)}};
}
json::Value position_value(int x, int y) {
    return json::Object{{"x", static_cast<std::int64_t>(x)}, {"y", static_cast<std::int64_t>(y)}};
}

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

bool window_state(GdkWindowState flag) {
    GdkWindow* gdk = gtk_widget_get_window(g_shell->window);
    return gdk && (gdk_window_get_state(gdk) & flag) != 0;
}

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

std::string app_directory(std::string_view kind) {
    namespace fs = std::filesystem;
    const std::string& id = g_shell->context.config.identifier;
    // The folders the desk itself writes to, resolved the one way start-up resolves them.
    if (kind == "appData" || kind == "appLog") {
        auto dir = kind == "appData" ? app_data_dir() : app_log_dir();
        return dir ? dir->string() : std::string();
    }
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
    if (op == "resolve_directory") {
        auto kind = required_text(args, "directory");
        if (!kind) return fail(kind.error());
        std::string dir = app_directory(*kind);
        if (dir.empty()) return fail("unknown path");
        if (auto sub = text_member(args, "path")) return (fs::path(dir) / *sub).lexically_normal().string();
        return dir;
    }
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
    auto path = required_text(args, "path");
    if (!path) return fail(path.error());
    fs::path p(*path);
    if (op == "normalize") return p.lexically_normal().string();
    if (op == "dirname") return p.parent_path().string();
    if (op == "extname") {
        std::string ext = p.extension().string();
        if (ext.empty()) return fail("the path has no extension");
        return ext.substr(1);
    }
    if (op == "basename") {
        std::string base = p.filename().string();
        if (auto ext = text_member(args, "ext"); ext && base.ends_with(*ext)) base.resize(base.size() - ext->size());
        return base;
    }
    if (op == "is_absolute") return p.is_absolute();
    return fail(cat("path.", op, " is not supported on this desktop"));
}

Result<json::Value> core_operation(std::string_view plugin, std::string_view op, const json::Value& args) {
    Shell& s = *g_shell;
    GtkWindow* win = GTK_WINDOW(s.window);
    if (plugin == "app") {
        if (op == "version") return s.context.config.version;
        if (op == "name") return s.context.package.name;
        if (op == "identifier") return s.context.config.identifier;
        if (op == "bundle_type") return nullptr;
        if (op == "framework_version") {
            return cat("WebKitGTK ", webkit_get_major_version(), ".", webkit_get_minor_version(), ".", webkit_get_micro_version());
        }
        if (op == "register_listener" || op == "remove_listener") return nullptr;
    }
    if (plugin == "event") {
        auto event = required_text(args, "event");
        if (!event) return fail(event.error());
        if (op == "listen") {
            return s.events.listen(*event, "main", text_member(args, "target"));
        }
        if (op == "unlisten") {
            const json::Value* id = args.find("eventId");
            auto* n = id ? std::get_if<std::int64_t>(&id->data) : nullptr;
            if (!n) return fail("missing required argument `eventId`");
            s.events.unlisten(*event, *n);
            return nullptr;
        }
        const json::Value* payload = args.find("payload");
        std::string text = payload ? json::to_json_text(*payload) : "null";
        if (op == "emit") {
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
        int scale = gtk_widget_get_scale_factor(s.window);
        if (op == "inner_position" || op == "outer_position") {
            int x = 0, y = 0;
            gtk_window_get_position(win, &x, &y);
            return position_value(x * scale, y * scale);
        }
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
        if (op == "is_maximizable") return s.config->maximizable;
        if (op == "is_minimizable") return s.config->minimizable;
        if (op == "is_closable") return static_cast<bool>(gtk_window_get_deletable(win));
        if (op == "is_visible") return static_cast<bool>(gtk_widget_get_visible(s.window));
        if (op == "is_enabled") return static_cast<bool>(gtk_widget_is_sensitive(s.window));
        if (op == "is_always_on_top") return window_state(GDK_WINDOW_STATE_ABOVE);
        GdkDisplay* display = gtk_widget_get_display(s.window);
        if (op == "current_monitor") {
            GdkWindow* gdk = gtk_widget_get_window(s.window);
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
            auto coordinate = [&](std::string_view key) -> int {
                const json::Value* v = args.find(key);
                if (auto* i = v ? std::get_if<std::int64_t>(&v->data) : nullptr) return static_cast<int>(*i);
                if (auto* d = v ? std::get_if<double>(&v->data) : nullptr) return static_cast<int>(*d);
                return 0;
            };
            return monitor_value(gdk_display_get_monitor_at_point(display, coordinate("x"), coordinate("y")));
        }
        if (op == "cursor_position") {
            GdkSeat* seat = gdk_display_get_default_seat(display);
            GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
            int x = 0, y = 0;
            if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
            return position_value(x * scale, y * scale);
        }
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
        int scale = gtk_widget_get_scale_factor(s.window);
        GtkAllocation a;
        gtk_widget_get_allocation(GTK_WIDGET(s.view), &a);
        if (op == "position") return position_value(a.x * scale, a.y * scale);
        if (op == "size") return size_value(a.width * scale, a.height * scale);
        if (op == "toggle_devtools") return fail("the developer tools are not enabled in this build");
    }
    if (plugin == "path") return path_operation(op, args);
    if (plugin == "resources" && op == "close") return fail("the native side holds no resource for the page");
    // Tray icons, menus, images and creating web views have no meaning on this desk.
    return fail(cat(plugin, ".", op, " is not supported on this desktop"));
}

void route_page_call(std::string_view name, const json::Value& args, Responder respond) {
    Shell& s = *g_shell;
    const gchar* uri = webkit_web_view_get_uri(s.view);
    PageCaller caller{"main", "main", std::nullopt};
    if (!uri || !is_local_url(uri)) caller.remote_url = uri ? uri : "";
    auto decision = check_page_call(s.context.authority, name, caller);
    if (!decision) return respond(fail(decision.error()));
    if (decision->desk_command) return invoke_handler(s.app, name, args, std::move(respond));

    auto dot = name.find('.');
    std::string plugin(name.substr(0, dot));
    std::string op(name.substr(dot + 1));
    // A cancel must reach a read that is holding up the serial thread, so it does not queue behind it.
    if (plugin == "serial" && op == "cancel_read") return respond(json_answer(s.serial->call(op, args)));
    if (plugin == "serial") {
        s.serial_worker->post([op, args, respond = std::move(respond)] {
            respond(json_answer(g_shell->serial->call(op, args)));
        });
        return;
    }
    respond(json_answer(core_operation(plugin, op, args)));
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
    Responder respond = make_responder(reply, jsc_value_get_context(message));
    if (!jsc_value_is_string(message)) {
        respond(fail("the bridge message is not a text"));
        return TRUE;
    }
    gchar* raw = jsc_value_to_string(message);
    auto parsed = json::parse_value(raw);
    g_free(raw);
    const json::Value* cmd = parsed ? parsed->find("cmd") : nullptr;
    if (!cmd || !cmd->is_string()) {
        respond(fail("the bridge message names no command"));
        return TRUE;
    }
    const json::Value* args = parsed->find("args");
    static const json::Value kNoArgs = json::Object{};
    route_page_call(*cmd->as_string(), args && args->is_object() ? *args : kNoArgs, std::move(respond));
    return TRUE;
}

// ---- the local origin ----

void on_local_request(WebKitURISchemeRequest* request, gpointer) {
    Shell& s = *g_shell;
    const gchar* uri = webkit_uri_scheme_request_get_uri(request);
    if (!is_local_url(uri)) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not the local origin");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const gchar* path = webkit_uri_scheme_request_get_path(request);
    auto asset = resolve_page_asset(s.context.assets, path ? path : "/");
    int status = 200;
    std::string content_type;
    GBytes* body = nullptr;
    if (asset) {
        content_type = asset->content_type;
        body = g_bytes_new(asset->bytes.data(), asset->bytes.size());
    } else {
        status = 500;
        content_type = "text/plain";
        body = g_bytes_new(asset.error().data(), asset.error().size());
    }
    gsize size = g_bytes_get_size(body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), status == 200 ? "OK" : "Internal Server Error");
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    soup_message_headers_append(headers, "Content-Length", std::to_string(size).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
}

// Every caller of the bridge must be the local page: nothing else may load, in any frame.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const gchar* uri = webkit_uri_request_get_uri(request);
        if (!uri || !is_local_url(uri)) {
            log_warn(cat("Refused navigation to ", uri ? uri : ""));
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

GtkWidget* on_create_web_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

#ifdef QUILLONDA_AUTOMATION
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) { return g_shell->view; }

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

void on_view_close(WebKitWebView*, gpointer) { gtk_main_quit(); }

GdkPixbuf* icon_pixbuf(const WindowIcon& icon) {
    // The pixels stay in the program's read-only data; the pixbuf refers to them.
    return gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                    static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
}

Result<void> create_main_window(Shell& s) {
    const WindowConfig* config = nullptr;
    for (const WindowConfig& w : s.context.config.windows) {
        if (w.label == "main" && w.create) config = &w;
    }
    if (!config) return fail("no window \"main\" to create");
    s.config = config;

    // Nothing of the page outlasts the process: no cookies, storage or caches on disk.
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    s.web_context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    std::string scheme(kLocalScheme);
    webkit_web_context_register_uri_scheme(s.web_context, scheme.c_str(), on_local_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(s.web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    bool automation = false;
#ifdef QUILLONDA_AUTOMATION
    automation = true;
    webkit_web_context_set_automation_allowed(s.web_context, TRUE);
    g_signal_connect(s.web_context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
#endif

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-with-reply-received::quillonda", G_CALLBACK(on_bridge_message), nullptr);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, "quillonda", nullptr)) {
        return fail("the command bridge could not be registered");
    }

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, !config->javascript_disabled);
    webkit_settings_set_enable_developer_extras(settings, config->devtools.value_or(false));
    if (config->user_agent) webkit_settings_set_user_agent(settings, config->user_agent->c_str());

    s.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s.web_context, "user-content-manager",
                                          content, "settings", settings, "is-controlled-by-automation",
                                          automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_signal_connect(s.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(s.view, "create", G_CALLBACK(on_create_web_view), nullptr);
    g_signal_connect(s.view, "close", G_CALLBACK(on_view_close), nullptr);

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
    if (config->x && config->y) gtk_window_move(win, static_cast<int>(*config->x), static_cast<int>(*config->y));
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
    GdkPixbuf* icon = icon_pixbuf(s.context.default_window_icon);
    gtk_window_set_icon(win, icon);
    g_object_unref(icon);
    gtk_container_add(GTK_CONTAINER(s.window), GTK_WIDGET(s.view));
    g_signal_connect(s.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
    if (config->maximized) gtk_window_maximize(win);
    if (config->fullscreen) gtk_window_fullscreen(win);
    if (config->visible) gtk_widget_show_all(s.window);
    if (config->focus && config->visible) gtk_window_present(win);
    return {};
}

}  // namespace

void run() {
    auto state = std::make_shared<AppState>();
    auto shell = std::make_unique<Shell>();
    g_shell = shell.get();
    shell->app = AppHandle{state, [](std::string_view event, const std::string& payload) { emit_event(event, payload); },
                           std::make_shared<TaskRunner>()};
    shell->serial = std::make_unique<SerialPlugin>(
        &list_system_serial_ports, [](std::string_view event, const std::string& payload) { emit_event(event, payload); });
    shell->serial_worker = std::make_unique<SerialWorker>();

    EmbeddedAssets assets = embedded_assets();
    shell->context = build_context_on_thread([assets = std::move(assets)]() mutable {
        return create_context(std::move(assets));
    });

    if (!gtk_init_check(nullptr, nullptr)) {
        fatal("cannot open the desk window: no display. Run it under a virtual one: "
              "DBUS_SESSION_BUS_ADDRESS=disabled: xvfb-run -a -s \"-screen 0 1080x1920x24\" quillonda");
    }
    if (auto created = create_main_window(*shell); !created) fatal("Failed to setup app: " + created.error());
    if (auto ready = setup_app(shell->app); !ready) {
        fatal("Failed to setup app: error encountered during setup hook: " + ready.error());
    }
    // The first page request is only made now, after the start-up hook.
    std::string address = std::string(kLocalOrigin) + "/" + shell->config->url;
    webkit_web_view_load_uri(shell->view, address.c_str());
    gtk_main();
    // The process ends whatever the background tasks are doing.
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace quillonda
