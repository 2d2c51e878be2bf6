/*
 * Tests resolve_price_cents, which picks the price in cents for one competitor in one competition
 * group: the group's own price, lowered by any payment group that covers the member. Every case
 * uses the same two competition groups and competitor "c", varying only the group name and the
 * payment groups.
 */
#include <gtest/gtest.h>

#include "database/price.hpp"

namespace quillonda {
namespace {

using Opt = std::optional<std::int64_t>;
// Shorthand for an absent optional in the case table.
constexpr auto none = std::nullopt;

// The name repeats the id; the global override is in whole units, so 12 means 1200 cents.
PaymentGroupPayload payment_group(std::string id, Opt global_override, std::vector<PaymentGroupMemberPayload> members) {
    PaymentGroupPayload group;
    group.payment_group_id = std::move(id);
    group.name = group.payment_group_id;
    group.global_price_override = global_override;
    group.competitors = std::move(members);
    return group;
}

// Arguments follow the member payload's field order: override units, compensated limit, attended
// count.
PaymentGroupMemberPayload member(std::string id, Opt override_units, Opt compensated, Opt attended) {
    return {std::move(id), override_units, compensated, attended};
}

TEST(RegistrationPrice, CheapestCandidateOfTheGroupPriceAndCoveringOverrides) {
    const std::vector<CompetitionGroupPayload> groups = {
        {"M21", "M", none, none, 1500},
        {"W21", "W", none, none, 2000},
    };
    struct Case {
        const char* name;
        std::string group;
        std::vector<PaymentGroupPayload> payment_groups;
        Opt expected;
    };
    // Coverage, as the cases show: no compensated limit always covers, a limit of 0 never does,
    // otherwise attended (absent counting as 0) must be below it, so 3 against 2 covers and 3
    // against 3 does not. A covered member's own override wins over the global one: in W21 a
    // member 10 beats global 5, giving 1000, not 500. The cheapest candidate is returned; the
    // two-group case yields min(2000, 1500, 900) = 900.
    const Case cases[] = {
        {"unknown group", "M99", {}, none},
        {"empty group name", "", {}, none},
        {"group name in another case", "m21", {}, none},
        {"no payment groups", "M21", {}, 1500},
        {"not a member", "M21", {payment_group("pg", 1, {member("other", 1, none, none)})}, 1500},
        {"3 of 2 attended is covered", "M21", {payment_group("pg", 5, {member("c", none, 3, 2)})}, 500},
        {"3 of 3 attended is not covered", "M21", {payment_group("pg", 5, {member("c", none, 3, 3)})}, 1500},
        {"attended absent counts as 0", "M21", {payment_group("pg", 5, {member("c", none, 3, none)})}, 500},
        {"0 compensated is never covered", "M21", {payment_group("pg", 5, {member("c", none, 0, none)})}, 1500},
        {"no limit is always covered", "M21", {payment_group("pg", 5, {member("c", none, none, 99)})}, 500},
        {"member override 0", "M21", {payment_group("pg", none, {member("c", 0, none, none)})}, 0},
        {"member override in whole units", "M21", {payment_group("pg", none, {member("c", 7, none, none)})}, 700},
        {"global override below the price", "M21", {payment_group("pg", 12, {member("c", none, none, none)})}, 1200},
        {"global override above the price", "M21", {payment_group("pg", 20, {member("c", none, none, none)})}, 1500},
        {"member override replaces a smaller global one", "W21",
         {payment_group("pg", 5, {member("c", 10, none, none)})}, 1000},
        {"uncovered group with global 0 adds nothing", "M21",
         {payment_group("pg", 0, {member("c", none, 1, 1)})}, 1500},
        {"covered by two groups", "W21",
         {payment_group("a", 15, {member("c", none, none, none)}), payment_group("b", none, {member("c", 9, 4, 1)})},
         900},
        {"group without override covers at the group price", "M21",
         {payment_group("pg", none, {member("c", none, none, none)})}, 1500},
        {"an absurd override does not wrap round", "M21",
         {payment_group("pg", std::numeric_limits<std::int64_t>::max(), {member("c", none, none, none)})}, 1500},
    };
    // Group names match exactly, so "m21" and "" find nothing and give no price.
    for (const auto& c : cases) {
        EXPECT_EQ(resolve_price_cents("c", c.group, groups, c.payment_groups), c.expected) << c.name;
    }
    // With no competition groups there is no base price, so even a known name returns none.
    EXPECT_EQ(resolve_price_cents("c", "M21", {}, {}), none) << "empty group list";
}

}  // namespace
}  // namespace quillonda
