/*
 * Checks the permission authority built with the application context and the decisions
 * check_page_call makes from it. The first test counts the resolved grants per plugin prefix and
 * the manifests' permissions, and requires each grant to be for the local origin and the "main"
 * window pattern only, with no web view patterns or scope. The second runs page calls by name,
 * window label and optional remote URL. It expects each granted operation to pass with one grant,
 * every other plugin call to be refused with one fixed message, and desk commands to pass without
 * a lookup. The last test fixes which URLs is_local_url treats as local.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "shell/context.hpp"
#include "shell/origin.hpp"
#include "shell/permissions.hpp"

namespace quillonda {
namespace {

const PermissionAuthority& authority() {
    // The function-local static builds the context once, on first use, and shares it with every
    // test in the binary.
    static const AppContext context = build_app_context(EmbeddedAssets{});
    return context.authority;
}

TEST(PagePermissions, TheGrantResolvesTo128LocalOperationsForMainOnly) {
    const PermissionAuthority& a = authority();
    // This is the sum of the per-plugin counts below: 7+4+5+22+8+1+11+4+26+40 = 128.
    EXPECT_EQ(a.allowed.size(), 128u);
    EXPECT_TRUE(a.denied.empty());
    EXPECT_TRUE(a.command_scopes.empty());
    EXPECT_TRUE(a.global_scopes.empty());
    EXPECT_FALSE(a.check_app_commands);

    std::map<std::string, int> granted_by_plugin;
    for (const auto& [key, grants] : a.allowed) {
        SCOPED_TRACE(key);
        ASSERT_FALSE(grants.empty());
        for (const ResolvedGrant& g : grants) {
            EXPECT_TRUE(g.origin.local);
            EXPECT_EQ(g.window_patterns, std::vector<std::string>{"main"});
            EXPECT_TRUE(g.webview_patterns.empty());
            EXPECT_FALSE(g.scope_ref);
        }
        // The plugin is the text before the key's first dot; if a key had no dot, find would give
        // npos and substr would take the whole key.
        ++granted_by_plugin[key.substr(0, key.find('.'))];
    }
    const std::map<std::string, int> expected = {{"app", 7},   {"event", 4},     {"image", 5}, {"menu", 22},
                                                 {"path", 8},  {"resources", 1}, {"tray", 11}, {"webview", 4},
                                                 {"window", 26}, {"serial", 40}};
    EXPECT_EQ(granted_by_plugin, expected);

    // Eleven manifests; each operation has one allow and one deny permission.
    EXPECT_EQ(a.manifests.size(), 11u);
    std::size_t permissions = 0;
    for (const auto& [name, manifest] : a.manifests) permissions += manifest.permissions.size();
    // With one allow and one deny permission each, 398 permissions describe 199 operations, more
    // than the 128 granted.
    EXPECT_EQ(permissions, 398u);
    EXPECT_TRUE(a.manifests.at("core").permissions.empty());
    EXPECT_EQ(a.manifests.at("window").permissions.at("allow-set-title").allow, std::vector<std::string>{"set_title"});
}

TEST(PagePermissions, PageCallsAreDecidedByNameWindowAndOrigin) {
    enum Outcome { allowed, refused, desk };
    struct Case {
        const char* name;
        const char* window;
        std::optional<std::string> remote;
        Outcome outcome;
    };
    // An empty optional stands for a page served from the local origin; a string is the URL of a
    // remote page.
    const std::optional<std::string> local;
    const Case cases[] = {
        // The nine operations the page calls.
        {"event.listen", "main", local, allowed},
        {"event.unlisten", "main", local, allowed},
        {"serial.available_ports", "main", local, allowed},
        {"serial.open", "main", local, allowed},
        {"serial.write_dtr", "main", local, allowed},
        {"serial.write_rts", "main", local, allowed},
        {"serial.clear_buffer", "main", local, allowed},
        {"serial.write_binary", "main", local, allowed},
        {"serial.start_listening", "main", local, allowed},
        // Another window, also one differing only in letter case.
        {"event.listen", "Main", local, refused},
        {"event.listen", "MAIN", local, refused},
        {"event.listen", "main2", local, refused},
        {"serial.open", "settings", local, refused},
        // A page loaded from elsewhere.
        {"event.listen", "main", "https://example.org/", refused},
        {"serial.open", "main", "http://127.0.0.1:8080/index.html", refused},
        // In a manifest but not granted.
        {"window.set_title", "main", local, refused},
        {"window.close", "main", local, refused},
        {"webview.create", "main", local, refused},
        {"app.show", "main", local, refused},
        // Owned by no plugin.
        {"printer.print", "main", local, refused},
        {"serial.format_disk", "main", local, refused},
        {"Event.listen", "main", local, refused},
        // Desk commands are never looked up.
        {"desktop_bootstrap", "main", local, desk},
        {"desktop_get_sync_status", "other", "https://example.org/", desk},
        {"no_such_desk_command", "main", local, desk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " from " + c.window + (c.remote ? " at " + *c.remote : ""));
        // The case's window label fills the first two fields of PageCaller, so only the label and
        // the origin vary between cases.
        auto decision = check_page_call(authority(), c.name, PageCaller{c.window, c.window, c.remote});
        switch (c.outcome) {
            case allowed:
                ASSERT_TRUE(decision) << decision.error();
                EXPECT_FALSE(decision->desk_command);
                EXPECT_EQ(decision->grants.size(), 1u);
                break;
            // Desk command names pass whatever the window and origin, including a name that no
            // command handles, and they carry no grants.
            case desk:
                ASSERT_TRUE(decision) << decision.error();
                EXPECT_TRUE(decision->desk_command);
                EXPECT_TRUE(decision->grants.empty());
                break;
            case refused:
                ASSERT_FALSE(decision);
                // The refusal text is the same for every cause (wrong window, remote origin, an
                // operation not granted, or an unknown name), so only the command name varies.
                EXPECT_EQ(decision.error(), std::string("Command ") + c.name + " not allowed by ACL");
                break;
        }
    }
}

TEST(PagePermissions, OnlyTheLocalSchemeAndHostAreTheLocalOrigin) {
    struct Case {
        const char* url;
        bool local;
    };
    // Only the app's own scheme with the host exactly "app" is local, whatever the path or query.
    // A longer host that starts with "app", another host, another scheme, or the local URL text
    // placed inside another URL's path is not local.
    const Case cases[] = {
        {"quillonda://app/index.html", true},
        {"quillonda://app/", true},
        {"quillonda://app", true},
        {"quillonda://app/assets/x.js?v=1", true},
        {"quillonda://app.example.org/", false},
        {"quillonda://apple/", false},
        {"quillonda://other/index.html", false},
        {"http://app/index.html", false},
        {"https://example.org/quillonda://app/", false},
        {"about:blank", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_local_url(c.url), c.local) << c.url;
}

}  // namespace
}  // namespace quillonda
