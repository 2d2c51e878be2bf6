#pragma once

#include <expected>
#include <string>

namespace quillonda {

// A result or the system's own error text, passed on unchanged to the page or the sync status.
template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

}  // namespace quillonda
