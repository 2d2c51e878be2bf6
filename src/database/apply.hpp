#pragma once

// Makes the store match a portal answer in one transaction: all of it is stored, or on any
// failure none of it.

#include "database/sqlite.hpp"
#include "records/cycle.hpp"
#include "records/snapshot.hpp"
#include "result.hpp"

namespace quillonda {

struct ApplyOptions {
    // Empties the whole register just before the competitor changes, inside the same
    // transaction: a full reload that fails leaves register and cursor as they were.
    bool replace_competitors = false;
};

Result<void> apply_sync_response(db::Connection& conn, const DeviceSyncCycleResponse& response,
                                 const ApplyOptions& options = {});

// Inside the caller's transaction.
Result<void> apply_event_snapshot(db::Connection& conn, const PullPayload& snapshot);
Result<void> upsert_source_competitor(db::Connection& conn, const BaseCompetitorRow& competitor);

}  // namespace quillonda
