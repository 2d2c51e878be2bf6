#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "json/describe.hpp"
#include "json/text.hpp"
#include "json/traits.hpp"
#include "json/value.hpp"
#include "result.hpp"

namespace quillonda::json::detail {

inline constexpr const char* kEofValue = "EOF while parsing a value";
inline constexpr const char* kEofObject = "EOF while parsing an object";
inline constexpr const char* kEofList = "EOF while parsing a list";
inline constexpr const char* kEofString = "EOF while parsing a string";
inline constexpr const char* kExpectedColon = "expected `:`";
inline constexpr const char* kExpectedCommaOrBrace = "expected `,` or `}`";
inline constexpr const char* kExpectedCommaOrBracket = "expected `,` or `]`";
inline constexpr const char* kExpectedIdent = "expected ident";
inline constexpr const char* kExpectedValue = "expected value";
inline constexpr const char* kKeyMustBeString = "key must be a string";
inline constexpr const char* kTrailingComma = "trailing comma";
inline constexpr const char* kTrailingCharacters = "trailing characters";
inline constexpr const char* kInvalidNumber = "invalid number";
inline constexpr const char* kNumberOutOfRange = "number out of range";
inline constexpr const char* kInvalidEscape = "invalid escape";
inline constexpr const char* kControlCharacter = "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr const char* kInvalidCodePoint = "invalid unicode code point";
inline constexpr const char* kLoneSurrogate = "lone leading surrogate in hex escape";
inline constexpr const char* kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
inline constexpr const char* kRecursionLimit = "recursion limit exceeded";

// A number as the text gives it: whole numbers that fit as 64-bit integers, the rest as doubles.
struct Number {
    enum class Kind { Unsigned, Signed, Float } kind = Kind::Unsigned;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
};

std::string describe_number(const Number& n);

// One pass over a JSON text. Every step returns false after recording the first failure; the
// failure's point is where decoding stopped, which `error_text` turns into a line and column.
class Reader {
public:
    explicit Reader(std::string_view text) : begin_(text.data()), p(text.data()), end(text.data() + text.size()) {}

    const char* begin_;
    const char* p;
    const char* end;

    // Skips whitespace; false when the text has ended.
    bool skip_ws() {
        while (p != end) {
            char c = *p;
            if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return true;
            ++p;
        }
        return false;
    }

    // A fault in the byte under the cursor: the point is just after it.
    bool fail_peek(std::string message) {
        error_at_ = p == end ? p : p + 1;
        message_ = std::move(message);
        return false;
    }
    // A fault found after reading up to the cursor.
    bool fail_here(std::string message) {
        error_at_ = p;
        message_ = std::move(message);
        return false;
    }

    // Objects and arrays that are decoded nest at most 127 deep.
    bool enter() {
        if (--remaining_depth_ == 0) return fail_peek(kRecursionLimit);
        return true;
    }
    void leave() { ++remaining_depth_; }

    // Steps to the next element of an open array: `closed` when the bracket stands under the
    // cursor (not yet read), else the cursor is on the element.
    bool next_element(bool& first, bool& closed) {
        if (!skip_ws()) return fail_peek(kEofList);
        closed = *p == ']';
        if (closed) return true;
        if (!first) {
            if (*p != ',') return fail_peek(kExpectedCommaOrBracket);
            ++p;
            if (!skip_ws()) return fail_peek(kEofValue);
            if (*p == ']') return fail_peek(kTrailingComma);
        }
        first = false;
        return true;
    }
    // Steps to the next member of an open object: `closed` when the brace stands under the
    // cursor (not yet read), else the cursor is just after the key's opening quote.
    bool next_member(bool& first, bool& closed) {
        if (!skip_ws()) return fail_peek(kEofObject);
        char c = *p;
        closed = c == '}';
        if (closed) return true;
        if (!first) {
            if (c != ',') return fail_peek(kExpectedCommaOrBrace);
            ++p;
            if (!skip_ws()) return fail_peek(kEofValue);
            c = *p;
        }
        first = false;
        if (c != '"') return fail_peek(c == '}' ? kTrailingComma : kKeyMustBeString);
        ++p;
        return true;
    }
    // The colon between a member's key and its value.
    bool colon() {
        if (!skip_ws()) return fail_peek(kEofObject);
        if (*p != ':') return fail_peek(kExpectedColon);
        ++p;
        return true;
    }

    // The cursor stands just after the first letter of true, false or null.
    bool ident(std::string_view rest);
    // The cursor stands on '-' or a digit.
    bool number(Number& out);
    // The cursor stands just after the opening quote. `text` views the body when the string has
    // no escapes, else `buf`, which then holds the decoded text.
    bool string(std::string_view& text, std::string& buf);
    bool string_into(std::string& out) {
        std::string_view text;
        if (!string(text, out)) return false;
        if (text.data() != out.data()) out.assign(text);
        return true;
    }
    // A record key; the view lasts until the next key.
    bool key(std::string_view& text) { return string(text, key_buf_); }
    // Any value, checked for syntax only and not kept; no nesting limit.
    bool skip_value();
    // A JSON value, kept whole.
    bool value(Value& out);
    // Fails with "invalid type" describing the value under the cursor (which it reads).
    bool invalid_type(std::string_view expected);
    // Only whitespace may follow the top-level value.
    bool finish() {
        if (skip_ws()) return fail_peek(kTrailingCharacters);
        return true;
    }

    // The failure's message with " at line {} column {}".
    std::string error_text() const;

private:
    bool utf8_sequence();
    bool escape(std::string& buf);
    bool hex4(std::uint32_t& out);
    bool skip_string();
    bool skip_number();
    bool fraction_and_exponent(bool& is_float);

    int remaining_depth_ = 128;
    const char* error_at_ = nullptr;
    std::string message_;
    std::string key_buf_;
    std::string skip_stack_;
};

template <class T>
bool read(Reader& r, T& out);

template <class I>
constexpr const char* integer_name() {
    if constexpr (std::is_signed_v<I>) {
        if constexpr (sizeof(I) == 8) return "i64";
        else if constexpr (sizeof(I) == 4) return "i32";
        else if constexpr (sizeof(I) == 2) return "i16";
        else return "i8";
    } else {
        if constexpr (sizeof(I) == 8) return "u64";
        else if constexpr (sizeof(I) == 4) return "u32";
        else if constexpr (sizeof(I) == 2) return "u16";
        else return "u8";
    }
}

// Fits a parsed number into I, or gives the failure text: a float is the wrong type, a whole
// number outside I's range the wrong value. Nothing is rounded.
template <class I>
bool fit_integer(const Number& n, I& out, std::string& error) {
    using L = std::numeric_limits<I>;
    switch (n.kind) {
        case Number::Kind::Unsigned:
            if (n.u <= static_cast<std::uint64_t>(L::max())) {
                out = static_cast<I>(n.u);
                return true;
            }
            error = invalid_value_text(describe_uint(n.u), integer_name<I>());
            return false;
        case Number::Kind::Signed:
            if (std::is_signed_v<I> && n.i >= static_cast<std::int64_t>(L::min())) {
                out = static_cast<I>(n.i);
                return true;
            }
            error = invalid_value_text(describe_int(n.i), integer_name<I>());
            return false;
        case Number::Kind::Float:
            break;
    }
    error = invalid_type_text(describe_float(n.f), integer_name<I>());
    return false;
}

template <class I>
bool read_integer(Reader& r, I& out) {
    if (!r.skip_ws()) return r.fail_peek(kEofValue);
    char c = *r.p;
    if (c != '-' && (c < '0' || c > '9')) return r.invalid_type(integer_name<I>());
    Number n;
    if (!r.number(n)) return false;
    std::string error;
    if (!fit_integer(n, out, error)) return r.fail_here(std::move(error));
    return true;
}

// The per-record tables, built once from the record's description.
template <Described T>
struct RecordTable {
    static constexpr std::size_t size = field_count<T>();
    using FieldReader = bool (*)(Reader&, T&);

    template <std::size_t I>
    static bool read_field(Reader& r, T& out) {
        return read(r, out.*(std::get<I>(Describe<T>::fields).member));
    }

    template <std::size_t... I>
    static constexpr std::array<std::string_view, size> make_keys(std::index_sequence<I...>) {
        return {std::get<I>(Describe<T>::fields).key...};
    }
    template <std::size_t... I>
    static constexpr std::array<bool, size> make_required(std::index_sequence<I...>) {
        return {is_required(std::get<I>(Describe<T>::fields))...};
    }
    template <std::size_t... I>
    static constexpr std::array<bool, size> make_has_default(std::index_sequence<I...>) {
        return {std::get<I>(Describe<T>::fields).has_default...};
    }
    template <std::size_t... I>
    static constexpr std::array<FieldReader, size> make_readers(std::index_sequence<I...>) {
        return {&read_field<I>...};
    }

    static constexpr auto indices = std::make_index_sequence<size>{};
    static constexpr std::array<std::string_view, size> keys = make_keys(indices);
    static constexpr std::array<bool, size> required = make_required(indices);
    static constexpr std::array<bool, size> has_default = make_has_default(indices);
    static constexpr std::array<FieldReader, size> readers = make_readers(indices);

    // Bodies usually list the keys in declaration order, so the search starts after the last match.
    static std::size_t find(std::string_view key, std::size_t hint) {
        for (std::size_t k = 0; k < size; ++k) {
            std::size_t i = hint + k;
            if (i >= size) i -= size;
            if (keys[i] == key) return i;
        }
        return size;
    }
};

template <Described T>
bool read_object_form(Reader& r, T& out) {
    using Table = RecordTable<T>;
    std::bitset<Table::size == 0 ? 1 : Table::size> seen;
    std::size_t hint = 0;
    bool first = true;
    for (;;) {
        bool closed = false;
        if (!r.next_member(first, closed)) return false;
        if (closed) break;
        std::string_view key;
        if (!r.key(key)) return false;
        std::size_t i = Table::find(key, hint);
        if (i < Table::size) {
            if (seen[i]) {
                if (r.skip_ws() && *r.p == '}') ++r.p;
                return r.fail_here(duplicate_field_text(Table::keys[i]));
            }
            seen[i] = true;
            hint = i + 1;
        }
        if (!r.colon()) return false;
        if (i < Table::size) {
            if (!Table::readers[i](r, out)) return false;
        } else if (!r.skip_value()) {
            return false;
        }
    }
    ++r.p;
    for (std::size_t i = 0; i < Table::size; ++i) {
        if (Table::required[i] && !seen[i]) return r.fail_here(missing_field_text(Table::keys[i]));
    }
    return true;
}

template <Described T>
bool read_array_form(Reader& r, T& out) {
    using Table = RecordTable<T>;
    bool first = true;
    bool ended = false;
    for (std::size_t i = 0; i < Table::size; ++i) {
        if (!ended) {
            if (!r.next_element(first, ended)) return false;
            if (!ended) {
                if (!Table::readers[i](r, out)) return false;
                continue;
            }
        }
        // The array has ended: the bracket stays under the cursor until the record is done.
        if (!Table::has_default[i]) {
            ++r.p;
            return r.fail_here(invalid_length_text(i, array_text<T>()));
        }
    }
    if (!r.skip_ws()) return r.fail_peek(kEofList);
    char c = *r.p;
    if (c == ']') {
        ++r.p;
        return true;
    }
    if (c == ',') {
        ++r.p;
        if (r.skip_ws() && *r.p == ']') return r.fail_peek(kTrailingComma);
    }
    return r.fail_peek(kTrailingCharacters);
}

template <Described T>
bool read_record(Reader& r, T& out) {
    if (!r.skip_ws()) return r.fail_peek(kEofValue);
    char c = *r.p;
    if (c != '{' && c != '[') return r.invalid_type(record_text<T>());
    if (!r.enter()) return false;
    ++r.p;
    bool ok = c == '{' ? read_object_form(r, out) : read_array_form(r, out);
    r.leave();
    return ok;
}

template <class V>
bool read_list(Reader& r, V& out) {
    if (!r.skip_ws()) return r.fail_peek(kEofValue);
    if (*r.p != '[') return r.invalid_type("a sequence");
    if (!r.enter()) return false;
    ++r.p;
    out.clear();
    bool first = true;
    for (;;) {
        bool closed = false;
        if (!r.next_element(first, closed)) return false;
        if (closed) break;
        if (!read(r, out.emplace_back())) return false;
    }
    ++r.p;
    r.leave();
    return true;
}

template <class M>
bool read_map(Reader& r, M& out) {
    if (!r.skip_ws()) return r.fail_peek(kEofValue);
    if (*r.p != '{') return r.invalid_type("a map");
    if (!r.enter()) return false;
    ++r.p;
    out.clear();
    bool first = true;
    for (;;) {
        bool closed = false;
        if (!r.next_member(first, closed)) return false;
        if (closed) break;
        std::string key;
        if (!r.string_into(key) || !r.colon()) return false;
        typename M::mapped_type item{};
        if (!read(r, item)) return false;
        out.insert_or_assign(std::move(key), std::move(item));
    }
    ++r.p;
    r.leave();
    return true;
}

template <class T>
bool read(Reader& r, T& out) {
    if constexpr (std::is_same_v<T, std::string>) {
        if (!r.skip_ws()) return r.fail_peek(kEofValue);
        if (*r.p != '"') return r.invalid_type("a string");
        ++r.p;
        return r.string_into(out);
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!r.skip_ws()) return r.fail_peek(kEofValue);
        char c = *r.p;
        if (c == 't' || c == 'f') {
            ++r.p;
            out = c == 't';
            return r.ident(out ? "rue" : "alse");
        }
        return r.invalid_type("a boolean");
    } else if constexpr (std::is_integral_v<T>) {
        return read_integer(r, out);
    } else if constexpr (std::is_same_v<T, Value>) {
        return r.value(out);
    } else if constexpr (is_optional_v<T>) {
        if (!r.skip_ws()) return r.fail_peek(kEofValue);
        if (*r.p == 'n') {
            ++r.p;
            out.reset();
            return r.ident("ull");
        }
        return read(r, out.emplace());
    } else if constexpr (is_vector_v<T>) {
        return read_list(r, out);
    } else if constexpr (is_map_v<T>) {
        return read_map(r, out);
    } else if constexpr (Described<T>) {
        return read_record(r, out);
    } else {
        static_assert(always_false_v<T>, "no JSON reader for this type");
    }
}

}  // namespace quillonda::json::detail

namespace quillonda::json {

// Decodes a whole body into T (a described record, or any type the writer knows) in one pass,
// without building a tree for records. Fails with the first fault's message and its position.
template <class T>
Result<T> read_body(std::string_view body) {
    detail::Reader r(body);
    T value{};
    if (!detail::read(r, value) || !r.finish()) return fail(r.error_text());
    return value;
}

}  // namespace quillonda::json
