#include "sync/excerpt.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quillonda {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of a \uXXXX escape at `at` (hex digits in either case), or -1.
std::int32_t unicode_escape(std::string_view text, std::size_t at) {
    if (at > text.size() || text.size() - at < 6 || text[at] != '\\' || text[at + 1] != 'u') return -1;
    std::int32_t unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const int digit = hex_digit(text[i]);
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

// The letter of a character's two-byte escape, in JSON or in the reader's quoting; 0 for none.
char short_escape(UChar32 c) {
    switch (c) {
        case '"': return '"';
        case '\\': return '\\';
        case '/': return '/';
        case '\b': return 'b';
        case '\f': return 'f';
        case '\n': return 'n';
        case '\r': return 'r';
        case '\t': return 't';
        case '\0': return '0';
        default: return 0;
    }
}

// The key as characters, each matched in any of its spellings.
class KeyPattern {
public:
    explicit KeyPattern(std::string_view key) {
        std::size_t i = 0;
        while (i < key.size()) {
            const std::size_t start = i;
            UChar32 c = 0;
            U8_NEXT(key.data(), i, key.size(), c);
            // A byte that is not UTF-8 matches only itself.
            chars_.push_back({std::string(key.substr(start, i - start)), c});
        }
    }

    bool empty() const { return chars_.empty(); }

    // The longest spelling of the key in bytes: a surrogate pair escape per character at most.
    std::size_t longest() const { return chars_.size() * 12; }

    // The length of an occurrence starting at `at`, or 0.
    std::size_t match(std::string_view text, std::size_t at) const {
        const std::size_t end = match_from(text, at, 0);
        return end == std::string_view::npos ? 0 : end - at;
    }

    // Whether an occurrence can start with this byte.
    bool may_start(char byte) const { return byte == '\\' || byte == chars_.front().raw.front(); }

private:
    struct Char {
        std::string raw;
        UChar32 code;  // negative for a byte that is not UTF-8
    };

    // Where an occurrence of the characters from `index` on, starting at `at`, ends; npos for none.
    // A backslash in the key is also the start of its own escapes, so each spelling is tried.
    std::size_t match_from(std::string_view text, std::size_t at, std::size_t index) const {
        if (index == chars_.size()) return at;
        std::size_t lengths[4];
        const std::size_t count = spellings_at(text, at, chars_[index], lengths);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t end = match_from(text, at + lengths[i], index + 1);
            if (end != std::string_view::npos) return end;
        }
        return std::string_view::npos;
    }

    // The lengths of the spellings of `ch` that the text holds at `at`.
    static std::size_t spellings_at(std::string_view text, std::size_t at, const Char& ch, std::size_t* lengths) {
        std::size_t count = 0;
        const std::string_view rest = text.substr(at);
        if (rest.starts_with(ch.raw)) lengths[count++] = ch.raw.size();
        if (ch.code < 0 || rest.size() < 2 || rest[0] != '\\') return count;
        if (const char letter = short_escape(ch.code); letter != 0 && rest[1] == letter) lengths[count++] = 2;
        const std::int32_t unit = unicode_escape(text, at);
        if (ch.code <= 0xFFFF) {
            if (unit == ch.code) lengths[count++] = 6;
        } else if (unit == U16_LEAD(ch.code) && unicode_escape(text, at + 6) == U16_TRAIL(ch.code)) {
            lengths[count++] = 12;
        }
        // The reader's quoting of other control characters: \u{1f}, \u{7f}.
        if ((ch.code < 0x20 || ch.code == 0x7f) && rest.starts_with("\\u{")) {
            static constexpr char hex[] = "0123456789abcdef";
            std::string braced = "\\u{";
            if (ch.code >= 0x10) braced += hex[ch.code >> 4];
            braced += hex[ch.code & 0xf];
            braced += '}';
            if (rest.starts_with(braced)) lengths[count++] = braced.size();
        }
        return count;
    }

    std::vector<Char> chars_;
};

// Masks text[0, end) into `out`, stopping once `out` holds more than `stop` bytes. An occurrence
// that starts before `end` may reach past it. Returns where in `text` it stopped.
std::size_t mask_into(std::string& out, std::string_view text, std::size_t end, const KeyPattern& key,
                      std::size_t stop) {
    std::size_t p = 0;
    while (p < end && out.size() <= stop) {
        std::size_t n = 0;
        if (!key.empty() && key.may_start(text[p])) n = key.match(text, p);
        if (n > 0) {
            out += kApiKeyMask;
            p += n;
        } else {
            out += text[p++];
        }
    }
    return p;
}

// The longest prefix of at most `limit` bytes that ends after a whole UTF-8 character.
std::size_t whole_characters(std::string_view text, std::size_t limit) {
    std::size_t cut = std::min(limit, text.size());
    std::size_t lead = cut;
    while (lead > 0 && U8_IS_TRAIL(static_cast<std::uint8_t>(text[lead - 1]))) --lead;
    if (lead == 0) return 0;
    --lead;
    const std::size_t length = 1 + U8_COUNT_TRAIL_BYTES(static_cast<std::uint8_t>(text[lead]));
    return lead + length <= cut ? cut : lead;
}

}  // namespace

std::string mask_api_key(std::string_view text, std::string_view api_key) {
    std::string out;
    out.reserve(text.size());
    mask_into(out, text, text.size(), KeyPattern(api_key), std::string::npos);
    return out;
}

std::string excerpt(std::string_view text, std::string_view api_key, std::size_t limit,
                    std::optional<std::size_t> total) {
    const KeyPattern key(api_key);
    const std::size_t original = total.value_or(text.size());
    const bool whole = text.size() >= original;
    std::size_t end = text.size();
    if (!whole && !key.empty()) end -= std::min(end, key.longest() - 1);
    std::string out;
    out.reserve(std::min(end, limit) + 64);
    const std::size_t reached = mask_into(out, text, end, key, limit);
    if (whole && reached == text.size() && out.size() <= limit) return out;
    out.resize(whole_characters(out, limit));
    out += "… (";
    out += std::to_string(original);
    out += " bytes in all)";
    return out;
}

}  // namespace quillonda
