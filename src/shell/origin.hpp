#pragma once

#include <string_view>

namespace quillonda {

// The embedded assets are served under a scheme and host of our own; WebKitGTK cannot serve
// them under "http" without opening a port.
inline constexpr std::string_view kLocalScheme = "quillonda";
inline constexpr std::string_view kLocalOrigin = "quillonda://app";

// Whether an address belongs to the local origin (scheme and host exact, any path).
inline bool is_local_url(std::string_view url) {
    if (!url.starts_with(kLocalOrigin)) return false;
    std::string_view rest = url.substr(kLocalOrigin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace quillonda
