#include "database/price.hpp"

#include <algorithm>
#include <limits>

namespace quillonda {

namespace {

// Saturating, so an absurd override from the portal compares as the extreme it is instead of
// wrapping round to a price of the opposite sign.
std::int64_t units_to_cents(std::int64_t units) {
    std::int64_t cents = 0;
    if (__builtin_mul_overflow(units, 100, &cents)) {
        return units < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    }
    return cents;
}

}  // namespace

std::optional<std::int64_t> resolve_price_cents(std::string_view competitor_id, std::string_view group_name,
                                                const std::vector<CompetitionGroupPayload>& competition_groups,
                                                const std::vector<PaymentGroupPayload>& payment_groups) {
    const auto group = std::find_if(competition_groups.begin(), competition_groups.end(),
                                    [&](const CompetitionGroupPayload& g) { return g.name == group_name; });
    if (group == competition_groups.end()) return std::nullopt;

    std::int64_t price = group->price_cents;
    for (const auto& payment_group : payment_groups) {
        const auto member =
            std::find_if(payment_group.competitors.begin(), payment_group.competitors.end(),
                         [&](const PaymentGroupMemberPayload& m) { return m.competitor_id == competitor_id; });
        if (member == payment_group.competitors.end()) continue;
        const bool covered =
            !member->compensated_events || member->events_attended.value_or(0) < *member->compensated_events;
        if (!covered) continue;
        // A member's own override replaces the group's for that group, even when larger.
        std::optional<std::int64_t> override_units =
            member->price_override_cents ? member->price_override_cents : payment_group.global_price_override;
        if (override_units) price = std::min(price, units_to_cents(*override_units));
    }
    return price;
}

}  // namespace quillonda
