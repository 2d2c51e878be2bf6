#pragma once

// Makes the store match a portal answer in one transaction: all of it is stored, or on any
// failure none of it.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "database/sqlite.hpp"
#include "records/cycle.hpp"
#include "records/snapshot.hpp"
#include "result.hpp"
#include "runtime/clock.hpp"

namespace quillonda {

struct ApplyOptions {
    // The numbers of the items the answered request carried. Only those are acknowledged or
    // rejected: an item written while the request was on its way goes out with the next one.
    std::vector<std::int64_t> carried;
    // Empties the whole register just before the competitor changes, inside the same
    // transaction: a full reload that fails leaves register and cursor as they were.
    bool replace_competitors = false;
};

Result<void> apply_sync_response(db::Connection& conn, const DeviceSyncCycleResponse& response,
                                 const ApplyOptions& options = {});

// Per (event id, competitor id): the time of the latest withdrawal that is still on its way to
// the portal once the answer is applied.
using PendingWithdrawals = std::map<std::pair<std::string, std::string>, Instant>;

// Inside the caller's transaction. A registration that a pending withdrawal made at or after its
// own creation cancelled is not stored again: the portal's snapshot predates the withdrawal.
Result<void> apply_event_snapshot(db::Connection& conn, const PullPayload& snapshot,
                                  const PendingWithdrawals& withdrawals = {});

}  // namespace quillonda
