#pragma once

// Every write of the competitor register (source_competitors) that this build makes goes through
// RegisterWrites, in one order: the stale marks are lifted for the transaction's own writes, the
// rows are written, and the index (terms, size, stamp) is settled and the marks set again before
// the transaction commits. No other writer ever goes unmarked, and a write that keeps the index
// never marks it stale. Only a write of columns that the index does not hold (gender, date of
// birth) passes by: no mark follows those.

#include <cstddef>
#include <string>
#include <utility>

#include "database/long_write.hpp"
#include "database/sqlite.hpp"
#include "database/terms.hpp"
#include "records/snapshot.hpp"
#include "result.hpp"

namespace quillonda {

class RegisterWrites {
public:
    struct Options {
        IndexUpkeep upkeep = IndexUpkeep::in_step;
        // The terms of the rows to be upserted, folded before the transaction (in_step only).
        const FoldedTerms* folded = nullptr;
        // Room for this many competitors' writes.
        std::size_t changes = 0;
    };

    // Runs `body(RegisterWrites&)` in the caller's transaction (in one of its own when there is
    // none), the index settled once it has succeeded. Every row written must live until then.
    template <class Body>
    static Result<void> run(db::Connection& conn, const Options& options, Body&& body) {
        if (sqlite3_get_autocommit(conn.get()) != 0)
            return db::run_transaction(conn, [&] { return run(conn, options, std::forward<Body>(body)); });
        auto writes = prepare(conn, options);
        QUILLONDA_TRY(writes);
        Result<void> written = std::forward<Body>(body)(*writes);
        if (!written) {
            writes->index_.set_marks_again();
            return written;
        }
        return writes->index_.settle();
    }

    // Whether the index is kept in step with these writes (its terms written with the rows).
    bool index_kept() const { return index_.kept(); }

    // The competitor's row as the portal sends it, in place of the stored one; a stale holder of
    // its KAV number goes.
    Result<void> upsert(const BaseCompetitorRow& c);
    Result<void> remove(const std::string& competitor_id);
    // A competitor new to the register; fails on an id or KAV number already stored.
    Result<void> insert(const BaseCompetitorRow& c);
    // Empties the whole register.
    Result<void> empty();
    // The register is empty as this transaction found it: nothing stored to look for.
    Result<void> found_empty();

private:
    RegisterWrites(db::Connection& conn, db::Repeated stored, db::Repeated other_holder, db::Repeated drop_stale,
                   db::Repeated upsert, db::Repeated update, db::Repeated remove, RegisterIndexUpdates index)
        : conn_(&conn),
          stored_(std::move(stored)),
          other_holder_(std::move(other_holder)),
          drop_stale_(std::move(drop_stale)),
          upsert_(std::move(upsert)),
          update_(std::move(update)),
          remove_(std::move(remove)),
          index_(std::move(index)) {}

    static Result<RegisterWrites> prepare(db::Connection& conn, const Options& options);

    void removing(const std::vector<IndexedCompetitor>& rows);
    Result<void> run_upsert(const BaseCompetitorRow& c);
    Result<void> drop_other_holder(const BaseCompetitorRow& c);
    Result<void> upsert_after_emptying(const BaseCompetitorRow& c);

    db::Connection* conn_;
    db::Repeated stored_;
    db::Repeated other_holder_;
    db::Repeated drop_stale_;
    db::Repeated upsert_;
    db::Repeated update_;
    db::Repeated remove_;
    RegisterIndexUpdates index_;
    bool emptied_ = false;  // in this transaction, before any change
};

// Builds the index anew, with its columns, table and marks, in one long write of its own, unless
// it is found in step once the write lock is taken; marked with `mark` while it holds the lock. A
// failure leaves the store as it was.
Result<void> rebuild_register_index(db::Connection& conn, const LongWrite* mark = nullptr);

// Whether the register holds no competitor.
Result<bool> register_empty(db::Connection& conn);

}  // namespace quillonda
