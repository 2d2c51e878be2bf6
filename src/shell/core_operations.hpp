#pragma once

#include <string_view>

#include "json/value.hpp"
#include "result.hpp"

namespace quillonda {

// The core operation groups granted to the page (application, events, windows, web views,
// paths, resources), answered from the window "main". Main thread only.
Result<json::Value> core_operation(std::string_view plugin, std::string_view op, const json::Value& args);

}  // namespace quillonda
