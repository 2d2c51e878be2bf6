#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "result.hpp"

namespace quillonda {

// One permission of a plugin: it allows or denies exactly the operations it names.
struct Permission {
    std::string identifier;  // "allow-set-title"
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

struct PermissionSet {
    std::string identifier;
    std::string description;
    // Permission names of this plugin, or "{plugin}:default" of another plugin.
    std::vector<std::string> permissions;
};

struct PermissionManifest {
    std::string plugin;
    std::optional<PermissionSet> default_set;
    std::map<std::string, Permission> permissions;
};

// Where a grant applies: the embedded pages only, or remote pages whose address matches a pattern.
struct OriginContext {
    bool local = true;
    std::string url_pattern;  // glob, remote only
};

struct ResolvedGrant {
    OriginContext origin;
    std::vector<std::string> window_patterns;
    std::vector<std::string> webview_patterns;
    std::optional<std::string> scope_ref;
};

using CommandTable = std::map<std::string, std::vector<ResolvedGrant>, std::less<>>;

struct PermissionAuthority {
    std::map<std::string, PermissionManifest> manifests;
    CommandTable allowed;
    CommandTable denied;
    std::map<std::string, json::Value> command_scopes;
    std::vector<json::Value> global_scopes;
    // Whether the application's own (desk) commands are looked up as well.
    bool check_app_commands = false;
};

// Plugin operations are written "{plugin}.{operation}" on the bridge; a name without the dot is
// a desk command.
std::string plugin_operation_key(std::string_view plugin, std::string_view operation);
bool is_plugin_operation(std::string_view name);

// The manifests of the core plugin, the nine core groups and the serial-port plugin.
std::map<std::string, PermissionManifest> builtin_permission_manifests();

// The grant of config/ (window patterns, local or remote, permission names) resolved over the
// manifests. Throws on a grant that names an unknown permission: the grant is built in.
PermissionAuthority resolve_permissions(std::map<std::string, PermissionManifest> manifests, const json::Value& grant);

// The page that makes a call: the labels of its window and web view and, for a page not loaded
// from the embedded assets, its address.
struct PageCaller {
    std::string window_label;
    std::string webview_label;
    std::optional<std::string> remote_url;
};

struct CallDecision {
    // A desk command: not looked up, goes to the dispatcher.
    bool desk_command = false;
    std::vector<ResolvedGrant> grants;
};

// Decides one page call against the tables; the failure is "Command {} not allowed by ACL".
Result<CallDecision> check_page_call(const PermissionAuthority& authority, std::string_view name,
                                     const PageCaller& caller);

}  // namespace quillonda
