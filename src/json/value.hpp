#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "result.hpp"

namespace quillonda::json {

struct Value;
using Array = std::vector<Value>;
// Members ordered by ascending byte order of their keys; a repeated key keeps the later value.
using Object = std::map<std::string, Value, std::less<>>;

// Any JSON value. Whole numbers that fit are held as signed or unsigned 64-bit integers,
// every other number as a double.
struct Value {
    using Data = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object>;
    Data data = nullptr;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : data(b) {}
    Value(int i) : data(static_cast<std::int64_t>(i)) {}
    Value(std::int64_t i) : data(i) {}
    Value(std::uint64_t u) : data(u) {}
    Value(double d) : data(d) {}
    Value(const char* s) : data(std::string(s)) {}
    Value(std::string s) : data(std::move(s)) {}
    Value(std::string_view s) : data(std::string(s)) {}
    Value(Array a) : data(std::move(a)) {}
    Value(Object o) : data(std::move(o)) {}

    bool is_null() const { return std::holds_alternative<std::nullptr_t>(data); }
    bool is_object() const { return std::holds_alternative<Object>(data); }
    bool is_array() const { return std::holds_alternative<Array>(data); }
    bool is_string() const { return std::holds_alternative<std::string>(data); }
    const Object* as_object() const { return std::get_if<Object>(&data); }
    Object* as_object() { return std::get_if<Object>(&data); }
    const Array* as_array() const { return std::get_if<Array>(&data); }
    const std::string* as_string() const { return std::get_if<std::string>(&data); }

    // Member lookup on an object; nullptr when this is not an object or the key is absent.
    const Value* find(std::string_view key) const;

    friend bool operator==(const Value&, const Value&) = default;
};

// Parses one whole JSON text into a value by the same syntax rules and messages as the record
// reader (message + " at line {} column {}").
Result<Value> parse_value(std::string_view text);

// Appends the compact JSON text of a value (object members in ascending key order at every depth).
void write_value(std::string& out, const Value& value);
std::string to_json_text(const Value& value);

// Appends a JSON string literal with the escaping rules of the writer.
void write_string(std::string& out, std::string_view text);

// The same JSON text with every character outside ASCII written as a \u escape (a surrogate pair
// above U+FFFF), and a byte that begins no well-formed UTF-8 character as \ufffd. Such bytes can
// stand only inside string literals, so the text keeps its value.
std::string escape_non_ascii(std::string_view json_text);

}  // namespace quillonda::json
