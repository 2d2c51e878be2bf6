#pragma once

// Everything the page shows, in one answer: built from the store's reads in a fixed order.

#include "database/sqlite.hpp"
#include "records/results.hpp"
#include "result.hpp"

namespace quillonda {

struct AppState;

// Reads without a transaction; the one write is the reset of an unknown selected event.
Result<DesktopBootstrapResponse> desktop_bootstrap(db::Connection& conn);

// Command body: opens its own connection and drops it before returning.
Result<DesktopBootstrapResponse> desktop_bootstrap(const AppState& state);

}  // namespace quillonda
