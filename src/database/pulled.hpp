#pragma once

// What the apply and the renumbering share about an answer's pulled registrations: the rules
// every snapshot's registrations are stored with, and the report of those left out. Below both:
// the apply calls the renumbering, never the other way.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/clock.hpp"

namespace quillonda {

// What an answer settles among the items its request carried, each list sorted: those it
// acknowledges (up to ackSeqInclusive) and those it rejects. An acknowledgement says only that a
// number arrived; the renumbering decides whether the item got in.
struct Settled {
    std::vector<std::int64_t> acknowledged;
    std::vector<std::int64_t> rejected;

    bool acknowledges(std::int64_t local_seq) const { return std::ranges::binary_search(acknowledged, local_seq); }
    bool rejects(std::int64_t local_seq) const { return std::ranges::binary_search(rejected, local_seq); }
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
    Settled settled;
};

}  // namespace quillonda
