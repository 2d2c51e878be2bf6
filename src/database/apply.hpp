#pragma once

// Makes the store match a portal answer in one transaction: all of it is stored, or on any
// failure none of it. The one exception is the register's index: when its terms find no room on
// the disk, the answer is stored without them.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "database/long_write.hpp"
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
    // Marks the answer's transaction as a long write (the desk's; none for a store used alone).
    const LongWrite* mark = nullptr;
};

// A pulled registration that was not stored: another registration holds its device id and number.
struct SkippedRegistration {
    std::string registration_id;  // the pulled one
    std::string holder_id;        // the one kept
    std::string device_id;
    std::int64_t local_seq = 0;
};

// What the applied answer left out, for the sync cycle to log.
struct ApplyReport {
    std::vector<SkippedRegistration> skipped;
    // Pulled numbers above kLargestCountedPulledLocalSeq: stored with their registrations, never
    // used for numbering.
    std::size_t numbers_not_counted = 0;
    // The competitor changes were stored without their terms, which found no room on the disk:
    // the index is stale until a build finds room.
    bool index_found_no_room = false;
};

Result<ApplyReport> apply_sync_response(db::Connection& conn, const DeviceSyncCycleResponse& response,
                                        const ApplyOptions& options = {});

// The withdrawals of one event and competitor still on their way to the portal once the answer
// is applied: the latest time among them and the largest number.
struct PendingWithdrawal {
    std::optional<Instant> latest;
    std::int64_t largest_local_seq = 0;
};

// What every snapshot of one answer is applied with.
struct SnapshotRules {
    std::string device_id;  // this desk's
    std::map<std::pair<std::string, std::string>, PendingWithdrawal> withdrawals;  // by event and competitor
    std::vector<std::int64_t> settled;  // the items the answer acknowledges or rejects, sorted
};

// One snapshot, inside the caller's transaction, with the rules the renumbering of its answer
// gave (database/renumber.hpp, which also says how its registrations are stored).
Result<void> apply_event_snapshot(db::Connection& conn, const PullPayload& snapshot, const SnapshotRules& rules,
                                  ApplyReport& report);

}  // namespace quillonda
