#pragma once

// How the search's LIKE reads a stored text, and the card-item rule built on it: a card field is
// a comma-separated list, and an item is found without the white space it begins with. Shared
// by the connection layer's SQL function card_items() and by the register's terms, so that both
// cut the same items. Below everything else of the store.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillonda {

// One character as SQLite reads it for LIKE (sqlite3Utf8Read), from `at`, which moves past it: a
// lead byte takes every continuation byte that follows, however many; a result below 0x80, a
// surrogate or U+FFFE/FFFF reads as U+FFFD; a continuation byte on its own reads as the code point
// of its value.
std::uint32_t read_like_character(std::string_view text, std::size_t& at);

// A folded card field with the white space at the start of each comma-separated item left out,
// the characters read as LIKE reads them; everything else byte for byte.
std::string trim_card_items(std::string_view folded);

// Whether trim_card_items would surely give the field back as it is: no item begins with a blank
// or a byte outside ASCII. Most fields are so, and are passed on without a copy.
bool card_items_plain(std::string_view folded);

}  // namespace quillonda
