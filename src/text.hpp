#pragma once

#include <concepts>
#include <string>
#include <string_view>

namespace quillonda {

// Joins texts and numbers into one message (this compiler's library has no std::format).
namespace text_detail {
inline void append_part(std::string& out, std::string_view part) { out += part; }
inline void append_part(std::string& out, char part) { out += part; }
template <std::integral N>
    requires(!std::same_as<N, char> && !std::same_as<N, bool>)
void append_part(std::string& out, N part) {
    out += std::to_string(part);
}
}  // namespace text_detail

template <class... Parts>
std::string cat(const Parts&... parts) {
    std::string out;
    (text_detail::append_part(out, parts), ...);
    return out;
}

// Every occurrence of `needle` replaced, left to right; an empty needle changes nothing.
inline std::string replace_all(std::string text, std::string_view needle, std::string_view replacement) {
    if (needle.empty()) return text;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + replacement.size()))
        text.replace(at, needle.size(), replacement);
    return text;
}

}  // namespace quillonda
