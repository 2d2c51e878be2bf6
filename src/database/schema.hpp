#pragma once

#include <string_view>

#include "database/sqlite.hpp"
#include "result.hpp"

namespace quillonda {

// Creates every missing table, index and the sync_meta row, then runs the column migrations and
// the fix-ups. Each step runs in autocommit mode, so a failure leaves the steps before it
// applied. A file that needs none of them is only read: nothing takes the write lock.
Result<void> ensure_schema(db::Connection& conn);

// True when ensure_schema would find nothing to do on this file; reads only.
Result<bool> schema_in_place(db::Connection& conn);

// Adds one column when the table lacks it (names compared byte for byte); true when it did.
Result<bool> add_column_if_missing(db::Connection& conn, std::string_view table, std::string_view column,
                                   std::string_view definition);

// The init_db command body.
Result<void> init_db(const AppState& state);
// Whether init_db has nothing to do, found on a connection that waits out no long write.
Result<bool> init_db_needs_nothing(const AppState& state);

}  // namespace quillonda
