#pragma once

// A write transaction that may hold the store's write lock for long: the apply of a big portal
// answer, a rebuild of the register's index.

#include <functional>
#include <optional>
#include <utility>

#include "database/sqlite.hpp"
#include "result.hpp"
#include "runtime/state.hpp"

namespace quillonda {

struct LongWriteOptions {
    // Marked while the transaction holds the write lock, so that the desk's other writes wait for
    // its end (the desk's own; none for a store used alone).
    const LongWrite* mark = nullptr;
    // Runs on the writer's thread once the write is marked, the lock held: a test holds the write
    // there. Empty in the desk.
    std::function<void()> began;
};

// A transaction (db::run_transaction) marked from the moment its lock is taken until its commit
// or roll-back has let the lock go, also when something in it throws.
template <class Body>
Result<void> run_long_write(db::Connection& conn, const LongWriteOptions& options, Body&& body) {
    std::optional<LongWrite::Held> marked;
    return db::run_transaction(conn, [&]() -> Result<void> {
        if (options.mark) marked.emplace(options.mark->begin());
        if (options.began) options.began();
        return std::forward<Body>(body)();
    });
}

}  // namespace quillonda
