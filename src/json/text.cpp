/*
 * Builds the text pieces that JSON writing and error messages share: number formatting for the
 * writer, quoted descriptions of found values, and the fixed-form messages for bad types, values,
 * lengths, fields and command arguments. Numbers go through std::to_chars, and the describe
 * functions wrap that same text in backticks, so a message shows a number exactly as the writer
 * prints it. String descriptions escape quotes, backslashes and control bytes, which keeps a
 * message on one line. Each function only builds and returns, or appends, a string.
 */
#include "json/text.hpp"

#include <charconv>
#include <cmath>
#include <variant>

#include "json/reader.hpp"

namespace quillonda::json {

namespace detail {

void append_float(std::string& out, double value) {
    if (!std::isfinite(value)) {
        // JSON has no form for these; the reader never produces them.
        out += "null";
        return;
    }
    char buf[32];
    // Without a precision argument, to_chars gives the shortest text that reads back to the same
    // double, and 32 bytes holds more than that needs.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;
    std::string_view text(buf, static_cast<std::size_t>(end - buf));
    out += text;
    // Example: 12.0 formats as "12" and gets ".0", giving "12.0"; 1e20 formats as "1e+20" and is
    // left as it is.
    if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void append_int(std::string& out, std::int64_t value) {
    // 24 bytes holds the 20 digits of the largest unsigned value, or 19 digits and a minus sign.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;
    out.append(buf, end);
}

void append_uint(std::string& out, std::uint64_t value) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;
    out.append(buf, end);
}

std::string describe_int(std::int64_t value) {
    std::string out = "integer `";
    append_int(out, value);
    return out += '`';
}

std::string describe_uint(std::uint64_t value) {
    std::string out = "integer `";
    append_uint(out, value);
    return out += '`';
}

std::string describe_float(double value) {
    std::string out = "floating point `";
    append_float(out, value);
    return out += '`';
}

// Bytes from 0x80 up are copied unchanged, so UTF-8 text stays readable; only ASCII control bytes
// are escaped.
std::string describe_string(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "string \"";
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += "\\u{";
                    if (c >= 0x10) out += hex[c >> 4];
                    out += hex[c & 0xf];
                    out += '}';
                } else {
                    out += ch;
                }
        }
    }
    return out += '"';
}

std::string describe_number(const Number& n) {
    switch (n.kind) {
        case Number::Kind::Unsigned: return describe_uint(n.u);
        case Number::Kind::Signed: return describe_int(n.i);
        case Number::Kind::Float: break;
    }
    return describe_float(n.f);
}

namespace {

// "{what}{found}, expected {expected}"
std::string expected_text(std::string_view what, std::string_view found, std::string_view expected) {
    std::string out(what);
    out += found;
    out += ", expected ";
    out += expected;
    return out;
}

}  // namespace

std::string invalid_type_text(std::string_view found, std::string_view expected) {
    return expected_text("invalid type: ", found, expected);
}

std::string invalid_value_text(std::string_view found, std::string_view expected) {
    return expected_text("invalid value: ", found, expected);
}

std::string invalid_length_text(std::size_t length, std::string_view expected) {
    // Example: length 2 and expected "struct EventRow with 3 elements" give "invalid length 2,
    // expected struct EventRow with 3 elements".
    return expected_text("invalid length ", std::to_string(length), expected);
}

std::string missing_field_text(std::string_view key) {
    std::string out = "missing field `";
    out += key;
    return out += '`';
}

std::string duplicate_field_text(std::string_view key) {
    std::string out = "duplicate field `";
    out += key;
    return out += '`';
}

}  // namespace detail

// Scalars are named with their value, in the writer's number form. Arrays and objects are named
// only by their kind, never by their contents.
std::string describe_value(const Value& value) {
    struct Describer {
        std::string operator()(std::nullptr_t) const { return "null"; }
        std::string operator()(bool b) const { return b ? "boolean `true`" : "boolean `false`"; }
        std::string operator()(std::int64_t i) const { return detail::describe_int(i); }
        std::string operator()(std::uint64_t u) const { return detail::describe_uint(u); }
        std::string operator()(double f) const { return detail::describe_float(f); }
        std::string operator()(const std::string& s) const { return detail::describe_string(s); }
        std::string operator()(const Array&) const { return "sequence"; }
        std::string operator()(const Object&) const { return "map"; }
    };
    return std::visit(Describer{}, value.data);
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail) {
    std::string out = "invalid args `";
    out += key;
    out += "` for command `";
    out += command;
    out += "`: ";
    out += detail;
    return out;
}

// Unlike invalid_args_text, this adds no backticks. The dispatcher nests it, so key "value" of
// set_device_config gives "invalid args `value` for command `set_device_config`: command
// set_device_config missing required key value".
std::string missing_key_text(std::string_view command, std::string_view key) {
    std::string out = "command ";
    out += command;
    out += " missing required key ";
    out += key;
    return out;
}

}  // namespace quillonda::json
