#pragma once

#include <string>
#include <string_view>

#include "json/record.hpp"
#include "json/value.hpp"

namespace quillonda::testing {

// The message of a decode error without its " at line {} column {}" suffix; the positions
// belong to the JSON reader's own tests.
inline std::string without_position(const std::string& error) {
    auto at = error.rfind(" at line ");
    return at == std::string::npos ? error : error.substr(0, at);
}

// Reads a body as T and writes it back in the desk's form, or "error: " and the message.
template <class T>
std::string reread(std::string_view body) {
    auto decoded = json::read_body<T>(body);
    if (!decoded) return "error: " + without_position(decoded.error());
    return json::to_json(*decoded);
}

// Decodes an already parsed command argument as T and writes it back, or "error: " and the detail.
template <class T>
std::string redecode(std::string_view argument) {
    auto value = json::parse_value(argument);
    if (!value) return "bad fixture: " + value.error();
    auto decoded = json::decode_value<T>(*value);
    if (!decoded) return "error: " + decoded.error();
    return json::to_json(*decoded);
}

}  // namespace quillonda::testing
