#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillonda {

// The full Unicode lower-case mapping of UTF-8 text (ASCII text takes a fast path).
std::string unicode_lower(std::string_view text);

// Unicode White_Space removed at both ends.
std::string_view trim_white_space(std::string_view text);

// Maximal runs of Unicode alphabetic or numeric characters, in order.
std::vector<std::string> alphanumeric_runs(std::string_view text);

}  // namespace quillonda
