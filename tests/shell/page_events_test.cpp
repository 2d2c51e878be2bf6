#include <gtest/gtest.h>

#include "shell/events.hpp"

namespace quillonda {
namespace {

TEST(PageEvents, AnEmissionReachesTheListenersItIsMeantFor) {
    EventHub hub;
    const auto any = hub.listen("desktop://sync-status", "main", std::nullopt);
    const auto on_main = hub.listen("desktop://sync-status", "main", "main");
    const auto on_other = hub.listen("desktop://sync-status", "main", "reader");
    const auto other_event = hub.listen("serial://data", "main", std::nullopt);

    struct Case {
        const char* event;
        std::optional<std::string> target;
        std::vector<std::int64_t> receivers;
    };
    const Case cases[] = {
        {"desktop://sync-status", std::nullopt, {any, on_main, on_other}},  // to every target
        {"desktop://sync-status", "main", {any, on_main, on_other}},        // all three listen in web view "main"
        {"desktop://sync-status", "reader", {any, on_other}},
        {"serial://data", "settings", {other_event}},
        {"serial://disconnected", std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        EXPECT_EQ(hub.receivers(c.event, c.target), c.receivers);
    }

    // A listener of another web view gets a targeted emission only when it listens on that target.
    EventHub views;
    const auto elsewhere_any = views.listen("e", "side", std::nullopt);
    const auto elsewhere_main = views.listen("e", "side", "main");
    const auto elsewhere_other = views.listen("e", "side", "other");
    EXPECT_EQ(views.receivers("e", "main"), (std::vector<std::int64_t>{elsewhere_any, elsewhere_main}));
    EXPECT_EQ(views.receivers("e", std::nullopt),
              (std::vector<std::int64_t>{elsewhere_any, elsewhere_main, elsewhere_other}));

    // Unlisten needs the event the id was registered for, and works once.
    EXPECT_FALSE(hub.unlisten("serial://data", any));
    EXPECT_TRUE(hub.unlisten("desktop://sync-status", any));
    EXPECT_FALSE(hub.unlisten("desktop://sync-status", any));
    EXPECT_EQ(hub.receivers("desktop://sync-status", std::nullopt), (std::vector<std::int64_t>{on_main, on_other}));
}

// A reloaded page registers its listeners anew; the old page's must not get the events too.
TEST(PageEvents, AGonePagesListenersAreDroppedAndTheirIdsNeverReturn) {
    EventHub hub;
    const auto old_page = hub.listen("desktop://sync-status", "main", std::nullopt);
    hub.forget_page();
    EXPECT_EQ(hub.receivers("desktop://sync-status", std::nullopt), std::vector<std::int64_t>{});
    EXPECT_FALSE(hub.unlisten("desktop://sync-status", old_page));
    const auto new_page = hub.listen("desktop://sync-status", "main", std::nullopt);
    EXPECT_GT(new_page, old_page);
    EXPECT_EQ(hub.receivers("desktop://sync-status", std::nullopt), std::vector<std::int64_t>{new_page});
}

}  // namespace
}  // namespace quillonda
