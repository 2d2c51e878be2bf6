/*
 * Turns a parsed JSON Value into a C++ value chosen by type: string, boolean, integer, Value,
 * optional, vector, map or described record, each with its own branch in detail::decode. Records
 * go through decode_record, which calls a compile-time table holding one decoder per field index,
 * so a key found at run time reaches the right member. Any failure writes a bare error text into
 * `error` and returns false at once, leaving `out` partly filled. decode_value wraps that into a
 * Result.
 */
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "json/describe.hpp"
#include "json/reader.hpp"
#include "json/text.hpp"
#include "json/traits.hpp"
#include "json/value.hpp"
#include "result.hpp"

namespace quillonda::json::detail {

// Declared ahead because the field decoders and the optional, vector and map branches call it
// recursively.
template <class T>
bool decode(const Value& v, T& out, std::string& error);

// Names what was found and what was expected, then returns false so callers can return it
// directly.
inline bool decode_mismatch(const Value& v, std::string_view expected, std::string& error) {
    error = invalid_type_text(describe_value(v), expected);
    return false;
}

template <class I>
bool decode_integer(const Value& v, I& out, std::string& error) {
    // Every JSON number goes into one Number, and the range check is left to fit_integer.
    // Non-negative signed values are stored as unsigned, negative ones as Signed, and doubles as
    // Float, so a non-negative value reaches fit_integer alike whether the parser stored it signed
    // or unsigned.
    Number n;
    if (const auto* i = std::get_if<std::int64_t>(&v.data)) {
        if (*i >= 0) {
            n.u = static_cast<std::uint64_t>(*i);
        } else {
            n.kind = Number::Kind::Signed;
            n.i = *i;
        }
    } else if (const auto* u = std::get_if<std::uint64_t>(&v.data)) {
        n.u = *u;
    } else if (const auto* f = std::get_if<double>(&v.data)) {
        n.kind = Number::Kind::Float;
        n.f = *f;
    } else {
        return decode_mismatch(v, integer_name<I>(), error);
    }
    return fit_integer(n, out, error);
}

template <Described T>
struct DecodeTable {
    static constexpr std::size_t size = field_count<T>();
    using FieldDecoder = bool (*)(const Value&, T&, std::string&);

    template <std::size_t I>
    static bool decode_field(const Value& v, T& out, std::string& error) {
        return decode(v, out.*(std::get<I>(Describe<T>::fields).member), error);
    }
    template <std::size_t... I>
    static constexpr std::array<FieldDecoder, size> make_decoders(std::index_sequence<I...>) {
        return {&decode_field<I>...};
    }
    static constexpr std::array<FieldDecoder, size> decoders = make_decoders(std::make_index_sequence<size>{});
};

// Object form: keys visited in the value's (ascending) order, unknown keys passed over unchecked,
// then the required keys looked for in declaration order. Array form: one element per key in
// declaration order, no more and no fewer.
template <Described T>
bool decode_record(const Value& v, T& out, std::string& error) {
    using Table = RecordTable<T>;
    // Example: fields a, b and a required c, with the object {"a":1,"z":2}: a is decoded, z is
    // passed over, and the check below fails with c missing.
    if (const Object* object = v.as_object()) {
        std::bitset<Table::size == 0 ? 1 : Table::size> seen;
        for (const auto& [key, item] : *object) {
            std::size_t i = Table::find(key, 0);
            if (i == Table::size) continue;
            // Reached for a key that resolves to a field already decoded.
            if (seen[i]) {
                error = duplicate_field_text(Table::keys[i]);
                return false;
            }
            seen[i] = true;
            if (!DecodeTable<T>::decoders[i](item, out, error)) return false;
        }
        for (std::size_t i = 0; i < Table::size; ++i) {
            if (Table::required[i] && !seen[i]) {
                error = missing_field_text(Table::keys[i]);
                return false;
            }
        }
        return true;
    }
    // Example with three fields: [1,2] succeeds only when the third has a default; [1,2,3,4]
    // fails, reporting length 4.
    if (const Array* array = v.as_array()) {
        for (std::size_t i = 0; i < Table::size; ++i) {
            if (i < array->size()) {
                if (!DecodeTable<T>::decoders[i]((*array)[i], out, error)) return false;
            } else if (!Table::has_default[i]) {
                error = invalid_length_text(i, array_text<T>());
                return false;
            }
        }
        if (array->size() > Table::size) {
            error = invalid_length_text(array->size(), "fewer elements in array");
            return false;
        }
        return true;
    }
    return decode_mismatch(v, record_text<T>(), error);
}

template <class T>
bool decode(const Value& v, T& out, std::string& error) {
    // Branches are chosen at compile time. The string and bool branches accept only that exact
    // JSON type, so a number never becomes a string.
    if constexpr (std::is_same_v<T, std::string>) {
        const std::string* s = v.as_string();
        if (!s) return decode_mismatch(v, "a string", error);
        out = *s;
        return true;
    } else if constexpr (std::is_same_v<T, bool>) {
        const bool* b = std::get_if<bool>(&v.data);
        if (!b) return decode_mismatch(v, "a boolean", error);
        out = *b;
        return true;
    } else if constexpr (std::is_integral_v<T>) {
        return decode_integer(v, out, error);
    } else if constexpr (std::is_same_v<T, Value>) {
        out = v;
        return true;
    } else if constexpr (is_optional_v<T>) {
        // JSON null empties the optional; any other value is decoded into a freshly emplaced T.
        if (v.is_null()) {
            out.reset();
            return true;
        }
        return decode(v, out.emplace(), error);
    } else if constexpr (is_vector_v<T>) {
        const Array* array = v.as_array();
        if (!array) return decode_mismatch(v, "a sequence", error);
        // Cleared first, so earlier contents never mix with the decoded items; on a failing item
        // the vector keeps those decoded before it.
        out.clear();
        for (const Value& item : *array) {
            if (!decode(item, out.emplace_back(), error)) return false;
        }
        return true;
    } else if constexpr (is_map_v<T>) {
        const Object* object = v.as_object();
        if (!object) return decode_mismatch(v, "a map", error);
        out.clear();
        for (const auto& [key, item] : *object) {
            // Each value is decoded into a fresh mapped_type, and insert_or_assign replaces what
            // the map held under that key.
            typename T::mapped_type decoded{};
            if (!decode(item, decoded, error)) return false;
            out.insert_or_assign(key, std::move(decoded));
        }
        return true;
    } else if constexpr (Described<T>) {
        return decode_record(v, out, error);
    } else {
        // Dependent on T, so the assertion fires only when a type with no branch is instantiated.
        static_assert(always_false_v<T>, "no JSON decoder for this type");
    }
}

}  // namespace quillonda::json::detail

namespace quillonda::json {

// Decodes an already parsed value (a command argument) into T; the error is the bare detail text,
// without a position, for `invalid_args_text`.
template <class T>
Result<T> decode_value(const Value& value) {
    // T must be default-constructible; on failure the partly decoded out is dropped and only the
    // error text is returned.
    T out{};
    std::string error;
    if (!detail::decode(value, out, error)) return fail(std::move(error));
    return out;
}

}  // namespace quillonda::json
