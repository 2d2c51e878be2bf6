#pragma once

// The copies of texts that the sync engine writes into the log, the stored status and the
// heartbeat: the API key masked in every form it can take, and no copy longer than a bound.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillonda {

// Put in place of the API key in every logged or stored copy of a text.
inline constexpr std::string_view kApiKeyMask = "***";

// The most of a request or response body that a log line or the stored detail holds.
inline constexpr std::size_t kBodyExcerptBytes = 64 * 1024;
// The most of an error message that is stored, published, logged or sent.
inline constexpr std::size_t kMessageExcerptBytes = 4 * 1024;

// The text with every occurrence of the key replaced by the mask. An occurrence is the key in
// any of its spellings: each character as itself, as its JSON short escape (\" \\ \/ \b \f \n
// \r \t) where it has one, as \uXXXX with hex digits in either case (a surrogate pair above
// U+FFFF), or as the JSON reader's error texts quote it (\0, \u{1f}).
std::string mask_api_key(std::string_view text, std::string_view api_key);

// The text masked, then, when it does not fit in `limit` bytes, cut at a UTF-8 character
// boundary and followed by "… ({n} bytes in all)" with n the original size. `text` may be only
// the start of an original of `total` bytes (all an error answer keeps); its last bytes, which
// could hold the start of a key, are then left out.
std::string excerpt(std::string_view text, std::string_view api_key, std::size_t limit,
                    std::optional<std::size_t> total = std::nullopt);

}  // namespace quillonda
