#pragma once

#include <chrono>
#include <string>

#include "result.hpp"

namespace quillonda {

// The current UTC time as YYYY-MM-DDTHH:MM:SS[.fraction]Z, the fraction (up to nine digits)
// without trailing zeros and left out at a whole second.
Result<std::string> now_rfc3339();

// The same form for a given instant.
Result<std::string> format_rfc3339(std::chrono::sys_time<std::chrono::nanoseconds> instant);

}  // namespace quillonda
