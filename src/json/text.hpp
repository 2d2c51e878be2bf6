#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/describe.hpp"
#include "json/value.hpp"

namespace quillonda::json {

// "struct EventRow"
template <Described T>
std::string record_text() {
    return "struct " + std::string(Describe<T>::name);
}

// "struct EventRow with 3 elements"
template <Described T>
std::string array_text() {
    return record_text<T>() + " with " + std::to_string(field_count<T>()) + " elements";
}

// How a value found in place of another is named in messages: "null", "boolean `true`",
// "integer `5`", "floating point `12.0`", "string \"x\"", "sequence", "map".
std::string describe_value(const Value& value);

// "invalid args `{key}` for command `{command}`: {detail}"
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail);

// "command {command} missing required key {key}"
std::string missing_key_text(std::string_view command, std::string_view key);

namespace detail {

// Shortest round-trip form; whole values keep ".0" so that they read back as floats.
void append_float(std::string& out, double value);
void append_int(std::string& out, std::int64_t value);
void append_uint(std::string& out, std::uint64_t value);

std::string describe_int(std::int64_t value);
std::string describe_uint(std::uint64_t value);
std::string describe_float(double value);
std::string describe_string(std::string_view text);

std::string invalid_type_text(std::string_view found, std::string_view expected);
std::string invalid_value_text(std::string_view found, std::string_view expected);
std::string invalid_length_text(std::size_t length, std::string_view expected);
std::string missing_field_text(std::string_view key);
std::string duplicate_field_text(std::string_view key);

}  // namespace detail
}  // namespace quillonda::json
