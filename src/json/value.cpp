/*
 * Holds the runtime side of JSON values: member lookup, parsing a whole text through the shared
 * Reader, and writing compact text. Writing visits the Value variant with ValueWriter, which
 * recurses into arrays and objects and sends every string and key through write_string; its
 * escapes come from the kEscape table built at compile time. escape_non_ascii is a separate pass
 * over finished JSON text. It decodes each non-ASCII character with utf8_character and writes it
 * with append_escape.
 */
#include "json/value.hpp"

#include <array>
#include <optional>
#include <utility>

#include "json/reader.hpp"
#include "json/text.hpp"

namespace quillonda::json {

// Object's std::less<> comparator lets a string_view key be looked up without building a
// std::string.
const Value* Value::find(std::string_view key) const {
    const Object* object = as_object();
    if (!object) return nullptr;
    auto it = object->find(key);
    return it == object->end() ? nullptr : &it->second;
}

Result<Value> parse_value(std::string_view text) {
    detail::Reader r(text);
    Value value;
    // finish runs only once a value has been read; if either step fails, the reader's error text
    // becomes the failure.
    if (!r.value(value) || !r.finish()) return fail(r.error_text());
    return value;
}

namespace {

// 0: written as it is; otherwise the letter of a two-character escape, or 'u' for \u00XX.
constexpr std::array<char, 256> kEscape = [] {
    // Zero-filled, so every byte not set below is copied as it is, including 0x7f and all bytes
    // from 0x80 up.
    std::array<char, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = 'u';
    // These replace the 'u' set by the loop above, so the loop must run first.
    t['\b'] = 'b';
    t['\t'] = 't';
    t['\n'] = 'n';
    t['\f'] = 'f';
    t['\r'] = 'r';
    t['"'] = '"';
    t['\\'] = '\\';
    return t;
}();

struct ValueWriter {
    std::string& out;
    void operator()(std::nullptr_t) const { out += "null"; }
    void operator()(bool b) const { out += b ? "true" : "false"; }
    void operator()(std::int64_t i) const { detail::append_int(out, i); }
    void operator()(std::uint64_t u) const { detail::append_uint(out, u); }
    void operator()(double f) const { detail::append_float(out, f); }
    void operator()(const std::string& s) const { write_string(out, s); }
    void operator()(const Array& array) const {
        out += '[';
        bool first = true;
        for (const Value& item : array) {
            if (!first) out += ',';
            first = false;
            std::visit(*this, item.data);
        }
        out += ']';
    }
    // std::map keeps the members in ascending byte order of their keys.
    void operator()(const Object& object) const {
        out += '{';
        bool first = true;
        for (const auto& [key, item] : object) {
            if (!first) out += ',';
            first = false;
            write_string(out, key);
            out += ':';
            std::visit(*this, item.data);
        }
        out += '}';
    }
};

}  // namespace

void write_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    // The result is at least the text plus two quotes; escapes may still make it grow.
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    const char* run = text.data();
    const char* end = text.data() + text.size();
    // run marks the first byte not yet copied, so each stretch of plain bytes is copied in one
    // append; "a\nb" appends "a", then "\n", then "b" after the loop.
    for (const char* p = run; p != end; ++p) {
        char e = kEscape[static_cast<unsigned char>(*p)];
        if (e == 0) continue;
        out.append(run, p);
        run = p + 1;
        out += '\\';
        if (e == 'u') {
            auto c = static_cast<unsigned char>(*p);
            out += "u00";
            out += hex[c >> 4];
            out += hex[c & 0xf];
        } else {
            out += e;
        }
    }
    out.append(run, end);
    out += '"';
}

namespace {

// The code point of the well-formed UTF-8 character at the start of `text` and its length, or
// nothing when no such character begins there.
std::optional<std::pair<char32_t, std::size_t>> utf8_character(std::string_view text) {
    // Callers must pass non-empty text. Leads below 0xc2 are rejected: these are ASCII,
    // continuation bytes, and 0xc0 and 0xc1, which begin only overlong two-byte forms.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    auto lead = byte(0);
    std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
    if (lead < 0xc2 || lead > 0xf4 || text.size() < length) return std::nullopt;
    // The mask keeps the payload bits of the lead byte: 0x1f for two bytes, 0x0f for three, 0x07
    // for four. Example: 0xc3 0xa9 gives 0x03, then (0x03 << 6) | 0x29 = 0xe9.
    char32_t code = lead & (0x3f >> (length - 1));
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0) != 0x80) return std::nullopt;
        code = (code << 6) | (byte(i) & 0x3f);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not well formed.
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10ffff)) ||
        (code >= 0xd800 && code <= 0xdfff)) {
        return std::nullopt;
    }
    return std::pair{code, length};
}

void append_escape(std::string& out, char32_t unit) {
    static constexpr char hex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += hex[(unit >> shift) & 0xf];
}

}  // namespace

std::string escape_non_ascii(std::string_view json_text) {
    std::string out;
    out.reserve(json_text.size() + json_text.size() / 8);
    std::size_t run = 0;
    for (std::size_t i = 0; i < json_text.size();) {
        if (static_cast<unsigned char>(json_text[i]) < 0x80) {
            ++i;
            continue;
        }
        // Copies the pending ASCII stretch before writing the escape.
        out.append(json_text, run, i - run);
        auto character = utf8_character(json_text.substr(i));
        if (!character) {
            append_escape(out, 0xfffd);
            ++i;
        } else if (auto [code, length] = *character; code > 0xffff) {
            // Example: U+1F600 leaves 0xF600 after the subtraction, giving 0xd83d and 0xde00.
            append_escape(out, 0xd800 + ((code - 0x10000) >> 10));
            append_escape(out, 0xdc00 + ((code - 0x10000) & 0x3ff));
            i += length;
        } else {
            append_escape(out, code);
            i += length;
        }
        run = i;
    }
    // Copies whatever trails the last non-ASCII character.
    out.append(json_text, run);
    return out;
}

void write_value(std::string& out, const Value& value) { std::visit(ValueWriter{out}, value.data); }

std::string to_json_text(const Value& value) {
    std::string out;
    write_value(out, value);
    return out;
}

}  // namespace quillonda::json
