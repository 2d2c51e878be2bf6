#pragma once

#include <string_view>

#include "database/sqlite.hpp"
#include "result.hpp"

namespace quillonda {

// Creates every missing table, index and the sync_meta row, then runs the column migrations.
// Each step runs in autocommit mode, so a failure leaves the steps before it applied.
Result<void> ensure_schema(db::Connection& conn);

// Adds one column when the table lacks it (names compared byte for byte); true when it did.
Result<bool> add_column_if_missing(db::Connection& conn, std::string_view table, std::string_view column,
                                   std::string_view definition);

// The init_db command body.
Result<void> init_db(const AppState& state);

}  // namespace quillonda
