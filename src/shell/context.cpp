/*
 * Turns the built-in manifest and permission-grant JSON texts into the application context. Strict
 * readers pull each key from an object and throw std::runtime_error naming the key when it is
 * missing or of the wrong kind, so any mismatch stops construction instead of yielding a default.
 * build_app_context reads configuration, windows, security settings, package info and the
 * permission authority, and pairs them with the embedded assets and a generated 32 by 32 icon.
 * build_context_on_thread runs such a build on a thread with its own stack size and ends the
 * process when no context comes back.
 */
#include "shell/context.hpp"
#include "text.hpp"

#include <pthread.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace quillonda {

namespace {

// Readers over the built-in manifest; a missing key or a wrong kind is a build fault.
[[noreturn]] void bad(std::string_view key, std::string_view expected) {
    // Every reader failure goes through here, so the message names the key and the expected kind,
    // e.g. "built-in manifest: `width` is not a number".
    throw std::runtime_error(cat("built-in manifest: `", key, "` is not ", expected));
}

// Presence is required even for optional fields: the optional readers accept null, not absence.
const json::Value& at(const json::Value& object, std::string_view key) {
    const json::Value* v = object.find(key);
    if (!v) bad(key, "present");
    return *v;
}

std::string text(const json::Value& object, std::string_view key) {
    const json::Value& v = at(object, key);
    if (!v.is_string()) bad(key, "a text");
    return *v.as_string();
}

std::optional<std::string> optional_text(const json::Value& object, std::string_view key) {
    const json::Value& v = at(object, key);
    if (v.is_null()) return std::nullopt;
    if (!v.is_string()) bad(key, "a text or null");
    return *v.as_string();
}

bool flag(const json::Value& object, std::string_view key) {
    const json::Value& v = at(object, key);
    // Only a JSON boolean passes; a number or the text "true" is rejected.
    if (!std::holds_alternative<bool>(v.data)) bad(key, "a flag");
    return std::get<bool>(v.data);
}

std::optional<bool> optional_flag(const json::Value& object, std::string_view key) {
    // at fails first on absence; a non-null value then goes through flag's own check.
    if (at(object, key).is_null()) return std::nullopt;
    return flag(object, key);
}

std::optional<double> optional_number(const json::Value& object, std::string_view key) {
    const json::Value& v = at(object, key);
    if (v.is_null()) return std::nullopt;
    // Signed, unsigned and floating values are all accepted and returned as a double.
    if (auto* i = std::get_if<std::int64_t>(&v.data)) return static_cast<double>(*i);
    if (auto* u = std::get_if<std::uint64_t>(&v.data)) return static_cast<double>(*u);
    if (auto* d = std::get_if<double>(&v.data)) return *d;
    bad(key, "a number or null");
}

double number(const json::Value& object, std::string_view key) {
    // Going through optional_number means a null here is reported as "not a number".
    auto n = optional_number(object, key);
    if (!n) bad(key, "a number");
    return *n;
}

std::optional<json::Value> optional_value(const json::Value& object, std::string_view key) {
    const json::Value& v = at(object, key);
    // The raw JSON value is returned as a copy, for its consumer to interpret.
    if (v.is_null()) return std::nullopt;
    return v;
}

std::vector<std::string> text_list(const json::Value& object, std::string_view key) {
    const json::Value& v = at(object, key);
    if (!v.is_array()) bad(key, "a list");
    std::vector<std::string> out;
    for (const json::Value& item : *v.as_array()) {
        // A single item that is not a text rejects the whole list.
        if (!item.is_string()) bad(key, "a list of texts");
        out.push_back(*item.as_string());
    }
    return out;
}

std::optional<Rgba> optional_colour(const json::Value& object, std::string_view key) {
    const json::Value& v = at(object, key);
    if (v.is_null()) return std::nullopt;
    auto* parts = v.as_array();
    if (!parts || parts->size() != 4) bad(key, "four colour bytes");
    std::uint8_t bytes[4];
    for (std::size_t i = 0; i < 4; ++i) {
        // Each part must be held as a signed integer in 0..255; [33, 33, 33, 255] gives Rgba{33,
        // 33, 33, 255}.
        auto* n = std::get_if<std::int64_t>(&(*parts)[i].data);
        if (!n || *n < 0 || *n > 255) bad(key, "four colour bytes");
        bytes[i] = static_cast<std::uint8_t>(*n);
    }
    return Rgba{bytes[0], bytes[1], bytes[2], bytes[3]};
}

// Reads every window key in a fixed order and stops at the first bad one; keys are the manifest's
// camelCase names.
WindowConfig read_window(const json::Value& w) {
    WindowConfig c;
    c.label = text(w, "label");
    c.create = flag(w, "create");
    c.url = text(w, "url");
    c.user_agent = optional_text(w, "userAgent");
    c.drag_drop_enabled = flag(w, "dragDropEnabled");
    c.center = flag(w, "center");
    c.x = optional_number(w, "x");
    c.y = optional_number(w, "y");
    c.width = number(w, "width");
    c.height = number(w, "height");
    c.min_width = optional_number(w, "minWidth");
    c.min_height = optional_number(w, "minHeight");
    c.max_width = optional_number(w, "maxWidth");
    c.max_height = optional_number(w, "maxHeight");
    c.prevent_overflow = optional_value(w, "preventOverflow");
    c.resizable = flag(w, "resizable");
    c.maximizable = flag(w, "maximizable");
    c.minimizable = flag(w, "minimizable");
    c.closable = flag(w, "closable");
    c.title = text(w, "title");
    c.fullscreen = flag(w, "fullscreen");
    c.focus = flag(w, "focus");
    c.focusable = flag(w, "focusable");
    c.transparent = flag(w, "transparent");
    c.maximized = flag(w, "maximized");
    c.visible = flag(w, "visible");
    c.decorations = flag(w, "decorations");
    c.always_on_bottom = flag(w, "alwaysOnBottom");
    c.always_on_top = flag(w, "alwaysOnTop");
    c.visible_on_all_workspaces = flag(w, "visibleOnAllWorkspaces");
    c.content_protected = flag(w, "contentProtected");
    c.skip_taskbar = flag(w, "skipTaskbar");
    c.window_classname = optional_text(w, "windowClassname");
    c.theme = optional_text(w, "theme");
    c.additional_browser_args = optional_text(w, "additionalBrowserArgs");
    c.shadow = flag(w, "shadow");
    c.window_effects = optional_value(w, "windowEffects");
    c.incognito = flag(w, "incognito");
    c.parent = optional_text(w, "parent");
    c.proxy_url = optional_text(w, "proxyUrl");
    c.zoom_hotkeys_enabled = flag(w, "zoomHotkeysEnabled");
    c.browser_extensions_enabled = flag(w, "browserExtensionsEnabled");
    c.use_https_scheme = flag(w, "useHttpsScheme");
    c.devtools = optional_flag(w, "devtools");
    c.background_color = optional_colour(w, "backgroundColor");
    c.background_throttling = optional_text(w, "backgroundThrottling");
    c.javascript_disabled = flag(w, "javascriptDisabled");
    c.data_directory = optional_text(w, "dataDirectory");
    c.scroll_bar_style = text(w, "scrollBarStyle");
    return c;
}

// A parse failure is fatal in the same way as a bad key: the thrown runtime_error carries the
// parser's message.
json::Value parse_builtin(std::string_view source, std::string_view what) {
    auto parsed = json::parse_value(source);
    if (!parsed) throw std::runtime_error(cat("built-in ", what, " does not parse: ", parsed.error()));
    return std::move(*parsed);
}

// A grey 900 disc with a white ring on a transparent ground.
constexpr std::array<std::uint8_t, 32 * 32 * 4> make_icon() {
    std::array<std::uint8_t, 32 * 32 * 4> px{};
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            // Doubling and subtracting 31 measures from the grid's centre at 15.5 in half pixels;
            // pixel (15,15) gives dx = dy = -1 and d2 = 2, a grey body pixel, while (0,15) gives
            // 962, beyond 900, and stays transparent from the zeroed array.
            int dx = 2 * x - 31, dy = 2 * y - 31;
            int d2 = dx * dx + dy * dy;  // in half-pixel units
            std::uint8_t* p = &px[static_cast<std::size_t>((y * 32 + x) * 4)];
            // The disc reaches 15 pixels from the centre and the ring spans 9 to 12 pixels; (4,15)
            // gives 530, between 324 and 576, so it is white.
            if (d2 <= 30 * 30) {
                bool ring = d2 >= 18 * 18 && d2 <= 24 * 24;
                std::uint8_t c = ring ? 0xff : 0x21;
                p[0] = c, p[1] = c, p[2] = c, p[3] = 0xff;
            }
        }
    }
    return px;
}

// Computed at compile time, so default_window_icon_pixels returns a view of static storage valid
// for the whole run.
constexpr auto kIconPixels = make_icon();

}  // namespace

// Splits off build metadata after the first '+', then a pre-release after the first '-', then
// three dot-separated numbers: "1.2.3-rc-1+7" gives build "7", pre "rc-1" and 1, 2, 3.
SemanticVersion parse_semantic_version(std::string_view s) {
    SemanticVersion v;
    auto plus = s.find('+');
    if (plus != std::string_view::npos) {
        v.build = std::string(s.substr(plus + 1));
        s = s.substr(0, plus);
    }
    auto dash = s.find('-');
    if (dash != std::string_view::npos) {
        v.pre = std::string(s.substr(dash + 1));
        s = s.substr(0, dash);
    }
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        auto end = i < 2 ? s.find('.') : s.size();
        if (end == std::string_view::npos || end == 0) throw std::runtime_error("not a semantic version");
        std::string_view digits = s.substr(0, end);
        if (digits.size() > 1 && digits[0] == '0') throw std::runtime_error("not a semantic version");
        auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), *parts[i]);
        if (ec != std::errc{} || ptr != digits.data() + digits.size()) throw std::runtime_error("not a semantic version");
        s = i < 2 ? s.substr(end + 1) : std::string_view{};
    }
    return v;
}

std::span<const std::uint8_t> default_window_icon_pixels() { return kIconPixels; }

AppContext build_app_context(EmbeddedAssets assets) {
    json::Value manifest = parse_builtin(embedded_manifest_text(), "manifest");
    json::Value grant = parse_builtin(embedded_grant_text(), "permission grant");

    AppConfig config;
    config.product_name = text(manifest, "productName");
    config.version = text(manifest, "version");
    config.identifier = text(manifest, "identifier");
    const json::Value& windows = at(manifest, "windows");
    if (!windows.is_array()) bad("windows", "a list");
    // Each entry goes through read_window, whose first failing key stops the whole build.
    for (const json::Value& w : *windows.as_array()) config.windows.push_back(read_window(w));
    const json::Value& build = at(manifest, "build");
    config.frontend_dist = text(build, "frontendDist");
    config.dev_url = text(build, "devUrl");
    config.bundle_icons = text_list(at(manifest, "bundle"), "icon");
    const json::Value& security = at(manifest, "security");
    config.security.content_security_policy = optional_text(security, "contentSecurityPolicy");
    config.security.dev_content_security_policy = optional_text(security, "devContentSecurityPolicy");
    config.security.freeze_prototype = flag(security, "freezePrototype");
    config.security.global_page_interface = flag(security, "globalPageInterface");
    const json::Value& asset_protocol = at(security, "assetProtocol");
    config.security.asset_protocol_enabled = flag(asset_protocol, "enabled");
    config.security.asset_protocol_paths = text_list(asset_protocol, "allowedPaths");
    config.security.headers = at(security, "headers");
    config.security.isolation = at(security, "isolation");
    const json::Value& plugins = at(manifest, "plugins");
    if (!plugins.is_object()) bad("plugins", "an object");
    config.plugins = *plugins.as_object();
    config.tray_icon = at(manifest, "trayIcon");

    const json::Value& package = at(manifest, "package");
    // The product name is read a second time for the package info, and the version goes through
    // parse_semantic_version, so a malformed version throws here, after the config has been fully
    // read.
    PackageInfo info{text(manifest, "productName"), parse_semantic_version(config.version), text(package, "authors"),
                     text(package, "description"), text(package, "name")};

    PermissionAuthority authority = resolve_permissions(builtin_permission_manifests(), grant);

    // app_icon and global_page_scripts start empty; the default window icon is the 32 by 32 RGBA
    // grid built above.
    return AppContext{
        .config = std::move(config),
        .package = std::move(info),
        .app_icon = std::nullopt,
        .default_window_icon = WindowIcon{default_window_icon_pixels(), 32, 32},
        .authority = std::move(authority),
        .assets = std::move(assets),
        .global_page_scripts = std::nullopt,
    };
}

AppContext create_context(EmbeddedAssets assets) { return build_app_context(std::move(assets)); }

namespace {

struct ContextJob {
    std::function<AppContext()> body;
    std::optional<AppContext> result;
};

void* context_thread_main(void* arg) {
    // The job lives on the caller's stack, which stays valid because the caller joins before
    // returning; memory exhaustion aborts at once rather than leaving an empty result.
    auto* job = static_cast<ContextJob*>(arg);
    try {
        job->result = job->body();
    } catch (const std::bad_alloc&) {
        std::fputs("memory allocation failed while creating the application context\n", stderr);
        std::abort();
    } catch (...) {
        // Reported by the waiting thread as an abnormal end.
    }
    return nullptr;
}

}  // namespace

AppContext build_context_on_thread(std::function<AppContext()> body) {
    ContextJob job{std::move(body), std::nullopt};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // The stack size comes from kContextThreadStack and applies only to this one thread.
    pthread_attr_setstacksize(&attr, kContextThreadStack);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, &context_thread_main, &job);
    pthread_attr_destroy(&attr);
    // A thread that cannot be created ends the process with status 101 through _Exit, which skips
    // destructors and atexit handlers, hence the explicit flush first.
    if (rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
        std::fflush(stderr);
        std::_Exit(101);
    }
    // Joined before result is read, so the thread's write to the job is complete and visible here.
    pthread_join(thread, nullptr);
    if (!job.result) {
        std::fputs("failed to create the application context\n", stderr);
        std::fflush(stderr);
        std::_Exit(101);
    }
    return std::move(*job.result);
}

}  // namespace quillonda
