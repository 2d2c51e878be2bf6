#pragma once

#include <expected>
#include <string>
#include <utility>

namespace quillonda {

// A result or the system's own error text, passed on unchanged to the page or the sync status.
template <class T>
using Result = std::expected<T, std::string>;

// A new error with this text.
inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

}  // namespace quillonda

// The one way an error is passed on: when `result` (a result expression, or the name of a result
// kept for its value) failed, the enclosing function returns its error text unchanged, whatever
// value type its own result has.
#define QUILLONDA_TRY(result)                                                \
    do {                                                                     \
        if (auto&& quillonda_try_ = (result); !quillonda_try_) {             \
            return std::unexpected<std::string>(std::move(quillonda_try_.error())); \
        }                                                                    \
    } while (0)
