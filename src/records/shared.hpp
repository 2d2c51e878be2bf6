/*
 * Declares the reference records exchanged with the portal and passed to the page: events,
 * courses, payment groups with their members, competition groups, map preferences, reserved codes
 * and info pages. Each has a defaulted == and a QUILLONDA_RECORD that maps its members to
 * camelCase keys in declaration order. PaymentGroupPayload nests its members as
 * PaymentGroupMemberPayload entries. results.hpp and snapshot.hpp embed these records directly in
 * their own.
 */
#pragma once

// Reference data that the portal sends and the desk hands to the page in the same JSON form.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace quillonda {

// Only start_date may be absent, and it is kept as text, so nothing in this type checks its date
// form.
struct EventRow {
    std::string event_id;
    std::string name;
    std::optional<std::string> start_date;  // YYYY-MM-DD

    friend bool operator==(const EventRow&, const EventRow&) = default;
};

// price_cents is not optional, so a zero price and a default-made row look the same.
struct CourseRow {
    std::string event_id;
    std::string course_id;
    std::string class_id;
    std::string name;
    std::int64_t price_cents = 0;

    friend bool operator==(const CourseRow&, const CourseRow&) = default;
};

struct PaymentGroupMemberPayload {
    std::string competitor_id;
    // Whole currency units despite the key's name.
    std::optional<std::int64_t> price_override_cents;
    std::optional<std::int64_t> compensated_events;  // empty: no limit
    // Optional like compensated_events, so an unknown attendance count stays distinct from zero.
    std::optional<std::int64_t> events_attended;

    friend bool operator==(const PaymentGroupMemberPayload&, const PaymentGroupMemberPayload&) = default;
};

struct PaymentGroupPayload {
    std::string payment_group_id;
    std::string name;
    std::optional<std::string> color_hex;
    std::optional<std::int64_t> global_price_override;  // whole currency units
    // The only 32-bit number in these records. Like the two member counters, it is recorded with
    // field_or_default, while every other group key uses field.
    std::int32_t sort_order = 0;
    // Not stored: the desk fills it from `competitors` when it writes a group.
    std::vector<std::string> competitor_ids;
    // The stored member list; competitor_ids above is derived from it, so changing members without
    // refreshing competitor_ids leaves the two out of step.
    std::vector<PaymentGroupMemberPayload> competitors;

    friend bool operator==(const PaymentGroupPayload&, const PaymentGroupPayload&) = default;
};

struct CompetitionGroupPayload {
    std::string name;
    std::optional<std::string> gender;
    // The year bounds are independent optionals; the type itself does not require min_year to be
    // at most max_year.
    std::optional<std::int64_t> min_year;
    std::optional<std::int64_t> max_year;
    std::int64_t price_cents = 0;

    friend bool operator==(const CompetitionGroupPayload&, const CompetitionGroupPayload&) = default;
};

struct MapPreferencePayload {
    std::string competitor_id;
    std::string course_name;
    bool waterproof_map = false;

    friend bool operator==(const MapPreferencePayload&, const MapPreferencePayload&) = default;
};

struct ReservedCodePayload {
    std::string code;
    bool is_reserved = false;

    friend bool operator==(const ReservedCodePayload&, const ReservedCodePayload&) = default;
};

struct InfoPagePayload {
    std::string id;
    std::string title;
    // Kept as an ordinary string; nothing in this type checks or changes the HTML.
    std::string content;  // HTML
    std::string updated_at;

    friend bool operator==(const InfoPagePayload&, const InfoPagePayload&) = default;
};

}  // namespace quillonda


// Each record lists every member of its struct, in declaration order, under a camelCase key;
// competitorIds is listed too even though the desk fills it only when it writes a group.
QUILLONDA_RECORD(quillonda::EventRow,
                 field("eventId", &EventRow::event_id),
                 field("name", &EventRow::name),
                 field("startDate", &EventRow::start_date))

QUILLONDA_RECORD(quillonda::CourseRow,
                 field("eventId", &CourseRow::event_id),
                 field("courseId", &CourseRow::course_id),
                 field("classId", &CourseRow::class_id),
                 field("name", &CourseRow::name),
                 field("priceCents", &CourseRow::price_cents))

// The two counters may also be left out of the array form.
QUILLONDA_RECORD(quillonda::PaymentGroupMemberPayload,
                 field("competitorId", &PaymentGroupMemberPayload::competitor_id),
                 field("priceOverrideCents", &PaymentGroupMemberPayload::price_override_cents),
                 field_or_default("compensatedEvents", &PaymentGroupMemberPayload::compensated_events),
                 field_or_default("eventsAttended", &PaymentGroupMemberPayload::events_attended))

QUILLONDA_RECORD(quillonda::PaymentGroupPayload,
                 field("paymentGroupId", &PaymentGroupPayload::payment_group_id),
                 field("name", &PaymentGroupPayload::name),
                 field("colorHex", &PaymentGroupPayload::color_hex),
                 field("globalPriceOverride", &PaymentGroupPayload::global_price_override),
                 field_or_default("sortOrder", &PaymentGroupPayload::sort_order),
                 field("competitorIds", &PaymentGroupPayload::competitor_ids),
                 field("competitors", &PaymentGroupPayload::competitors))

QUILLONDA_RECORD(quillonda::CompetitionGroupPayload,
                 field("name", &CompetitionGroupPayload::name),
                 field("gender", &CompetitionGroupPayload::gender),
                 field("minYear", &CompetitionGroupPayload::min_year),
                 field("maxYear", &CompetitionGroupPayload::max_year),
                 field("priceCents", &CompetitionGroupPayload::price_cents))

QUILLONDA_RECORD(quillonda::MapPreferencePayload,
                 field("competitorId", &MapPreferencePayload::competitor_id),
                 field("courseName", &MapPreferencePayload::course_name),
                 field("waterproofMap", &MapPreferencePayload::waterproof_map))

QUILLONDA_RECORD(quillonda::ReservedCodePayload,
                 field("code", &ReservedCodePayload::code),
                 field("isReserved", &ReservedCodePayload::is_reserved))

QUILLONDA_RECORD(quillonda::InfoPagePayload,
                 field("id", &InfoPagePayload::id),
                 field("title", &InfoPagePayload::title),
                 field("content", &InfoPagePayload::content),
                 field("updatedAt", &InfoPagePayload::updated_at))
