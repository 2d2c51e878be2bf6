/*
 * Builds the permission tables that decide which bridge calls a page may make, and checks calls
 * against them. builtin_permission_manifests turns a fixed table of plugin operations into one
 * allow and one deny permission per operation, plus a default set per plugin and a core default
 * set that names those sets. resolve_permissions expands the names in one grant over those
 * manifests into allowed and denied tables keyed "plugin.operation", each entry carrying the
 * grant's origin and label patterns. check_page_call then looks a call up in those tables: any
 * denial refuses it, and an allowed entry counts only if the caller's origin and a window or
 * webview label match.
 */
#include "shell/permissions.hpp"
#include "text.hpp"

#include <fnmatch.h>

#include <algorithm>
#include <stdexcept>

namespace quillonda {

namespace {

// One row of the operation table: a plugin name and its operations, split by whether their allow
// permission belongs in the plugin's default set.
struct PluginOperations {
    const char* plugin;
    std::vector<const char*> defaults;  // in the default set
    std::vector<const char*> others;    // in the manifest only
};

// Operation names per plugin. Every operation has one allow and one deny permission.
const std::vector<PluginOperations>& plugin_operations() {
    // Built once on first call as a function-local static and shared by every later call.
    static const std::vector<PluginOperations> table = {
        {"app",
         {"version", "name", "identifier", "bundle_type", "framework_version", "register_listener",
          "remove_listener"},
         {"show", "hide", "set_theme", "default_window_icon", "data_store_identifiers", "remove_data_store",
          "set_dock_visibility"}},
        {"event", {"listen", "unlisten", "emit", "emit_to"}, {}},
        {"image", {"new", "from_bytes", "from_path", "rgba", "size"}, {}},
        {"menu",
         {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
          "set_as_app_menu", "set_as_window_menu", "set_as_window_list_menu", "set_as_help_menu", "text",
          "set_text", "is_enabled", "set_enabled", "is_checked", "set_checked", "set_accelerator", "set_icon"},
         {}},
        {"path",
         {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"},
         {}},
        {"resources", {"close"}, {}},
        {"tray",
         {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
          "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"},
         {}},
        {"webview",
         {"list", "position", "size", "toggle_devtools"},
         {"create", "create_window", "close", "show", "hide", "set_position", "set_size", "set_focus", "set_zoom",
          "reparent", "print", "set_auto_resize", "set_background_color", "clear_browsing_data"}},
        {"window",
         {"list", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size", "title", "theme",
          "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
          "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "is_always_on_top",
          "current_monitor", "primary_monitor", "available_monitors", "monitor_from_point", "cursor_position",
          "internal_toggle_maximize"},
         {"create", "destroy", "close", "show", "hide", "center", "set_position", "set_size", "set_focus",
          "maximize", "unmaximize", "toggle_maximize", "minimize", "unminimize", "start_dragging",
          "start_resize_dragging", "request_user_attention", "set_title", "set_icon", "set_theme", "set_min_size",
          "set_max_size", "set_size_constraints", "set_decorations", "set_shadow", "set_cursor_icon",
          "set_cursor_position", "set_cursor_visible", "set_cursor_grab", "set_ignore_cursor_events",
          "set_effects", "set_badge_count", "set_badge_label", "set_overlay_icon", "set_progress_bar",
          "set_resizable", "set_maximizable", "set_minimizable", "set_closable", "set_fullscreen",
          "set_always_on_top", "set_always_on_bottom", "set_visible_on_all_workspaces", "set_content_protected",
          "set_skip_taskbar", "set_enabled", "set_focusable", "set_background_color", "set_title_bar_style",
          "set_simple_fullscreen"}},
        {"serial",
         {"available_ports", "available_ports_direct", "managed_ports", "open", "close", "close_all", "force_close",
          "read", "read_binary", "bytes_to_read", "bytes_to_write", "cancel_read", "write", "write_binary",
          "start_listening", "stop_listening", "set_baud_rate", "set_data_bits", "set_flow_control", "set_parity",
          "set_stop_bits", "set_timeout", "set_break", "clear_break", "clear_buffer", "write_dtr",
          "write_data_terminal_ready", "write_rts", "write_request_to_send", "read_cts", "read_clear_to_send",
          "read_dsr", "read_data_set_ready", "read_ri", "read_ring_indicator", "read_cd", "read_carrier_detect",
          "read_dtr", "set_log_level", "get_log_level"},
         {}},
    };
    // The same table object is returned to every caller, so the const char* names stay valid for
    // the whole run.
    return table;
}

// Joins verb and operation with a dash and turns underscores into dashes in the operation part
// only: ("allow", "set_title") gives "allow-set-title".
std::string permission_name(std::string_view verb, std::string_view operation) {
    std::string name = std::string(verb) + "-" + std::string(operation);
    std::replace(name.begin() + static_cast<std::ptrdiff_t>(verb.size()) + 1, name.end(), '_', '-');
    return name;
}

// fnmatch with no flags, so "*" also matches "/" and a leading dot; a pattern ending in "*"
// matches any deeper path.
bool glob_match(const std::string& pattern, std::string_view text) {
    return fnmatch(pattern.c_str(), std::string(text).c_str(), 0) == 0;
}

// Looks up a required key of the grant; a missing key throws, naming it.
const json::Value& member(const json::Value& object, std::string_view key) {
    const json::Value* v = object.find(key);
    if (!v) throw std::runtime_error(cat("permission grant lacks `", key, "`"));
    return *v;
}

// Accepts only an array whose items are all strings, and anything else throws; an empty array
// gives an empty list.
std::vector<std::string> string_list(const json::Value& value) {
    std::vector<std::string> out;
    if (!value.is_array()) throw std::runtime_error("permission grant: expected a list");
    for (const json::Value& item : *value.as_array()) {
        if (!item.is_string()) throw std::runtime_error("permission grant: expected a text");
        out.push_back(*item.as_string());
    }
    return out;
}

}  // namespace

// Builds the table key a bridge call is looked up by: ("window", "set_title") gives
// "window.set_title".
std::string plugin_operation_key(std::string_view plugin, std::string_view operation) {
    return std::string(plugin) + "." + std::string(operation);
}

// Any dot makes a name a plugin operation, wherever it appears.
bool is_plugin_operation(std::string_view name) { return name.find('.') != std::string_view::npos; }

// Each plugin gets a set named "default" listing the allow permissions of its default operations;
// deny permissions are never placed in a default set.
std::map<std::string, PermissionManifest> builtin_permission_manifests() {
    std::map<std::string, PermissionManifest> manifests;
    PermissionSet core_default{"default", "", {}};
    for (const PluginOperations& group : plugin_operations()) {
        PermissionManifest manifest{group.plugin, PermissionSet{"default", "", {}}, {}};
        // Registers both permissions of one operation; emplace keeps an earlier entry of the same
        // name, so a repeated operation keeps its first pair.
        auto add = [&](const char* operation, bool in_default) {
            Permission allow{permission_name("allow", operation), {operation}, {}};
            Permission deny{permission_name("deny", operation), {}, {operation}};
            if (in_default) manifest.default_set->permissions.push_back(allow.identifier);
            manifest.permissions.emplace(allow.identifier, std::move(allow));
            manifest.permissions.emplace(deny.identifier, std::move(deny));
        };
        for (const char* operation : group.defaults) add(operation, true);
        for (const char* operation : group.others) add(operation, false);
        // The serial plugin's default set is built but left out of core:default, so a grant must
        // name it itself.
        if (std::string_view(group.plugin) != "serial") {
            core_default.permissions.push_back(std::string(group.plugin) + ":default");
        }
        manifests.emplace(group.plugin, std::move(manifest));
    }
    // core has no permissions of its own, only a default set of "{plugin}:default" references,
    // which expand into each plugin's set.
    manifests.emplace("core", PermissionManifest{"core", std::move(core_default), {}});
    return manifests;
}

// Reads one grant object: a required boolean `local`, `remoteUrl` when not local, a required
// `windows` list, an optional `webviews` list, and `permissions`. Each named permission adds a
// copy of the same resolved entry under every operation it allows or denies. Any malformed or
// unknown part throws.
PermissionAuthority resolve_permissions(std::map<std::string, PermissionManifest> manifests, const json::Value& grant) {
    PermissionAuthority authority;
    const json::Value& local = member(grant, "local");
    // A `local` that is present but not a boolean throws rather than counting as false.
    if (!std::holds_alternative<bool>(local.data)) throw std::runtime_error("permission grant: `local` is a flag");
    ResolvedGrant entry;
    entry.origin.local = std::get<bool>(local.data);
    if (!entry.origin.local) entry.origin.url_pattern = *member(grant, "remoteUrl").as_string();
    entry.window_patterns = string_list(member(grant, "windows"));
    // Without `webviews` the entry can match on window labels only.
    if (const json::Value* webviews = grant.find("webviews")) entry.webview_patterns = string_list(*webviews);

    // Expands "plugin:permission" names; a set name expands into its members.
    auto expand = [&](auto& self, const std::string& reference) -> void {
        // A name must be qualified as "plugin:name"; it is split at its first colon, so the plugin
        // part never contains one.
        auto colon = reference.find(':');
        if (colon == std::string::npos) throw std::runtime_error("permission grant: unqualified " + reference);
        std::string plugin = reference.substr(0, colon);
        std::string name = reference.substr(colon + 1);
        auto manifest = manifests.find(plugin);
        if (manifest == manifests.end()) throw std::runtime_error("permission grant: unknown plugin " + plugin);
        // A "default" name expands into its set's members. Members without a colon belong to the
        // same plugin, so within "window:default" the member "allow-list" becomes
        // "window:allow-list", while core's members already carry their plugin.
        if (name == "default" && manifest->second.default_set) {
            for (const std::string& member_name : manifest->second.default_set->permissions) {
                self(self, member_name.find(':') == std::string::npos ? plugin + ":" + member_name : member_name);
            }
            return;
        }
        // A name that is neither a default set nor a permission of that plugin throws, naming the
        // whole reference.
        auto permission = manifest->second.permissions.find(name);
        if (permission == manifest->second.permissions.end()) {
            throw std::runtime_error("permission grant: unknown permission " + reference);
        }
        // Each operation gets one entry under its "plugin.operation" key; a permission reached
        // twice, directly or through a set, adds the entry twice.
        for (const std::string& operation : permission->second.allow) {
            authority.allowed[plugin_operation_key(plugin, operation)].push_back(entry);
        }
        for (const std::string& operation : permission->second.deny) {
            authority.denied[plugin_operation_key(plugin, operation)].push_back(entry);
        }
    };
    // The `permissions` list is expanded only after origin and patterns are filled in, since every
    // expansion copies `entry` as it stands at that moment.
    for (const std::string& reference : string_list(member(grant, "permissions"))) expand(expand, reference);
    // The manifests are kept in the authority only after expansion, because expand looks plugins
    // up in the moved-from parameter until then.
    authority.manifests = std::move(manifests);
    return authority;
}

// Succeeds with the grants that match the caller; fails with the one ACL message for a denial, an
// unknown name, or no matching grant.
Result<CallDecision> check_page_call(const PermissionAuthority& authority, std::string_view name,
                                     const PageCaller& caller) {
    // Names without a dot are desk commands; unless check_app_commands is set they pass unchecked,
    // marked desk_command and with no grants.
    if (!is_plugin_operation(name) && !authority.check_app_commands) return CallDecision{true, {}};
    auto refused = [&] { return fail(cat("Command ", name, " not allowed by ACL")); };
    // Any deny entry refuses, whatever its origin or labels, before the allowed table is
    // consulted.
    if (authority.denied.contains(name)) return refused();
    auto found = authority.allowed.find(name);
    if (found == authority.allowed.end()) return refused();

    CallDecision decision;
    for (const ResolvedGrant& grant : found->second) {
        // A local grant matches only callers with no remote URL; a remote grant matches only
        // callers whose URL fits its glob.
        bool origin_matches = grant.origin.local
                                  ? !caller.remote_url.has_value()
                                  : caller.remote_url && glob_match(grant.origin.url_pattern, *caller.remote_url);
        if (!origin_matches) continue;
        // A webview pattern or a window pattern matching is enough: with windows ["main"] and no
        // webviews, a caller in window "main" matches whatever its webview label.
        bool label_matches =
            std::any_of(grant.webview_patterns.begin(), grant.webview_patterns.end(),
                        [&](const std::string& p) { return glob_match(p, caller.webview_label); }) ||
            std::any_of(grant.window_patterns.begin(), grant.window_patterns.end(),
                        [&](const std::string& p) { return glob_match(p, caller.window_label); });
        if (label_matches) decision.grants.push_back(grant);
    }
    // Every grant that matched is returned; when none did, the call is refused with the same ACL
    // message.
    if (decision.grants.empty()) return refused();
    return decision;
}

}  // namespace quillonda
