/*
 * Checks the application context built from the built-in manifest: product identity, the parsed
 * package version, the single main window's settings, the empty security and plugin settings, and
 * the default window icon. It also checks build_context_on_thread: it runs the builder on a thread
 * with at least kContextThreadStack bytes of stack and returns the builder's result, and any throw
 * inside the builder ends the process with exit code 101 and a fixed message. The last test fixes
 * which version strings parse_semantic_version accepts.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

#include "shell/context.hpp"

namespace quillonda {
namespace {

TEST(AppContext, TheBuiltInManifestDescribesTheDeskWindow) {
    // An empty asset table is passed; none of the values checked below need page assets.
    AppContext c = build_app_context(EmbeddedAssets{});
    EXPECT_EQ(c.config.product_name, "Quillonda");
    EXPECT_EQ(c.config.identifier, "quillonda.desktop");
    EXPECT_EQ(c.package.name, "Quillonda");
    EXPECT_EQ(c.package.package_name, "quillonda");
    EXPECT_EQ(c.package.version.major, 0u);
    EXPECT_EQ(c.package.version.minor, 1u);
    EXPECT_EQ(c.package.version.patch, 0u);
    EXPECT_TRUE(c.package.version.pre.empty() && c.package.version.build.empty());

    ASSERT_EQ(c.config.windows.size(), 1u);
    const WindowConfig& w = c.config.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_TRUE(w.create);
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.width, 1080);
    EXPECT_EQ(w.height, 1920);
    EXPECT_EQ(w.title, "Quillonda");
    EXPECT_TRUE(w.decorations && w.resizable && w.maximizable && w.minimizable && w.closable && w.visible && w.focus);
    EXPECT_FALSE(w.maximized || w.fullscreen || w.always_on_top || w.center || w.use_https_scheme);
    EXPECT_FALSE(w.x || w.y || w.min_width || w.max_height);

    EXPECT_FALSE(c.config.security.content_security_policy);
    EXPECT_TRUE(c.config.plugins.empty());
    EXPECT_FALSE(c.app_icon);
    EXPECT_EQ(c.default_window_icon.width, 32u);
    EXPECT_EQ(c.default_window_icon.height, 32u);
    // A 32 by 32 icon at four bytes per RGBA pixel gives 4096 bytes.
    EXPECT_EQ(c.default_window_icon.rgba.size(), 4096u);
    // Refers to the built-in pixels rather than a copy.
    EXPECT_EQ(c.default_window_icon.rgba.data(), default_window_icon_pixels().data());
}

TEST(AppContext, IsBuiltOnAThreadWithAnEightMebibyteStack) {
    std::size_t stack = 0;
    AppContext c = build_context_on_thread([&] {
        pthread_attr_t attr;
        // The stack size is read inside the builder, so it measures the thread that
        // build_context_on_thread started, not the test's own thread.
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        return build_app_context(EmbeddedAssets{});
    });
    // This is at least, not equal, because the platform may round a requested stack size up.
    EXPECT_GE(stack, kContextThreadStack);
    EXPECT_EQ(c.config.windows.at(0).label, "main");
}

TEST(AppContextDeathTest, AFailureWhileBuildingEndsTheProcessWithCode101) {
    // The threadsafe style re-runs the test binary for each death test instead of forking a
    // process that already has other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The regex is anchored at both ends, so stderr must be exactly this single line, and the
    // exception's own text does not appear in it.
    EXPECT_EXIT(build_context_on_thread([]() -> AppContext { throw std::runtime_error("bad built-in value"); }),
                ::testing::ExitedWithCode(101), "^failed to create the application context\n$");
    EXPECT_EXIT(build_context_on_thread([]() -> AppContext {
                    // A version parse failure inside the builder ends the process the same way as
                    // any other throw.
                    parse_semantic_version("0.1");
                    return {};
                }),
                ::testing::ExitedWithCode(101), "failed to create the application context");
}

TEST(AppContext, SemanticVersionsParseOrThrow) {
    struct Case {
        const char* text;
        bool ok;
        std::uint64_t major, minor, patch;
        const char* pre;
    };
    // Exactly three dot-separated numbers are required, and a leading zero or a non-digit part
    // fails. Text after "-" becomes pre, and build metadata after "+" is not part of it.
    const Case cases[] = {
        {"0.1.0", true, 0, 1, 0, ""},  {"12.30.4-rc.1+b7", true, 12, 30, 4, "rc.1"},
        {"0.1", false, 0, 0, 0, ""},   {"01.1.0", false, 0, 0, 0, ""},
        {"1.2.x", false, 0, 0, 0, ""}, {"", false, 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (!c.ok) {
            EXPECT_THROW(parse_semantic_version(c.text), std::runtime_error);
            continue;
        }
        SemanticVersion v = parse_semantic_version(c.text);
        EXPECT_EQ(v.major, c.major);
        EXPECT_EQ(v.minor, c.minor);
        EXPECT_EQ(v.patch, c.patch);
        EXPECT_EQ(v.pre, c.pre);
    }
}

}  // namespace
}  // namespace quillonda
