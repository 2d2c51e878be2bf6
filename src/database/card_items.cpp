/*
 * trim_card_items decodes the field one character at a time with read_like_character and copies
 * each character's own bytes, skipping white-space characters only while an item has just begun;
 * card_items_plain answers the same question from single bytes, without decoding.
 */
#include "database/card_items.hpp"

#include <unicode/uchar.h>

namespace quillonda {

std::uint32_t read_like_character(std::string_view text, std::size_t& at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    std::uint32_t c = byte(at++);
    if (c < 0xC0) return c;
    if (c < 0xE0) c -= 0xC0;
    else if (c < 0xF0) c -= 0xE0;
    else if (c < 0xF8) c -= 0xF0;
    else if (c < 0xFC) c -= 0xF8;
    else if (c < 0xFE) c -= 0xFC;
    else c = 0;
    while (at < text.size() && (byte(at) & 0xC0) == 0x80) c = (c << 6) + (0x3F & byte(at++));
    if (c < 0x80 || (c & 0xFFFFF800) == 0xD800 || (c & 0xFFFFFFFE) == 0xFFFE) c = 0xFFFD;
    return c;
}

namespace {

bool is_white_space(std::uint32_t c) {
    // Checked before the ICU call: a long lead sequence can decode above U+10FFFF, which is no
    // code point.
    return c <= 0x10FFFF && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

}  // namespace

std::string trim_card_items(std::string_view folded) {
    std::string out;
    out.reserve(folded.size());
    bool item_start = true;
    for (std::size_t at = 0; at < folded.size();) {
        const std::size_t from = at;
        const std::uint32_t c = read_like_character(folded, at);
        // A skipped blank leaves item_start set, so a whole run is dropped: "a, \tb" gives "a,b".
        if (item_start && is_white_space(c)) continue;
        item_start = c == ',';
        out.append(folded, from, at - from);
    }
    return out;
}

bool card_items_plain(std::string_view folded) {
    bool item_start = true;
    for (unsigned char c : folded) {
        if (item_start && (c >= 0x80 || c == ' ' || (c >= '\t' && c <= '\r'))) return false;
        item_start = c == ',';
    }
    return true;
}

}  // namespace quillonda
