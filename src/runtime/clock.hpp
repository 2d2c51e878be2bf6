#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"

namespace quillonda {

// The current UTC time as YYYY-MM-DDTHH:MM:SS[.fraction]Z, the fraction (up to nine digits)
// without trailing zeros and left out at a whole second.
Result<std::string> now_rfc3339();

// The same form for a given instant.
Result<std::string> format_rfc3339(std::chrono::sys_time<std::chrono::nanoseconds> instant);

// A moment read from RFC 3339 text, comparable whatever the text's fraction length or offset.
struct Instant {
    std::int64_t seconds = 0;      // since 1970-01-01T00:00:00Z
    std::int32_t nanoseconds = 0;  // a longer fraction is cut at nine digits

    friend auto operator<=>(const Instant&, const Instant&) = default;
};

// Empty unless the text is YYYY-MM-DDTHH:MM:SS, an optional fraction, then "Z" or an offset
// (+HH:MM or -HH:MM).
std::optional<Instant> read_rfc3339(std::string_view text);

}  // namespace quillonda
