#pragma once

#include "result.hpp"
#include "runtime/app.hpp"

namespace quillonda {

// The start-up hook: folders, log, database path, schema, stored status, sync loop.
Result<void> setup_app(const AppHandle& app);

}  // namespace quillonda
