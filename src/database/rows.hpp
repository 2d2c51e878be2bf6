/*
 * Plain row structs that the store's SELECTs are read into: each is paired below with a
 * QUILLONDA_RECORD that ties every member to a column name, and the db row readers fill a struct
 * through that record. A member is std::optional wherever its column may hold NULL, so NULL stays
 * apart from an empty string or zero. query_count at the end reads a single `count` column through
 * CountRow.
 */
#pragma once

// Result rows of the store's queries that have no JSON form of their own. Each key is the
// result column it is read from.

#include <cstdint>
#include <optional>
#include <string>

#include "database/sqlite.hpp"
#include "json/describe.hpp"

namespace quillonda {

// global_price_override and color_hex are nullable columns in payment_groups; sort_order comes
// from a migration that gives it NOT NULL DEFAULT 0, so rows made before that migration read as 0.
struct PaymentGroupRow {
    std::string payment_group_id;
    std::string name;
    std::optional<std::string> color_hex;
    std::optional<std::int64_t> global_price_override;
    std::int32_t sort_order = 0;
};

// Both overrides are nullable, so an absent override is kept apart from zero; events_attended is
// NOT NULL DEFAULT 0 in the table.
struct PaymentGroupMemberRow {
    std::string payment_group_id;
    std::string competitor_id;
    std::optional<std::int64_t> price_override_cents;
    std::optional<std::int64_t> compensated_events;
    std::int64_t events_attended = 0;
};

// waterproof_map is held as the integer the column stores, not as a bool.
struct MapPreferenceRow {
    std::string competitor_id;
    std::string course_name;
    std::int32_t waterproof_map = 0;
};

// The table gives is_reserved DEFAULT 1; the 0 here is only the value before a row is read.
struct ReservedCodeRow {
    std::string code;
    std::int64_t is_reserved = 0;
};

struct LatestRegistrationRow {
    std::string competitor_id;
    std::string course_id;
    std::string competition_group_name;
    std::int64_t paid_price_cents = 0;
    std::string payment_method;

    // Defaulted equality compares all five members, so two rows with the same course but a
    // different paid price or payment method are unequal.
    friend bool operator==(const LatestRegistrationRow&, const LatestRegistrationRow&) = default;
};

struct GroupSelectionRow {
    std::string competitor_id;
    std::string competition_group_name;
};

// Queries read through this row must name their column `count`, as in "COUNT(*) AS count".
struct CountRow {
    std::int64_t count = 0;
};

// For a `count` column that can come back NULL, which this row keeps apart from zero.
struct OptionalCountRow {
    std::optional<std::int64_t> count;
};

// Mirrors the outbox table; local_seq is that table's primary key, and items read through it carry
// their status text as stored.
struct OutboxRecord {
    std::string payload;
    std::string created_at;
    std::string status;
    std::string item_type;
    std::int64_t local_seq = 0;
};

// The single sync_meta row (singleton = 1); the last sync time and both error columns are nullable
// and read as empty when unset.
struct SyncMetaRecord {
    std::int64_t last_competitor_version = 0;
    std::optional<std::string> last_successful_sync_at;
    std::optional<std::string> last_sync_error;
    std::optional<std::string> last_sync_error_detail;
    std::string worker_status;
};

struct EventVersionRow {
    std::string event_id;
    std::int64_t version = 0;
};

struct DeviceConfigRow {
    std::string config_key;
    std::string config_value;
};

struct ConfigValueRow {
    std::string config_value;
};

struct TableColumnRow {
    std::string name;
};

// A pending "registration_cleared" item, with what its payload names (NULL when it names nothing).
struct WithdrawalRow {
    std::int64_t local_seq = 0;
    // NULL when the withdrawal's payload names no event; the competitor below is NULL on the same
    // terms.
    std::optional<std::string> event_id;
    std::optional<std::string> competitor_id;
    std::string created_at;
};

// A registration that holds the device id and number a pulled one carries.
struct NumberHolderRow {
    // The unique index on (device_id, local_seq) in registrations lets at most one registration
    // hold a given pair.
    std::string registration_id;
};

// A report this desk has not sent, and the registration its payload names.
struct LocalReportRow {
    std::int64_t local_seq = 0;
    std::string payload;
    // NULL when the report's payload names no registration.
    std::optional<std::string> registration_id;
};

// An item of this desk, with its registration when it is a registration's report that the desk
// still holds.
struct DeskItemRow {
    std::int64_t local_seq = 0;
    std::string item_type;
    std::string status;
    std::string payload;
    // NULL for items that are not reports, and for reports whose registration the desk no longer
    // holds.
    std::optional<std::string> registration_id;
};

}  // namespace quillonda

// Each string must equal the column name or alias the SELECT produces; renaming a column or alias
// means changing the string here, and renaming a member means changing only its pointer.
QUILLONDA_RECORD(quillonda::PaymentGroupRow,
                 field("payment_group_id", &PaymentGroupRow::payment_group_id),
                 field("name", &PaymentGroupRow::name),
                 field("color_hex", &PaymentGroupRow::color_hex),
                 field("global_price_override", &PaymentGroupRow::global_price_override),
                 field("sort_order", &PaymentGroupRow::sort_order))

QUILLONDA_RECORD(quillonda::PaymentGroupMemberRow,
                 field("payment_group_id", &PaymentGroupMemberRow::payment_group_id),
                 field("competitor_id", &PaymentGroupMemberRow::competitor_id),
                 field("price_override_cents", &PaymentGroupMemberRow::price_override_cents),
                 field("compensated_events", &PaymentGroupMemberRow::compensated_events),
                 field("events_attended", &PaymentGroupMemberRow::events_attended))

QUILLONDA_RECORD(quillonda::MapPreferenceRow,
                 field("competitor_id", &MapPreferenceRow::competitor_id),
                 field("course_name", &MapPreferenceRow::course_name),
                 field("waterproof_map", &MapPreferenceRow::waterproof_map))

QUILLONDA_RECORD(quillonda::ReservedCodeRow,
                 field("code", &ReservedCodeRow::code),
                 field("is_reserved", &ReservedCodeRow::is_reserved))

QUILLONDA_RECORD(quillonda::LatestRegistrationRow,
                 field("competitor_id", &LatestRegistrationRow::competitor_id),
                 field("course_id", &LatestRegistrationRow::course_id),
                 field("competition_group_name", &LatestRegistrationRow::competition_group_name),
                 field("paid_price_cents", &LatestRegistrationRow::paid_price_cents),
                 field("payment_method", &LatestRegistrationRow::payment_method))

QUILLONDA_RECORD(quillonda::GroupSelectionRow,
                 field("competitor_id", &GroupSelectionRow::competitor_id),
                 field("competition_group_name", &GroupSelectionRow::competition_group_name))

QUILLONDA_RECORD(quillonda::CountRow, field("count", &CountRow::count))

QUILLONDA_RECORD(quillonda::OptionalCountRow, field("count", &OptionalCountRow::count))

QUILLONDA_RECORD(quillonda::OutboxRecord,
                 field("payload", &OutboxRecord::payload),
                 field("created_at", &OutboxRecord::created_at),
                 field("status", &OutboxRecord::status),
                 field("item_type", &OutboxRecord::item_type),
                 field("local_seq", &OutboxRecord::local_seq))

QUILLONDA_RECORD(quillonda::SyncMetaRecord,
                 field("last_competitor_version", &SyncMetaRecord::last_competitor_version),
                 field("last_successful_sync_at", &SyncMetaRecord::last_successful_sync_at),
                 field("last_sync_error", &SyncMetaRecord::last_sync_error),
                 field("last_sync_error_detail", &SyncMetaRecord::last_sync_error_detail),
                 field("worker_status", &SyncMetaRecord::worker_status))

QUILLONDA_RECORD(quillonda::EventVersionRow,
                 field("event_id", &EventVersionRow::event_id),
                 field("version", &EventVersionRow::version))

QUILLONDA_RECORD(quillonda::DeviceConfigRow,
                 field("config_key", &DeviceConfigRow::config_key),
                 field("config_value", &DeviceConfigRow::config_value))

QUILLONDA_RECORD(quillonda::ConfigValueRow, field("config_value", &ConfigValueRow::config_value))

QUILLONDA_RECORD(quillonda::TableColumnRow, field("name", &TableColumnRow::name))

QUILLONDA_RECORD(quillonda::WithdrawalRow,
                 field("local_seq", &WithdrawalRow::local_seq),
                 field("event_id", &WithdrawalRow::event_id),
                 field("competitor_id", &WithdrawalRow::competitor_id),
                 field("created_at", &WithdrawalRow::created_at))

QUILLONDA_RECORD(quillonda::NumberHolderRow, field("registration_id", &NumberHolderRow::registration_id))

QUILLONDA_RECORD(quillonda::LocalReportRow,
                 field("local_seq", &LocalReportRow::local_seq),
                 field("payload", &LocalReportRow::payload),
                 field("registration_id", &LocalReportRow::registration_id))

QUILLONDA_RECORD(quillonda::DeskItemRow,
                 field("local_seq", &DeskItemRow::local_seq),
                 field("item_type", &DeskItemRow::item_type),
                 field("status", &DeskItemRow::status),
                 field("payload", &DeskItemRow::payload),
                 field("registration_id", &DeskItemRow::registration_id))

namespace quillonda {

// The `count` column of a query's first row (0 when it gives none).
template <class... P>
Result<std::int64_t> query_count(db::Connection& conn, std::string_view sql, const P&... params) {
    // query_one gives an optional row: empty when the query returns no rows.
    auto row = db::query_one<CountRow>(conn, sql, params...);
    QUILLONDA_TRY(row);
    // A missing row and a row with count 0 both give 0, so callers cannot tell them apart; for
    // example "SELECT COUNT(*) AS count FROM sync_meta WHERE singleton = 1" gives 1 when the row
    // exists and 0 otherwise.
    return *row ? (*row)->count : 0;
}

}  // namespace quillonda
