/*
 * Tokenises and decodes JSON text for the Reader: literals, numbers, strings with escapes and
 * UTF-8 checks, whole Value trees, and a syntax-only skip of values a record does not keep. Every
 * routine moves the shared cursor p toward end and, on the first fault, records a message through
 * fail_here (point at the cursor) or fail_peek (just past the byte under it), returning false so
 * each caller unwinds at once. Strings go through a word-at-a-time scan of plain bytes and drop to
 * byte checks only at quotes, escapes, control bytes and bytes of 0x80 or above. error_text later
 * turns the recorded point into a line and column.
 */
#include "json/reader.hpp"

#include <charconv>
#include <cstring>

namespace quillonda::json::detail {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Bytes that end a plain run inside a string: the quote, the reverse solidus, control characters
// and the start of every multi-byte UTF-8 sequence.
constexpr std::array<bool, 256> kStringStop = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = true;
    // Every byte with the high bit set stops a run, so utf8_sequence sees each lead byte and
    // rejects any stray continuation byte.
    for (int c = 0x80; c < 0x100; ++c) t[c] = true;
    t['"'] = true;
    t['\\'] = true;
    return t;
}();

// Advances over plain string bytes, eight at a time where the text allows.
inline const char* scan_plain(const char* p, const char* end) {
    // Multiplying ones by a byte copies that byte into all eight lanes; highs keeps only each
    // lane's top bit.
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    while (end - p >= 8) {
        std::uint64_t x;
        std::memcpy(&x, p, 8);
        std::uint64_t quote = x ^ (ones * '"');
        std::uint64_t slash = x ^ (ones * '\\');
        // A lane's top bit ends up set when its byte is 0x80 or above (x itself), below 0x20 (the
        // subtract-and-mask test), or equal to the quote or reverse solidus (their XOR gives a
        // zero lane). Borrows can flag a plain lane only when another lane truly hit, which just
        // ends the fast loop; the byte loop below decides exactly.
        std::uint64_t stop = (x | ((x - ones * 0x20) & ~x) | ((quote - ones) & ~quote) | ((slash - ones) & ~slash)) & highs;
        if (stop != 0) break;
        p += 8;
    }
    while (p != end && !kStringStop[static_cast<unsigned char>(*p)]) ++p;
    return p;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Gets only scalar values: escape pairs or rejects surrogates first. Example: 0xE9 takes the
// two-byte branch, giving 0xC0|3 = 0xC3 and 0x80|0x29 = 0xA9.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// A number text that from_chars finds out of range either overflows or underflows; only the
// decimal magnitude tells which. Underflow reads as zero.
bool overflows(const char* p, const char* end) {
    if (*p == '-') ++p;
    // magnitude ends as the decimal exponent of the first significant digit plus one: the count of
    // integer digits after leading zeros, or minus the count of zeros that open the fraction.
    // Example: "1234e305" gives 4 + 305 = 309; "0.00012e-320" gives -3 - 320.
    long magnitude = 0;
    while (p != end && *p == '0') ++p;
    if (p != end && is_digit(*p)) {
        while (p != end && is_digit(*p)) ++p, ++magnitude;
        if (p != end && *p == '.') ++p;
        while (p != end && is_digit(*p)) ++p;
    } else {
        if (p != end && *p == '.') ++p;
        while (p != end && *p == '0') ++p, --magnitude;
        while (p != end && is_digit(*p)) ++p;
    }
    long exponent = 0;
    bool negative = false;
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p != end && (*p == '+' || *p == '-')) negative = *p++ == '-';
        while (p != end && is_digit(*p)) {
            // The exponent stops growing once it reaches 1'000'000'000, far beyond any double's
            // range, so more digits cannot change the verdict.
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (*p - '0');
            ++p;
        }
    }
    // A positive sum means the value is at least 1, so a range error must be overflow; otherwise
    // the value is below 1 and underflowed.
    return magnitude + (negative ? -exponent : exponent) > 0;
}

}  // namespace

// Matches the rest of a literal byte by byte; running out first reports EOF rather than a
// mismatch, so "tru" at the end of the text fails with kEofValue.
bool Reader::ident(std::string_view rest) {
    for (char expected : rest) {
        if (p == end) return fail_here(kEofValue);
        if (*p++ != expected) return fail_here(kExpectedIdent);
    }
    return true;
}

// Parses the integer digits itself so whole numbers that fit stay exact; any other number is
// parsed again as a double by from_chars over the same span.
bool Reader::number(Number& out) {
    const char* start = p;
    bool negative = *p == '-';
    if (negative) ++p;
    if (p == end) return fail_here(kEofValue);
    char c = *p++;
    std::uint64_t mantissa = 0;
    bool overflow = false;
    // A leading zero may not be followed by another digit: "01" fails, while "0", "0.5" and "0e1"
    // pass.
    if (c == '0') {
        if (p != end && is_digit(*p)) return fail_peek(kInvalidNumber);
    } else if (is_digit(c)) {
        mantissa = static_cast<std::uint64_t>(c - '0');
        while (p != end && is_digit(*p)) {
            auto d = static_cast<std::uint64_t>(*p - '0');
            // Tests mantissa * 10 + d against the 64-bit maximum without wrapping; after an
            // overflow the rest of the digits are still consumed and the number goes to the double
            // path.
            if (mantissa > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
                overflow = true;
            } else {
                mantissa = mantissa * 10 + d;
            }
            ++p;
        }
    } else {
        return fail_here(kInvalidNumber);
    }
    bool is_float = false;
    if (!fraction_and_exponent(is_float)) return false;
    if (!is_float && !overflow) {
        // 2^63, the magnitude of the most negative int64, which has no positive counterpart.
        constexpr std::uint64_t min_magnitude = std::uint64_t{1} << 63;
        if (!negative) {
            out.kind = Number::Kind::Unsigned;
            out.u = mantissa;
            return true;
        }
        // -0 is held as a float, like every negative beyond the 64-bit range.
        if (mantissa != 0 && mantissa <= min_magnitude) {
            out.kind = Number::Kind::Signed;
            // Negating 2^63 as an int64 would overflow, so that one magnitude maps straight to the
            // minimum: "-9223372036854775808" becomes INT64_MIN.
            out.i = mantissa == min_magnitude ? std::numeric_limits<std::int64_t>::min()
                                               : -static_cast<std::int64_t>(mantissa);
            return true;
        }
    }
    double value = 0;
    // The span from start to p has already passed the grammar checks above, so from_chars parses
    // exactly that span.
    auto [ptr, ec] = std::from_chars(start, p, value);
    (void)ptr;
    if (ec == std::errc::result_out_of_range) {
        if (overflows(start, p)) return fail_here(kNumberOutOfRange);
        // The sign is set here so an underflowed "-1e-400" reads as -0.0.
        value = negative ? -0.0 : 0.0;
    }
    out.kind = Number::Kind::Float;
    out.f = value;
    return true;
}

// The same grammar as number without building a value; skip_value calls it only on '-' or a digit.
bool Reader::skip_number() {
    if (*p == '-') ++p;
    if (p == end) return fail_here(kEofValue);
    char c = *p++;
    if (c == '0') {
        if (p != end && is_digit(*p)) return fail_peek(kInvalidNumber);
    } else if (is_digit(c)) {
        while (p != end && is_digit(*p)) ++p;
    } else {
        return fail_here(kInvalidNumber);
    }
    bool is_float = false;
    return fraction_and_exponent(is_float);
}

// After a number's integer digits: its optional fraction and exponent, each needing a digit.
bool Reader::fraction_and_exponent(bool& is_float) {
    if (p != end && *p == '.') {
        is_float = true;
        ++p;
        if (p == end) return fail_here(kEofValue);
        // A point needs a digit after it: "1." at the end fails with EOF, "1.e5" as an invalid
        // number at the 'e'.
        if (!is_digit(*p)) return fail_peek(kInvalidNumber);
        while (p != end && is_digit(*p)) ++p;
    }
    if (p != end && (*p == 'e' || *p == 'E')) {
        is_float = true;
        ++p;
        // The exponent's sign is optional but a digit must follow, so "1e+" fails.
        if (p != end && (*p == '+' || *p == '-')) ++p;
        if (p == end) return fail_here(kEofValue);
        if (!is_digit(*p)) return fail_peek(kInvalidNumber);
        while (p != end && is_digit(*p)) ++p;
    }
    return true;
}

// The cursor stands on a byte of 0x80 or above; checks one whole UTF-8 sequence (no overlong
// forms, no surrogates, nothing above U+10FFFF).
bool Reader::utf8_sequence() {
    auto c = static_cast<unsigned char>(*p++);
    int follow = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // The lead byte fixes how many continuation bytes follow and narrows the first one's range
    // only: E0 needs A0..BF (no overlong forms), ED 80..9F (no surrogates), F0 90..BF (no overlong
    // forms), F4 80..8F (nothing past U+10FFFF).
    if (c >= 0xC2 && c <= 0xDF) {
        follow = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        follow = 2;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        follow = 3;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        // C0, C1, F5 and up, and continuation bytes 80..BF used as a lead all fail here.
        return fail_here(kInvalidCodePoint);
    }
    for (int k = 0; k < follow; ++k) {
        if (p == end) return fail_here(kEofString);
        auto b = static_cast<unsigned char>(*p++);
        if (b < low || b > high) return fail_here(kInvalidCodePoint);
        // Every later continuation byte takes the full 80..BF range.
        low = 0x80;
        high = 0xBF;
    }
    return true;
}

// Reads exactly four hex digits, most significant first, so out is at most 0xFFFF.
bool Reader::hex4(std::uint32_t& out) {
    out = 0;
    for (int k = 0; k < 4; ++k) {
        if (p == end) return fail_here(kEofString);
        int h = hex_value(*p++);
        if (h < 0) return fail_here(kInvalidEscape);
        out = out << 4 | static_cast<std::uint32_t>(h);
    }
    return true;
}

// The cursor stands just after a reverse solidus.
bool Reader::escape(std::string& buf) {
    if (p == end) return fail_here(kEofString);
    switch (*p++) {
        case '"': buf += '"'; return true;
        case '\\': buf += '\\'; return true;
        case '/': buf += '/'; return true;
        case 'b': buf += '\b'; return true;
        case 'f': buf += '\f'; return true;
        case 'n': buf += '\n'; return true;
        case 'r': buf += '\r'; return true;
        case 't': buf += '\t'; return true;
        case 'u': break;
        default: return fail_here(kInvalidEscape);
    }
    std::uint32_t cp = 0;
    if (!hex4(cp)) return false;
    // A trailing surrogate cannot begin a pair.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_here(kLoneSurrogate);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        for (char expected : {'\\', 'u'}) {
            if (p == end) return fail_here(kEofString);
            if (*p++ != expected) return fail_here(kUnexpectedEndOfHexEscape);
        }
        std::uint32_t low = 0;
        if (!hex4(low)) return false;
        if (low < 0xDC00 || low > 0xDFFF) return fail_here(kLoneSurrogate);
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(buf, cp);
    return true;
}

// Two phases: while no escape appears, bytes are only checked and text views the input between the
// quotes, leaving buf untouched; at the first reverse solidus the plain prefix goes into buf and
// every later plain run and decoded escape is appended.
bool Reader::string(std::string_view& text, std::string& buf) {
    const char* start = p;
    for (;;) {
        p = scan_plain(p, end);
        if (p == end) return fail_here(kEofString);
        auto c = static_cast<unsigned char>(*p);
        if (c == '"') {
            text = std::string_view(start, static_cast<std::size_t>(p - start));
            ++p;
            return true;
        }
        if (c == '\\') break;
        if (c >= 0x80) {
            if (!utf8_sequence()) return false;
            continue;
        }
        ++p;
        // Stepping past the control byte puts the reported point just after it.
        return fail_here(kControlCharacter);
    }
    // Escapes: the decoded text is built in buf from here on.
    buf.assign(start, p);
    for (;;) {
        ++p;  // the reverse solidus
        if (!escape(buf)) return false;
        const char* run = p;
        for (;;) {
            p = scan_plain(p, end);
            if (p == end) return fail_here(kEofString);
            auto c = static_cast<unsigned char>(*p);
            if (c == '"') {
                buf.append(run, p);
                ++p;
                // text now views buf and stays valid only while buf is unchanged.
                text = buf;
                return true;
            }
            if (c == '\\') {
                buf.append(run, p);
                break;
            }
            if (c >= 0x80) {
                if (!utf8_sequence()) return false;
                continue;
            }
            ++p;
            return fail_here(kControlCharacter);
        }
    }
}

// Like `string`, without keeping the text; escapes are checked for form only.
bool Reader::skip_string() {
    for (;;) {
        p = scan_plain(p, end);
        if (p == end) return fail_here(kEofString);
        auto c = static_cast<unsigned char>(*p);
        if (c == '"') {
            ++p;
            return true;
        }
        if (c >= 0x80) {
            if (!utf8_sequence()) return false;
            continue;
        }
        if (c != '\\') {
            ++p;
            return fail_here(kControlCharacter);
        }
        ++p;
        if (p == end) return fail_here(kEofString);
        switch (*p++) {
            case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
            case 'u': {
                std::uint32_t ignored = 0;
                if (!hex4(ignored)) return false;
                break;
            }
            default: return fail_here(kInvalidEscape);
        }
    }
}

// Iterative, with a stack of the open brackets, so that no depth is too deep to skip.
bool Reader::skip_value() {
    // skip_stack_ holds one '[' or '{' per open container, innermost last; as a member it keeps
    // its storage across calls.
    skip_stack_.clear();
    for (;;) {
        if (!skip_ws()) return fail_peek(kEofValue);
        bool opened = false;
        switch (*p) {
            case 'n': ++p; if (!ident("ull")) return false; break;
            case 't': ++p; if (!ident("rue")) return false; break;
            case 'f': ++p; if (!ident("alse")) return false; break;
            case '"': ++p; if (!skip_string()) return false; break;
            case '[':
            case '{':
                skip_stack_ += *p++;
                opened = true;
                break;
            default:
                if (*p != '-' && !is_digit(*p)) return fail_peek(kExpectedValue);
                if (!skip_number()) return false;
        }
        // Close what ends here, then step to the next value.
        bool after_value = !opened;
        for (;;) {
            if (skip_stack_.empty()) return true;
            char frame = skip_stack_.back();
            if (!skip_ws()) return fail_peek(frame == '[' ? kEofList : kEofObject);
            // Each closer pops one frame and counts as a finished value of the frame below, so
            // "[[1]]" closes both levels before stepping on.
            if (*p == (frame == '[' ? ']' : '}')) {
                ++p;
                skip_stack_.pop_back();
                after_value = true;
                continue;
            }
            if (after_value) {
                if (*p != ',') return fail_peek(frame == '[' ? kExpectedCommaOrBracket : kExpectedCommaOrBrace);
                ++p;
            }
            // Inside an object each element is a key and colon, read here, then the value the
            // outer loop reads.
            if (frame == '{') {
                if (!skip_ws()) return fail_peek(kEofObject);
                if (*p != '"') return fail_peek(kKeyMustBeString);
                ++p;
                if (!skip_string() || !colon()) return false;
            }
            break;
        }
    }
}

// Builds the tree recursively; enter and leave bound its nesting, unlike skip_value.
bool Reader::value(Value& out) {
    if (!skip_ws()) return fail_peek(kEofValue);
    switch (*p) {
        case 'n': ++p; out.data = nullptr; return ident("ull");
        case 't': ++p; out.data = true; return ident("rue");
        case 'f': ++p; out.data = false; return ident("alse");
        case '"': {
            ++p;
            std::string text;
            if (!string_into(text)) return false;
            out.data = std::move(text);
            return true;
        }
        case '[': {
            if (!enter()) return false;
            ++p;
            Array array;
            bool first = true;
            for (;;) {
                bool closed = false;
                if (!next_element(first, closed)) return false;
                if (closed) break;
                if (!value(array.emplace_back())) return false;
            }
            // Consumes the closing bracket that next_element left under the cursor.
            ++p;
            leave();
            out.data = std::move(array);
            return true;
        }
        case '{': {
            if (!enter()) return false;
            ++p;
            Object object;
            bool first = true;
            for (;;) {
                bool closed = false;
                if (!next_member(first, closed)) return false;
                if (closed) break;
                std::string key;
                if (!string_into(key) || !colon()) return false;
                Value item;
                if (!value(item)) return false;
                // A repeated key keeps the last value given.
                object.insert_or_assign(std::move(key), std::move(item));
            }
            ++p;
            leave();
            out.data = std::move(object);
            return true;
        }
        default: break;
    }
    if (*p != '-' && !is_digit(*p)) return fail_peek(kExpectedValue);
    Number n;
    if (!number(n)) return false;
    switch (n.kind) {
        case Number::Kind::Unsigned:
            // Whole numbers from 0 to INT64_MAX are stored as int64, and only larger ones stay
            // uint64; negatives arrive as int64 already.
            if (n.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                out.data = static_cast<std::int64_t>(n.u);
            } else {
                out.data = n.u;
            }
            break;
        case Number::Kind::Signed: out.data = n.i; break;
        case Number::Kind::Float: out.data = n.f; break;
    }
    return true;
}

// Reads a scalar in full so the message can name it, a string through describe_string and a number
// through describe_number; the failure point is then just after that value.
bool Reader::invalid_type(std::string_view expected) {
    std::string found;
    switch (*p) {
        case 'n': ++p; if (!ident("ull")) return false; found = "null"; break;
        case 't': ++p; if (!ident("rue")) return false; found = "boolean `true`"; break;
        case 'f': ++p; if (!ident("alse")) return false; found = "boolean `false`"; break;
        case '"': {
            ++p;
            std::string buf;
            std::string_view text;
            if (!string(text, buf)) return false;
            found = describe_string(text);
            break;
        }
        // The opening bracket is only looked at, not read.
        case '[': found = "sequence"; break;
        case '{': found = "map"; break;
        default: {
            // A byte that starts no value fails as expected value rather than invalid type.
            if (*p != '-' && !is_digit(*p)) return fail_peek(kExpectedValue);
            Number n;
            if (!number(n)) return false;
            found = describe_number(n);
        }
    }
    return fail_here(invalid_type_text(found, expected));
}

std::string Reader::error_text() const {
    std::size_t line = 1;
    const char* line_start = begin_;
    for (const char* q = begin_; q < error_at_;) {
        const void* nl = std::memchr(q, '\n', static_cast<std::size_t>(error_at_ - q));
        if (!nl) break;
        q = static_cast<const char*>(nl) + 1;
        ++line;
        line_start = q;
    }
    return message_ + " at line " + std::to_string(line) + " column " + std::to_string(error_at_ - line_start);
}

}  // namespace quillonda::json::detail
