/*
 * Feeds each case's crash times, in seconds after a fixed start, to a fresh PageReloads and
 * expects reload for up to three crashes within any sixty seconds, give_up for the fourth, and
 * given_up for every crash after that, however late.
 */
#include <gtest/gtest.h>

#include <vector>

#include "shell/page_recovery.hpp"

namespace quillonda {
namespace {

using enum PageRecovery;

TEST(PageRecovery, APageIsLoadedAgainAtMostThreeTimesInAnyMinuteThenNeverAgain) {
    struct Case {
        const char* name;
        std::vector<int> crashes;  // seconds after start
        std::vector<PageRecovery> outcomes;
    };
    const Case cases[] = {
        {"three quick crashes, then a fourth", {0, 1, 2, 3}, {reload, reload, reload, give_up}},
        {"the fourth just inside the minute", {0, 20, 40, 59}, {reload, reload, reload, give_up}},
        {"crashes spread over minutes", {0, 30, 61, 62, 120, 200}, {reload, reload, reload, reload, reload, reload}},
        {"three in the last minute, however the earlier ones fell", {0, 30, 61, 62, 89}, {reload, reload, reload, reload, give_up}},
        {"once given up, a crash much later is not reloaded", {0, 1, 2, 3, 3600}, {reload, reload, reload, give_up, given_up}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageReloads reloads;
        const auto start = PageReloads::Clock::time_point{} + std::chrono::hours(1);
        std::vector<PageRecovery> outcomes;
        for (int at : c.crashes) outcomes.push_back(reloads.after_crash(start + std::chrono::seconds(at)));
        EXPECT_EQ(outcomes, c.outcomes);
    }
}

}  // namespace
}  // namespace quillonda
