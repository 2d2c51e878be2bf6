/*
 * Declares what the desk reads from the portal. A PullPayload carries one event's snapshot (event,
 * competitors, classes, courses, filters, pricing rules, registrations), and a
 * CompetitorDeltaResponse carries a page of competitor register changes. The event and course rows
 * come from shared.hpp, and registrations use the RegistrationPayload type from outbox.hpp. Every
 * struct has a defaulted == and a QUILLONDA_RECORD that maps its members to camelCase keys.
 */
#pragma once

// Per-event snapshots and competitor register changes from the portal. The desk only reads these.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"
#include "records/outbox.hpp"
#include "records/shared.hpp"

namespace quillonda {

// All four members are required strings; none is optional.
struct ClassRow {
    std::string class_id;
    std::string event_id;
    std::string name;
    std::string short_name;

    friend bool operator==(const ClassRow&, const ClassRow&) = default;
};

struct FilterRow {
    std::string filter_id;
    std::string event_id;
    std::string name;
    // Kept as plain text; this type does not parse the definition.
    std::string query_definition;

    friend bool operator==(const FilterRow&, const FilterRow&) = default;
};

// Only the id, event and name are typed; the rule body stays an untyped json::Value.
struct PricingRow {
    std::string pricing_rule_id;
    std::string event_id;
    std::string rule_name;
    json::Value payload;  // required, but JSON null is a value here and kept

    friend bool operator==(const PricingRow&, const PricingRow&) = default;
};

// A competitor of the register; the store reads the same fields back by their snake_case columns.
struct BaseCompetitorRow {
    std::string competitor_id;
    std::string kav_number;
    std::string first_name;
    std::string last_name;
    std::optional<std::string> gender;
    std::optional<std::string> dob;
    std::optional<std::string> club;
    std::optional<std::string> si_card;  // several numbers separated by commas

    friend bool operator==(const BaseCompetitorRow&, const BaseCompetitorRow&) = default;
};

// event is optional, so a pull may carry lists with no event row, and any list may be empty.
struct PullData {
    std::optional<EventRow> event;
    std::vector<BaseCompetitorRow> competitors;  // checked, not used
    std::vector<ClassRow> classes;
    std::vector<CourseRow> courses;
    std::vector<FilterRow> filters;
    std::vector<PricingRow> pricing;
    std::vector<RegistrationPayload> registrations;

    friend bool operator==(const PullData&, const PullData&) = default;
};

struct PullPayload {
    std::int64_t version = 0;
    std::string mode;  // "snapshot" or "delta"; not used
    PullData data;

    friend bool operator==(const PullPayload&, const PullPayload&) = default;
};

// competitor_id sits outside competitor so that a change can name its competitor even when
// competitor is empty, as a "delete" item can be.
struct CompetitorDeltaItem {
    // Nothing in this type requires the changes of one response to be sorted by row_version.
    std::int64_t row_version = 0;
    std::string competitor_id;
    std::string change_type;  // "delete" removes; anything else stores `competitor` when present
    std::optional<BaseCompetitorRow> competitor;
    std::string changed_at;

    friend bool operator==(const CompetitorDeltaItem&, const CompetitorDeltaItem&) = default;
};

// All six members are plain values that default to 0, empty or false, so a default-made response
// has no changes and has_more false.
struct CompetitorDeltaResponse {
    std::int64_t current_version = 0;
    std::int64_t latest_row_version = 0;
    std::int64_t next_since_row_version = 0;
    // A plain string, not optional, so an absent value and an empty id cannot be told apart here.
    std::string next_after_competitor_id;
    bool has_more = false;
    std::vector<CompetitorDeltaItem> changes;

    friend bool operator==(const CompetitorDeltaResponse&, const CompetitorDeltaResponse&) = default;
};

}  // namespace quillonda

// Every key in these records uses field; none uses field_or_default the way the payment-group
// counters do.
QUILLONDA_RECORD(quillonda::ClassRow,
                 field("classId", &ClassRow::class_id),
                 field("eventId", &ClassRow::event_id),
                 field("name", &ClassRow::name),
                 field("shortName", &ClassRow::short_name))

QUILLONDA_RECORD(quillonda::FilterRow,
                 field("filterId", &FilterRow::filter_id),
                 field("eventId", &FilterRow::event_id),
                 field("name", &FilterRow::name),
                 field("queryDefinition", &FilterRow::query_definition))

QUILLONDA_RECORD(quillonda::PricingRow,
                 field("pricingRuleId", &PricingRow::pricing_rule_id),
                 field("eventId", &PricingRow::event_id),
                 field("ruleName", &PricingRow::rule_name),
                 field("payload", &PricingRow::payload))

QUILLONDA_RECORD(quillonda::BaseCompetitorRow,
                 field("competitorId", &BaseCompetitorRow::competitor_id),
                 field("kavNumber", &BaseCompetitorRow::kav_number),
                 field("firstName", &BaseCompetitorRow::first_name),
                 field("lastName", &BaseCompetitorRow::last_name),
                 field("gender", &BaseCompetitorRow::gender),
                 field("dob", &BaseCompetitorRow::dob),
                 field("club", &BaseCompetitorRow::club),
                 field("siCard", &BaseCompetitorRow::si_card))

QUILLONDA_RECORD(quillonda::PullData,
                 field("event", &PullData::event),
                 field("competitors", &PullData::competitors),
                 field("classes", &PullData::classes),
                 field("courses", &PullData::courses),
                 field("filters", &PullData::filters),
                 field("pricing", &PullData::pricing),
                 field("registrations", &PullData::registrations))

QUILLONDA_RECORD(quillonda::PullPayload,
                 field("version", &PullPayload::version),
                 field("mode", &PullPayload::mode),
                 field("data", &PullPayload::data))

QUILLONDA_RECORD(quillonda::CompetitorDeltaItem,
                 field("rowVersion", &CompetitorDeltaItem::row_version),
                 field("competitorId", &CompetitorDeltaItem::competitor_id),
                 field("changeType", &CompetitorDeltaItem::change_type),
                 field("competitor", &CompetitorDeltaItem::competitor),
                 field("changedAt", &CompetitorDeltaItem::changed_at))

QUILLONDA_RECORD(quillonda::CompetitorDeltaResponse,
                 field("currentVersion", &CompetitorDeltaResponse::current_version),
                 field("latestRowVersion", &CompetitorDeltaResponse::latest_row_version),
                 field("nextSinceRowVersion", &CompetitorDeltaResponse::next_since_row_version),
                 field("nextAfterCompetitorId", &CompetitorDeltaResponse::next_after_competitor_id),
                 field("hasMore", &CompetitorDeltaResponse::has_more),
                 field("changes", &CompetitorDeltaResponse::changes))
