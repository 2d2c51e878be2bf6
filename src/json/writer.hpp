/*
 * Declares the generic write template, which turns C++ values into compact JSON text by choosing a
 * branch at compile time from the value's type. Strings go to write_string, integers are widened
 * to 64 bits and go to the number helpers, and a Value goes to write_value. Optionals, vectors,
 * string-keyed maps and described records call write again for their parts; records walk their
 * fields with for_each_field. A type that fits no branch fails to compile. to_json runs write into
 * a fresh string.
 */
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "json/describe.hpp"
#include "json/text.hpp"
#include "json/traits.hpp"
#include "json/value.hpp"

namespace quillonda::json {

// Appends the compact JSON text of a value to `out`: records with every key in declaration order
// (an empty optional as null), lists as arrays, string-keyed maps as objects in their own order,
// JSON values with sorted members.
template <class T>
void write(std::string& out, const T& value);

// A string literal or character pointer reaches write_string through these overloads; the template
// has no branch for them and would hit its static_assert.
inline void write(std::string& out, std::string_view text) { write_string(out, text); }
inline void write(std::string& out, const char* text) { write_string(out, text); }

template <class T>
void write(std::string& out, const T& value) {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, std::string_view>) {
        write_string(out, value);
    } else if constexpr (std::is_same_v<U, bool>) {
        out += value ? "true" : "false";
    } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
        // Example: an int8_t of -5 is widened and written as "-5".
        detail::append_int(out, static_cast<std::int64_t>(value));
    } else if constexpr (std::is_integral_v<U>) {
        detail::append_uint(out, static_cast<std::uint64_t>(value));
    } else if constexpr (std::is_same_v<U, Value>) {
        write_value(out, value);
    } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
        out += "null";
    } else if constexpr (detail::is_optional_v<U>) {
        // An empty optional still writes its key in a record, with null as the value.
        if (value) {
            write(out, *value);
        } else {
            out += "null";
        }
    } else if constexpr (detail::is_vector_v<U>) {
        out += '[';
        bool first = true;
        for (const auto& item : value) {
            if (!first) out += ',';
            first = false;
            write(out, item);
        }
        out += ']';
    } else if constexpr (detail::is_map_v<U>) {
        // Members follow the container's own order: sorted for std::map, bucket order for
        // unordered_map.
        out += '{';
        bool first = true;
        for (const auto& [key, item] : value) {
            if (!first) out += ',';
            first = false;
            write_string(out, key);
            out += ':';
            write(out, item);
        }
        out += '}';
    } else if constexpr (Described<U>) {
        out += '{';
        bool first = true;
        for_each_field<U>([&](const auto& fd) {
            if (!first) out += ',';
            first = false;
            write_string(out, fd.key);
            out += ':';
            // fd.key is the JSON key and fd.member points to the member; the member's value is
            // written by calling write again for its own type.
            write(out, value.*(fd.member));
        });
        out += '}';
    } else {
        // always_false_v depends on U, so this fires only when a type actually reaches this
        // branch.
        static_assert(detail::always_false_v<U>, "no JSON form for this type");
    }
}

// The JSON text of a value, as `write` gives it.
template <class T>
std::string to_json(const T& value) {
    std::string out;
    write(out, value);
    return out;
}

}  // namespace quillonda::json
