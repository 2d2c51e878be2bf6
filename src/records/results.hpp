/*
 * Declares the answers the desk's commands give the page, plus the JSON key lists that go with
 * them, including the one for SyncStatus, whose struct lives in sync_status.hpp. Each struct gets
 * a defaulted ==, and each QUILLONDA_RECORD maps every member, in declaration order, to a
 * camelCase key. The smaller records nest inside the larger ones: SelectedRegistration and
 * RecentRegistration fill DesktopEventState, and DesktopCompetitorRow fills
 * DesktopQueryCompetitorsResponse. DesktopBootstrapResponse bundles those two with SyncStatus and
 * the shared reference lists, while DesktopMutationResponse spells out the event state's members
 * flat instead of nesting them.
 */
#pragma once

// What the commands answer the page with, and the payload of "desktop://sync-status".
// Written only, by json::to_json: keys in declaration order, null for an absent value.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "json/record.hpp"
#include "records/cycle.hpp"
#include "records/shared.hpp"
#include "records/sync_status.hpp"

namespace quillonda {

// One member per device_config row; members come out in no defined order.
using DeviceConfig = std::unordered_map<std::string, std::string>;

// Value type of selected_registrations_by_competitor in both DesktopEventState and
// DesktopMutationResponse; it holds one registration's course, amount paid and payment method,
// without the ids and names RecentRegistration carries.
struct SelectedRegistration {
    std::string course_id;
    std::int64_t paid_price_cents = 0;
    std::string payment_method;

    // The defaulted comparison checks every member in declaration order, so a member added later
    // takes part in == with no further change.
    friend bool operator==(const SelectedRegistration&, const SelectedRegistration&) = default;
};

struct RecentRegistration {
    std::string registration_id;
    std::string competitor_id;
    std::string competitor_name;
    std::string course_id;
    std::string course_name;  // the course's name, else its id
    // A plain string rather than an optional, so it is always written as text and never as null,
    // unlike selected_competition_group_name on DesktopCompetitorRow.
    std::string competition_group_name;
    std::int64_t price_cents = 0;
    std::int64_t paid_price_cents = 0;
    std::string payment_method;
    std::string created_at_device;

    friend bool operator==(const RecentRegistration&, const RecentRegistration&) = default;
};

// Nothing in this type ties a map key to a course in courses or to an entry in
// recent_registrations; the three collections are independent containers.
struct DesktopEventState {
    std::string selected_event_id;  // "" when no event is selected
    std::vector<CourseRow> courses;
    // Two maps with parallel naming: this one keeps only a course id per key, the next one the
    // fuller SelectedRegistration, and the type does not keep their key sets equal.
    std::unordered_map<std::string, std::string> selected_courses_by_competitor;
    std::unordered_map<std::string, SelectedRegistration> selected_registrations_by_competitor;
    std::vector<RecentRegistration> recent_registrations;

    friend bool operator==(const DesktopEventState&, const DesktopEventState&) = default;
};

// Appears here only as the optional push_result of DesktopMutationResponse.
struct PushResult {
    std::int64_t ack_seq_inclusive = 0;
    std::int64_t accepted_count = 0;
    std::vector<RejectedItem> rejected;

    friend bool operator==(const PushResult&, const PushResult&) = default;
};

// The event state's five members, then pushResult.
struct DesktopMutationResponse {
    // These five members copy DesktopEventState's by name and type. Its JSON carries the same
    // first five keys only while both structs and both QUILLONDA_RECORD lists are changed
    // together.
    std::string selected_event_id;
    std::vector<CourseRow> courses;
    std::unordered_map<std::string, std::string> selected_courses_by_competitor;
    std::unordered_map<std::string, SelectedRegistration> selected_registrations_by_competitor;
    std::vector<RecentRegistration> recent_registrations;
    // Left empty, so always written as null: the commands only start a background sync.
    std::optional<PushResult> push_result;

    friend bool operator==(const DesktopMutationResponse&, const DesktopMutationResponse&) = default;
};

// Repeats BaseCompetitorRow's eight members and keys, then adds the competition groups offered to
// this row, the chosen group's name and a price. The last two are separate optionals, so either
// can be null without the other.
struct DesktopCompetitorRow {
    std::string competitor_id;
    std::string kav_number;
    std::string first_name;
    std::string last_name;
    std::optional<std::string> gender;
    std::optional<std::string> dob;
    std::optional<std::string> club;
    std::optional<std::string> si_card;
    std::vector<CompetitionGroupPayload> available_competition_groups;
    std::optional<std::string> selected_competition_group_name;
    std::optional<std::int64_t> price_cents;

    friend bool operator==(const DesktopCompetitorRow&, const DesktopCompetitorRow&) = default;
};

// Three counters sent beside the rows; nothing in this type ties any of them to rows.size(), so
// they can differ from the number of rows sent.
struct DesktopQueryCompetitorsResponse {
    std::vector<DesktopCompetitorRow> rows;
    std::int64_t grouped_count = 0;
    std::int64_t indexed_count = 0;
    std::int64_t visible_count = 0;

    friend bool operator==(const DesktopQueryCompetitorsResponse&, const DesktopQueryCompetitorsResponse&) = default;
};

// A flat row that carries the competitor's kav number and names next to the registration's course.
// Unlike RecentRegistration, it has no payment method or list price.
struct AllRegistrationRow {
    std::string registration_id;
    std::string competitor_id;
    std::string kav_number;
    std::string first_name;
    std::string last_name;
    std::string course_id;
    std::string course_name;
    std::int64_t paid_price_cents = 0;
    std::string created_at_device;

    friend bool operator==(const AllRegistrationRow&, const AllRegistrationRow&) = default;
};

// Everything the page receives in one answer: the reference lists from shared.hpp, the sync
// status, one DesktopEventState and one DesktopQueryCompetitorsResponse. The nested structs appear
// under syncStatus, eventState and queryResult with their own records' keys, rather than flattened
// as in DesktopMutationResponse.
struct DesktopBootstrapResponse {
    std::vector<EventRow> events;
    std::vector<PaymentGroupPayload> payment_groups;
    std::vector<MapPreferencePayload> map_preferences;
    std::vector<CompetitionGroupPayload> competition_groups;
    SyncStatus sync_status;
    DesktopEventState event_state;
    DesktopQueryCompetitorsResponse query_result;
    std::vector<InfoPagePayload> info_pages;

    friend bool operator==(const DesktopBootstrapResponse&, const DesktopBootstrapResponse&) = default;
};

}  // namespace quillonda

// The three optional members come out as null when empty, while status and pendingRegistrations
// always carry a value. A default-made SyncStatus has status "idle" and zero pending
// registrations.
QUILLONDA_RECORD(quillonda::SyncStatus,
                 field("status", &SyncStatus::status),
                 field("lastSuccessfulSyncAt", &SyncStatus::last_successful_sync_at),
                 field("lastError", &SyncStatus::last_error),
                 field("lastErrorDetail", &SyncStatus::last_error_detail),
                 field("pendingRegistrations", &SyncStatus::pending_registrations))

QUILLONDA_RECORD(quillonda::SelectedRegistration,
                 field("courseId", &SelectedRegistration::course_id),
                 field("paidPriceCents", &SelectedRegistration::paid_price_cents),
                 field("paymentMethod", &SelectedRegistration::payment_method))

QUILLONDA_RECORD(quillonda::RecentRegistration,
                 field("registrationId", &RecentRegistration::registration_id),
                 field("competitorId", &RecentRegistration::competitor_id),
                 field("competitorName", &RecentRegistration::competitor_name),
                 field("courseId", &RecentRegistration::course_id),
                 field("courseName", &RecentRegistration::course_name),
                 field("competitionGroupName", &RecentRegistration::competition_group_name),
                 field("priceCents", &RecentRegistration::price_cents),
                 field("paidPriceCents", &RecentRegistration::paid_price_cents),
                 field("paymentMethod", &RecentRegistration::payment_method),
                 field("createdAtDevice", &RecentRegistration::created_at_device))

QUILLONDA_RECORD(quillonda::DesktopEventState,
                 field("selectedEventId", &DesktopEventState::selected_event_id),
                 field("courses", &DesktopEventState::courses),
                 field("selectedCoursesByCompetitor", &DesktopEventState::selected_courses_by_competitor),
                 field("selectedRegistrationsByCompetitor", &DesktopEventState::selected_registrations_by_competitor),
                 field("recentRegistrations", &DesktopEventState::recent_registrations))

QUILLONDA_RECORD(quillonda::PushResult,
                 field("ackSeqInclusive", &PushResult::ack_seq_inclusive),
                 field("acceptedCount", &PushResult::accepted_count),
                 field("rejected", &PushResult::rejected))

QUILLONDA_RECORD(quillonda::DesktopMutationResponse,
                 field("selectedEventId", &DesktopMutationResponse::selected_event_id),
                 field("courses", &DesktopMutationResponse::courses),
                 field("selectedCoursesByCompetitor", &DesktopMutationResponse::selected_courses_by_competitor),
                 field("selectedRegistrationsByCompetitor",
                       &DesktopMutationResponse::selected_registrations_by_competitor),
                 field("recentRegistrations", &DesktopMutationResponse::recent_registrations),
                 field("pushResult", &DesktopMutationResponse::push_result))

QUILLONDA_RECORD(quillonda::DesktopCompetitorRow,
                 field("competitorId", &DesktopCompetitorRow::competitor_id),
                 field("kavNumber", &DesktopCompetitorRow::kav_number),
                 field("firstName", &DesktopCompetitorRow::first_name),
                 field("lastName", &DesktopCompetitorRow::last_name),
                 field("gender", &DesktopCompetitorRow::gender),
                 field("dob", &DesktopCompetitorRow::dob),
                 field("club", &DesktopCompetitorRow::club),
                 field("siCard", &DesktopCompetitorRow::si_card),
                 field("availableCompetitionGroups", &DesktopCompetitorRow::available_competition_groups),
                 field("selectedCompetitionGroupName", &DesktopCompetitorRow::selected_competition_group_name),
                 field("priceCents", &DesktopCompetitorRow::price_cents))

QUILLONDA_RECORD(quillonda::DesktopQueryCompetitorsResponse,
                 field("rows", &DesktopQueryCompetitorsResponse::rows),
                 field("groupedCount", &DesktopQueryCompetitorsResponse::grouped_count),
                 field("indexedCount", &DesktopQueryCompetitorsResponse::indexed_count),
                 field("visibleCount", &DesktopQueryCompetitorsResponse::visible_count))

QUILLONDA_RECORD(quillonda::AllRegistrationRow,
                 field("registrationId", &AllRegistrationRow::registration_id),
                 field("competitorId", &AllRegistrationRow::competitor_id),
                 field("kavNumber", &AllRegistrationRow::kav_number),
                 field("firstName", &AllRegistrationRow::first_name),
                 field("lastName", &AllRegistrationRow::last_name),
                 field("courseId", &AllRegistrationRow::course_id),
                 field("courseName", &AllRegistrationRow::course_name),
                 field("paidPriceCents", &AllRegistrationRow::paid_price_cents),
                 field("createdAtDevice", &AllRegistrationRow::created_at_device))

QUILLONDA_RECORD(quillonda::DesktopBootstrapResponse,
                 field("events", &DesktopBootstrapResponse::events),
                 field("paymentGroups", &DesktopBootstrapResponse::payment_groups),
                 field("mapPreferences", &DesktopBootstrapResponse::map_preferences),
                 field("competitionGroups", &DesktopBootstrapResponse::competition_groups),
                 field("syncStatus", &DesktopBootstrapResponse::sync_status),
                 field("eventState", &DesktopBootstrapResponse::event_state),
                 field("queryResult", &DesktopBootstrapResponse::query_result),
                 field("infoPages", &DesktopBootstrapResponse::info_pages))
