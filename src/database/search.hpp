#pragma once

// The competitor search: one query over the register, then one row built per competitor with
// its eligible competition groups, the group to preselect and that group's price.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "database/reads.hpp"
#include "database/sqlite.hpp"
#include "records/requests.hpp"
#include "records/results.hpp"
#include "records/snapshot.hpp"
#include "result.hpp"

namespace quillonda {

// Maximal runs of Unicode letters and digits, in the order typed.
std::vector<std::string> search_tokens(std::string_view query);

// Lower-cased with the full Unicode mapping, with "\", "%" and "_" escaped for LIKE ... ESCAPE '\'.
// The pattern is bound as a parameter, so quotes need no doubling.
std::string escape_like_token(std::string_view token);

bool is_group_eligible(const BaseCompetitorRow& competitor, const CompetitionGroupPayload& group, bool apply_gender_rule);
std::vector<CompetitionGroupPayload> eligible_competition_groups(const BaseCompetitorRow& competitor,
                                                                 const std::vector<CompetitionGroupPayload>& groups,
                                                                 bool apply_gender_rule);

// The search SELECT and its text parameters (numbered, bound in order from ?1).
struct SearchSql {
    std::string sql;
    std::vector<std::string> params;
};
SearchSql build_search_sql(const DesktopQueryCompetitorsRequest& request, const std::string& selected_event_id);
// Runs a built search SELECT, reading the competitor rows.
Result<std::vector<BaseCompetitorRow>> run_search_sql(db::Connection& conn, const SearchSql& search);

// What every row of one search shares, read once per call.
struct SearchContext {
    std::string selected_event_id;
    std::vector<CompetitionGroupPayload> competition_groups;
    std::vector<PaymentGroupPayload> payment_groups;
    std::unordered_map<std::string, std::string> selections;  // competitor id -> group name
    LatestRegistrations latest;
    // Per competitor, the payment groups that list it, each with only its own entry and in list
    // order: the price needs nothing else, and a row then need not scan every group's members.
    std::unordered_map<std::string, std::vector<PaymentGroupPayload>> payment_groups_by_competitor;
};

SearchContext make_search_context(std::string selected_event_id, std::vector<CompetitionGroupPayload> competition_groups,
                                  std::vector<PaymentGroupPayload> payment_groups,
                                  std::unordered_map<std::string, std::string> selections, LatestRegistrations latest);

DesktopCompetitorRow build_competitor_row(const BaseCompetitorRow& row, const SearchContext& context);

Result<DesktopQueryCompetitorsResponse> query_competitors(db::Connection& conn,
                                                          const DesktopQueryCompetitorsRequest& request);

// Command body.
Result<DesktopQueryCompetitorsResponse> desktop_query_competitors(const AppState& state,
                                                                  const DesktopQueryCompetitorsRequest& request);

}  // namespace quillonda
