#pragma once

// The body the desk posts to the portal's device-cycle endpoint and the body it reads back.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"
#include "records/shared.hpp"
#include "records/snapshot.hpp"
#include "result.hpp"

namespace quillonda {

// One pending outbox row as it goes to the portal.
struct PendingOutboxItem {
    std::int64_t local_seq = 0;
    std::string type;     // the row's item_type
    json::Value payload;  // the stored payload text, parsed; written with sorted keys
    std::string created_at;
    std::string status;   // always "pending" here

    friend bool operator==(const PendingOutboxItem&, const PendingOutboxItem&) = default;
};

// Written only, never read back.
struct DeviceSyncCycleRequest {
    std::int64_t since_competitor_version = 0;
    std::unordered_map<std::string, std::int64_t> event_versions;  // written in the map's own order
    std::vector<PendingOutboxItem> pending_registrations;          // ascending local_seq, all item types

    friend bool operator==(const DeviceSyncCycleRequest&, const DeviceSyncCycleRequest&) = default;
};

// One outbox item that the portal refused.
struct RejectedItem {
    std::int64_t local_seq = 0;
    std::string code;  // checked, not stored or shown

    friend bool operator==(const RejectedItem&, const RejectedItem&) = default;
};

// Read only.
struct DeviceSyncCycleResponse {
    std::int64_t ack_seq_inclusive = 0;
    std::int64_t accepted_count = 0;  // checked for type only
    std::vector<RejectedItem> rejected;
    std::vector<EventRow> events;
    std::vector<PaymentGroupPayload> payment_groups;
    std::vector<MapPreferencePayload> map_preferences;
    std::vector<CompetitionGroupPayload> competition_groups;
    CompetitorDeltaResponse competitor_delta;
    std::vector<PullPayload> event_snapshots;
    std::vector<ReservedCodePayload> reserved_codes;
    std::vector<InfoPagePayload> info_pages;  // absent: empty, which empties the stored pages

    friend bool operator==(const DeviceSyncCycleResponse&, const DeviceSyncCycleResponse&) = default;
};

// The request's compact JSON text; the same request gives the same bytes within one run.
std::string encode_device_sync_cycle_request(const DeviceSyncCycleRequest& request);

// The whole body of a 2xx answer; the first fault anywhere fails the whole decode.
Result<DeviceSyncCycleResponse> decode_device_sync_cycle_response(std::string_view body);

}  // namespace quillonda

QUILLONDA_RECORD(quillonda::PendingOutboxItem,
                 field("localSeq", &PendingOutboxItem::local_seq),
                 field("type", &PendingOutboxItem::type),
                 field("payload", &PendingOutboxItem::payload),
                 field("createdAt", &PendingOutboxItem::created_at),
                 field("status", &PendingOutboxItem::status))

QUILLONDA_RECORD(quillonda::DeviceSyncCycleRequest,
                 field("sinceCompetitorVersion", &DeviceSyncCycleRequest::since_competitor_version),
                 field("eventVersions", &DeviceSyncCycleRequest::event_versions),
                 field("pendingRegistrations", &DeviceSyncCycleRequest::pending_registrations))

QUILLONDA_RECORD(quillonda::RejectedItem,
                 field("localSeq", &RejectedItem::local_seq),
                 field("code", &RejectedItem::code))

QUILLONDA_RECORD(quillonda::DeviceSyncCycleResponse,
                 field("ackSeqInclusive", &DeviceSyncCycleResponse::ack_seq_inclusive),
                 field("acceptedCount", &DeviceSyncCycleResponse::accepted_count),
                 field("rejected", &DeviceSyncCycleResponse::rejected),
                 field("events", &DeviceSyncCycleResponse::events),
                 field("paymentGroups", &DeviceSyncCycleResponse::payment_groups),
                 field("mapPreferences", &DeviceSyncCycleResponse::map_preferences),
                 field("competitionGroups", &DeviceSyncCycleResponse::competition_groups),
                 field("competitorDelta", &DeviceSyncCycleResponse::competitor_delta),
                 field("eventSnapshots", &DeviceSyncCycleResponse::event_snapshots),
                 field("reservedCodes", &DeviceSyncCycleResponse::reserved_codes),
                 field_or_default("infoPages", &DeviceSyncCycleResponse::info_pages))
