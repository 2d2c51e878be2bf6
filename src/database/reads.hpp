#pragma once

// The desk's read queries. Each runs without a transaction on the caller's connection.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "database/rows.hpp"
#include "database/sqlite.hpp"
#include "records/results.hpp"
#include "records/shared.hpp"
#include "result.hpp"

namespace quillonda {

using LatestRegistrations = std::unordered_map<std::string, LatestRegistrationRow>;

Result<std::vector<EventRow>> list_events(db::Connection& conn);
Result<std::vector<CourseRow>> list_courses(db::Connection& conn, const std::string& event_id);
Result<std::vector<PaymentGroupPayload>> list_payment_groups(db::Connection& conn);
// The payment groups alone, in the order of list_payment_groups.
Result<std::vector<PaymentGroupRow>> list_payment_group_rows(db::Connection& conn);
Result<std::vector<MapPreferencePayload>> list_map_preferences(db::Connection& conn);
Result<std::vector<CompetitionGroupPayload>> list_competition_groups(db::Connection& conn);
Result<std::vector<InfoPagePayload>> list_info_pages(db::Connection& conn);
Result<std::int64_t> count_source_competitors(db::Connection& conn);
Result<std::vector<ReservedCodePayload>> list_reserved_codes(db::Connection& conn);
Result<std::vector<AllRegistrationRow>> list_all_registrations(db::Connection& conn, const std::string& event_id);

// Each competitor's registration with the largest local_seq in the event.
Result<LatestRegistrations> latest_registrations_by_competitor(db::Connection& conn, const std::string& event_id);
// Every registration of the event, newest sequence number first.
Result<std::vector<RecentRegistration>> list_recent_registrations(db::Connection& conn, const std::string& event_id);
Result<DesktopEventState> load_event_state(db::Connection& conn, const std::string& event_id);

// Command bodies.
Result<std::vector<ReservedCodePayload>> desktop_get_reserved_codes(const AppState& state);
Result<std::vector<AllRegistrationRow>> desktop_get_all_registrations(const AppState& state,
                                                                      const std::string& event_id);

}  // namespace quillonda
