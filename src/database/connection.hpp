#pragma once

#include "database/sqlite.hpp"
#include "lib/app.hpp"

namespace quillonda {

// For the sync cycle, which holds the application handle rather than the state.
Result<db::Connection> open_db_connection_from_app(const AppHandle& app);

}  // namespace quillonda
