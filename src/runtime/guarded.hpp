#pragma once

#include <exception>
#include <utility>

#include "result.hpp"

namespace quillonda {

inline constexpr const char* kUnknownFailure = "the command ended with an unknown error";

// Runs a handler of a page call, a command's task or a sync cycle. An exception in it becomes
// its error text (the exception's own, or the fixed one for an exception that carries none),
// so one faulty step does not end the desk.
template <class F>
auto run_guarded(F&& handler, const char* unknown = kUnknownFailure) noexcept -> decltype(handler()) {
    try {
        return std::forward<F>(handler)();
    } catch (const std::exception& e) {
        return fail(e.what());
    } catch (...) {
        return fail(unknown);
    }
}

}  // namespace quillonda
