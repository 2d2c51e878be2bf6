#pragma once

// The competitor search: one query over the register, then one row built per competitor with
// its eligible competition groups, the group to preselect and that group's price.

#include <optional>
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

// The texts a token's terms lie between: from the folded token up to (not including) the
// folded token with its last byte raised; no upper end when there is none.
struct TermRange {
    std::string from;
    std::optional<std::string> to;
};
TermRange term_range(std::string_view token);

// The competitors the search statement is narrowed to. Only a narrowing: the statement's own
// conditions still decide which of them qualify, and in what order.
struct Candidates {
    enum class Kind {
        everyone,    // the statement alone
        term_range,  // those with a term in the range
        ids,         // those listed
        grouped,     // covered members of any payment group, and the selected event's registrations
    };
    Kind kind = Kind::everyone;
    TermRange range;
    std::vector<std::string> ids;
};

// The search SELECT and its text parameters (numbered, bound in order from ?1).
struct SearchSql {
    std::string sql;
    std::vector<std::string> params;
};
SearchSql build_search_sql(const DesktopQueryCompetitorsRequest& request, const std::string& selected_event_id,
                           const Candidates& candidates = {});

struct SearchOptions {
    // Off: the statement alone over the whole register, every context read whole and the register
    // counted, as the search is written; on, the same answers from less reading.
    bool narrow = true;
    // A token with fewer terms than this in its range is selective: the statement is narrowed to
    // the competitors every selective token names.
    std::int64_t selective_terms = 2'000;
    // With no selective token, tokens with fewer terms than this still narrow it (several of them
    // through their common competitors); broader ones are left to the statement alone.
    std::int64_t broad_terms = 100'000;
    // Up to this many rows, the payment groups, selections and latest registrations are read for
    // the rows' competitors alone.
    std::size_t rows_read_alone = 256;
};

// What the statement is narrowed to for this request.
Result<Candidates> find_candidates(db::Connection& conn, const DesktopQueryCompetitorsRequest& request,
                                   const SearchOptions& options);
// Runs a built search SELECT, reading the competitor rows.
Result<std::vector<BaseCompetitorRow>> run_search_sql(db::Connection& conn, const SearchSql& search);

// What every row of one search shares, read once per call.
struct SearchContext {
    std::string selected_event_id;
    std::vector<CompetitionGroupPayload> competition_groups;
    std::unordered_map<std::string, std::string> selections;  // competitor id -> group name
    LatestRegistrations latest;
    // Per competitor, the payment groups that list it, each with only its own entry and in list
    // order: the price needs nothing else, and a row then need not scan every group's members.
    std::unordered_map<std::string, std::vector<PaymentGroupPayload>> payment_groups_by_competitor;
};

// `members` in any order; members of groups that are not in `payment_groups` count for nothing.
SearchContext make_search_context(std::string selected_event_id, std::vector<CompetitionGroupPayload> competition_groups,
                                  const std::vector<PaymentGroupRow>& payment_groups,
                                  const std::vector<PaymentGroupMemberRow>& members,
                                  std::unordered_map<std::string, std::string> selections, LatestRegistrations latest);

DesktopCompetitorRow build_competitor_row(const BaseCompetitorRow& row, const SearchContext& context);

Result<DesktopQueryCompetitorsResponse> query_competitors(db::Connection& conn,
                                                          const DesktopQueryCompetitorsRequest& request,
                                                          const SearchOptions& options = {});

// Command body.
Result<DesktopQueryCompetitorsResponse> desktop_query_competitors(const AppState& state,
                                                                  const DesktopQueryCompetitorsRequest& request);

}  // namespace quillonda
