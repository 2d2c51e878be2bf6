#pragma once

#include <concepts>
#include <string>
#include <string_view>

namespace quillonda::sync_text {

inline void append(std::string& out, std::string_view part) { out.append(part); }
inline void append(std::string& out, const char* part) { out.append(part); }
inline void append(std::string& out, const std::string& part) { out.append(part); }
template <std::integral N>
void append(std::string& out, N number) {
    out.append(std::to_string(number));
}

// The parts joined, for the log lines and texts of the sync engine (std::format is not
// available with this compiler).
template <class... P>
std::string concat(const P&... parts) {
    std::string out;
    (append(out, parts), ...);
    return out;
}

}  // namespace quillonda::sync_text
