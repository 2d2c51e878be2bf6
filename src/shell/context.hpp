#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "shell/assets.hpp"
#include "shell/permissions.hpp"

namespace quillonda {

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;
    std::string build;
};

// Throws on a text that is not a semantic version: the texts parsed are built in.
SemanticVersion parse_semantic_version(std::string_view text);

struct PackageInfo {
    std::string name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct Rgba {
    std::uint8_t red = 0, green = 0, blue = 0, alpha = 0;
};

// The settings of one window. Those GTK has are applied by the window; the others are kept as data.
struct WindowConfig {
    std::string label;
    bool create = true;
    std::string url;
    std::optional<std::string> user_agent;
    bool drag_drop_enabled = true;
    bool center = false;
    std::optional<double> x, y;
    double width = 0, height = 0;
    std::optional<double> min_width, min_height, max_width, max_height;
    std::optional<json::Value> prevent_overflow;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    std::string title;
    bool fullscreen = false, focus = true, focusable = true, transparent = false, maximized = false;
    bool visible = true, decorations = true, always_on_bottom = false, always_on_top = false;
    bool visible_on_all_workspaces = false, content_protected = false, skip_taskbar = false;
    std::optional<std::string> window_classname, theme, additional_browser_args;
    bool shadow = true;
    std::optional<json::Value> window_effects;
    bool incognito = false;
    std::optional<std::string> parent, proxy_url;
    bool zoom_hotkeys_enabled = false, browser_extensions_enabled = false, use_https_scheme = false;
    std::optional<bool> devtools;
    std::optional<Rgba> background_color;
    std::optional<std::string> background_throttling;
    bool javascript_disabled = false;
    std::optional<std::string> data_directory;
    std::string scroll_bar_style;
};

struct SecurityConfig {
    std::optional<std::string> content_security_policy;
    std::optional<std::string> dev_content_security_policy;
    bool freeze_prototype = false;
    bool global_page_interface = false;
    bool asset_protocol_enabled = false;
    std::vector<std::string> asset_protocol_paths;
    json::Value headers;
    json::Value isolation;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    std::string frontend_dist;
    std::string dev_url;
    std::vector<std::string> bundle_icons;
    SecurityConfig security;
    json::Object plugins;
    json::Value tray_icon;
};

struct WindowIcon {
    std::span<const std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct AppContext {
    AppConfig config;
    PackageInfo package;
    std::optional<WindowIcon> app_icon;
    WindowIcon default_window_icon;
    PermissionAuthority authority;
    EmbeddedAssets assets;
    std::optional<std::vector<std::string>> global_page_scripts;
};

// The built-in texts of config/ (generated at build time).
std::string_view embedded_manifest_text();
std::string_view embedded_grant_text();

// The 32 x 32 RGBA pixels of the default window icon, in the program's read-only data.
std::span<const std::uint8_t> default_window_icon_pixels();

// Assembles the context from the built-in manifest and grant. A built-in value that does not
// parse throws, which ends the context thread abnormally.
AppContext build_app_context(EmbeddedAssets assets);

// The body of the context thread.
AppContext create_context(EmbeddedAssets assets);

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// Runs `body` on a new thread with an 8 MiB stack and waits for it. A thread that cannot start
// ends the process with "unable to create thread with 8MiB stack"; a body that ends abnormally
// ends it with exit code 101.
AppContext build_context_on_thread(std::function<AppContext()> body);

}  // namespace quillonda
