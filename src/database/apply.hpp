#pragma once

// Makes the store match a portal answer in one transaction: all of it is stored, or on any
// failure none of it. The one exception is the register's index: when its terms find no room on
// the disk, the answer is stored without them.

#include <cstdint>
#include <vector>

#include "database/long_write.hpp"
#include "database/pulled.hpp"
#include "database/sqlite.hpp"
#include "records/cycle.hpp"
#include "records/snapshot.hpp"
#include "result.hpp"

namespace quillonda {

struct ApplyOptions {
    // The numbers of the items the answered request carried. Only those are acknowledged or
    // rejected: an item written while the request was on its way goes out with the next one.
    std::vector<std::int64_t> carried;
    // Empties the whole register just before the competitor changes, inside the same
    // transaction: a full reload that fails leaves register and cursor as they were.
    bool replace_competitors = false;
    // Marks the answer's transaction as a long write (the desk's; none for a store used alone).
    const LongWrite* mark = nullptr;
};

Result<ApplyReport> apply_sync_response(db::Connection& conn, const DeviceSyncCycleResponse& response,
                                        const ApplyOptions& options = {});

// One snapshot, inside the caller's transaction, with the rules the renumbering of its answer
// gave (database/renumber.hpp, which also says how its registrations are stored).
Result<void> apply_event_snapshot(db::Connection& conn, const PullPayload& snapshot, const SnapshotRules& rules,
                                  ApplyReport& report);

}  // namespace quillonda
