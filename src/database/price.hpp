#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "records/shared.hpp"

namespace quillonda {

// The price in cents of entering the group, the smallest of the group's price and the override
// of every payment group that still covers the competitor (overrides are whole currency units).
// Empty only when no competition group has that name.
std::optional<std::int64_t> resolve_price_cents(std::string_view competitor_id, std::string_view group_name,
                                                const std::vector<CompetitionGroupPayload>& competition_groups,
                                                const std::vector<PaymentGroupPayload>& payment_groups);

}  // namespace quillonda
