#pragma once

// A write transaction that may hold the store's write lock for long: the apply of a big portal
// answer, a build of the register's index.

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
    LongWriteKind kind = LongWriteKind::apply;
};

// A transaction (db::run_transaction) marked from the moment its lock is taken until its commit
// or roll-back has let the lock go, also when something in it throws.
template <class Body>
Result<void> run_long_write(db::Connection& conn, const LongWriteOptions& options, Body&& body) {
    std::optional<LongWrite::Held> marked;
    return db::run_transaction(conn, [&]() -> Result<void> {
        if (options.mark) marked.emplace(options.mark->begin(options.kind));
        return std::forward<Body>(body)();
    });
}

}  // namespace quillonda
