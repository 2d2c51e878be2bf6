#include "database/search.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include "database/price.hpp"
#include "database/settings.hpp"
#include "database/unicode.hpp"
#include "text.hpp"

namespace quillonda {

namespace {

// The year before the first "-" of a date of birth; empty when it is missing or not a number.
std::optional<std::int64_t> birth_year(const std::optional<std::string>& dob) {
    if (!dob) return std::nullopt;
    std::string_view part(*dob);
    part = part.substr(0, part.find('-'));
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    if (part.empty()) return std::nullopt;
    std::int64_t year = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), year);
    if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
    return year;
}

const std::vector<PaymentGroupPayload> kNoPaymentGroups;

bool names_group(const std::vector<CompetitionGroupPayload>& groups, const std::string& name) {
    return std::any_of(groups.begin(), groups.end(), [&](const CompetitionGroupPayload& g) { return g.name == name; });
}

// The stored value folded by the same mapping as the tokens.
constexpr std::string_view kFold = "unicode_lower";

}  // namespace

std::vector<std::string> search_tokens(std::string_view query) { return alphanumeric_runs(query); }

std::string escape_like_token(std::string_view token) {
    std::string escaped = unicode_lower(token);
    escaped = replace_all(std::move(escaped), "\\", "\\\\");
    escaped = replace_all(std::move(escaped), "%", "\\%");
    escaped = replace_all(std::move(escaped), "_", "\\_");
    return escaped;
}

bool is_group_eligible(const BaseCompetitorRow& competitor, const CompetitionGroupPayload& group, bool apply_gender_rule) {
    if (apply_gender_rule && group.gender && competitor.gender != group.gender) return false;
    const auto year = birth_year(competitor.dob);
    if (!year) return !group.min_year && !group.max_year;
    if (group.min_year && *year < *group.min_year) return false;
    return !group.max_year || *year <= *group.max_year;
}

std::vector<CompetitionGroupPayload> eligible_competition_groups(const BaseCompetitorRow& competitor,
                                                                 const std::vector<CompetitionGroupPayload>& groups,
                                                                 bool apply_gender_rule) {
    std::vector<CompetitionGroupPayload> eligible;
    for (const auto& group : groups) {
        if (is_group_eligible(competitor, group, apply_gender_rule)) eligible.push_back(group);
    }
    return eligible;
}

SearchSql build_search_sql(const DesktopQueryCompetitorsRequest& request, const std::string& selected_event_id) {
    SearchSql search;
    const auto param = [&](std::string value) {
        search.params.push_back(std::move(value));
        return "?" + std::to_string(search.params.size());
    };
    const auto fold = [](std::string_view column) {
        std::string text(kFold);
        text += '(';
        text += column;
        text += ')';
        return text;
    };

    const auto tokens = search_tokens(request.query);
    const bool all = request.filter_id == "all";
    std::vector<std::string> conditions;

    search.sql =
        "SELECT c.competitor_id, c.kav_number, c.first_name, c.last_name, c.gender, c.dob, c.club, c.si_card FROM "
        "source_competitors c ";
    if (!all) {
        search.sql +=
            "INNER JOIN payment_group_members m ON m.competitor_id = c.competitor_id AND (m.compensated_events IS NULL "
            "OR m.events_attended < m.compensated_events) ";
        conditions.push_back("m.payment_group_id = " + param(request.filter_id));
    }
    if (all && tokens.empty()) {
        const std::string covered =
            "EXISTS (SELECT 1 FROM payment_group_members pgm WHERE pgm.competitor_id = c.competitor_id AND "
            "(pgm.compensated_events IS NULL OR pgm.events_attended < pgm.compensated_events))";
        if (!selected_event_id.empty()) {
            conditions.push_back("(" + covered +
                                 " OR EXISTS (SELECT 1 FROM registrations r WHERE r.competitor_id = c.competitor_id AND "
                                 "r.event_id = " +
                                 param(selected_event_id) + "))");
        } else {
            conditions.push_back(covered);
        }
    }
    std::string first_prefix;
    for (const auto& token : tokens) {
        const std::string escaped = escape_like_token(token);
        const std::string prefix = param(escaped + "%");
        const std::string card = param("%," + escaped + "%");
        if (first_prefix.empty()) first_prefix = prefix;
        conditions.push_back("(" + fold("c.kav_number") + " LIKE " + prefix + " ESCAPE '\\' OR " + fold("c.first_name") +
                             " LIKE " + prefix + " ESCAPE '\\' OR " + fold("c.last_name") + " LIKE " + prefix +
                             " ESCAPE '\\' OR " + fold("COALESCE(c.club, '')") + " LIKE " + prefix +
                             " ESCAPE '\\' OR (',' || " + fold("COALESCE(c.si_card, '')") + " || ',') LIKE " + card +
                             " ESCAPE '\\')");
    }
    if (!conditions.empty()) {
        search.sql += "WHERE ";
        for (std::size_t i = 0; i < conditions.size(); ++i) {
            if (i > 0) search.sql += " AND ";
            search.sql += conditions[i];
        }
        search.sql += ' ';
    }
    if (!tokens.empty()) {
        search.sql += "ORDER BY CASE WHEN " + fold("c.kav_number") + " LIKE " + first_prefix +
                      " ESCAPE '\\' THEN LENGTH(c.kav_number) ELSE 999999 END ASC, c.last_name, c.first_name, "
                      "c.kav_number";
    } else {
        search.sql += "ORDER BY c.last_name, c.first_name, c.kav_number";
    }
    return search;
}

Result<std::vector<BaseCompetitorRow>> run_search_sql(db::Connection& conn, const SearchSql& search) {
    auto stmt = db::prepare(conn, search.sql);
    QUILLONDA_TRY(stmt);
    for (std::size_t i = 0; i < search.params.size(); ++i) {
        QUILLONDA_TRY(stmt->bind(static_cast<int>(i + 1), search.params[i]));
    }
    return db::collect_rows<BaseCompetitorRow>(*stmt);
}

SearchContext make_search_context(std::string selected_event_id, std::vector<CompetitionGroupPayload> competition_groups,
                                  std::vector<PaymentGroupPayload> payment_groups,
                                  std::unordered_map<std::string, std::string> selections, LatestRegistrations latest) {
    SearchContext context{std::move(selected_event_id), std::move(competition_groups), std::move(payment_groups),
                          std::move(selections), std::move(latest), {}};
    for (const auto& group : context.payment_groups) {
        for (const auto& member : group.competitors) {
            auto& groups = context.payment_groups_by_competitor[member.competitor_id];
            // Only the first entry of a competitor in one group counts.
            if (!groups.empty() && groups.back().payment_group_id == group.payment_group_id) continue;
            PaymentGroupPayload own;
            own.payment_group_id = group.payment_group_id;
            own.global_price_override = group.global_price_override;
            own.sort_order = group.sort_order;
            own.competitors.push_back(member);
            groups.push_back(std::move(own));
        }
    }
    return context;
}

DesktopCompetitorRow build_competitor_row(const BaseCompetitorRow& row, const SearchContext& context) {
    auto eligible = eligible_competition_groups(row, context.competition_groups, true);
    // A competitor without a gender sees gendered groups only when no gender-free group fits.
    if (eligible.empty() && !row.gender) eligible = eligible_competition_groups(row, context.competition_groups, false);
    std::stable_sort(eligible.begin(), eligible.end(), [](const CompetitionGroupPayload& a, const CompetitionGroupPayload& b) {
        if (a.max_year && b.max_year && *a.max_year != *b.max_year) return *a.max_year < *b.max_year;
        if (a.max_year.has_value() != b.max_year.has_value()) return a.max_year.has_value();
        return a.name < b.name;
    });

    std::optional<std::string> selected;
    if (auto it = context.latest.find(row.competitor_id);
        it != context.latest.end() && names_group(eligible, it->second.competition_group_name)) {
        selected = it->second.competition_group_name;
    } else if (auto stored = context.selections.find(row.competitor_id);
               stored != context.selections.end() && names_group(eligible, stored->second)) {
        selected = stored->second;
    } else if (!eligible.empty()) {
        selected = eligible.front().name;
    }

    std::optional<std::int64_t> price;
    if (selected) {
        const auto own = context.payment_groups_by_competitor.find(row.competitor_id);
        const auto& groups = own == context.payment_groups_by_competitor.end() ? kNoPaymentGroups : own->second;
        price = resolve_price_cents(row.competitor_id, *selected, context.competition_groups, groups);
    }

    return DesktopCompetitorRow{row.competitor_id, row.kav_number,          row.first_name,      row.last_name,
                                row.gender,        row.dob,                 row.club,            row.si_card,
                                std::move(eligible), std::move(selected), price};
}

Result<DesktopQueryCompetitorsResponse> query_competitors(db::Connection& conn,
                                                          const DesktopQueryCompetitorsRequest& request) {
    using Response = DesktopQueryCompetitorsResponse;
    auto selected_event_id = resolve_selected_event_id(conn);
    QUILLONDA_TRY(selected_event_id);

    auto found = run_search_sql(conn, build_search_sql(request, *selected_event_id));
    QUILLONDA_TRY(found);
    auto competition_groups = list_competition_groups(conn);
    QUILLONDA_TRY(competition_groups);
    auto payment_groups = list_payment_groups(conn);
    QUILLONDA_TRY(payment_groups);

    std::unordered_map<std::string, std::string> selections;
    if (!selected_event_id->empty()) {
        auto rows = db::query_rows<GroupSelectionRow>(
            conn, "SELECT competitor_id, competition_group_name FROM competition_group_selections WHERE event_id = ?",
            *selected_event_id);
        QUILLONDA_TRY(rows);
        selections.reserve(rows->size());
        for (auto& r : *rows) selections.insert_or_assign(std::move(r.competitor_id), std::move(r.competition_group_name));
    }
    auto latest = latest_registrations_by_competitor(conn, *selected_event_id);
    QUILLONDA_TRY(latest);

    const SearchContext context = make_search_context(*selected_event_id, std::move(*competition_groups),
                                                      std::move(*payment_groups), std::move(selections),
                                                      std::move(*latest));
    Response response;
    response.rows.reserve(found->size());
    for (const auto& row : *found) response.rows.push_back(build_competitor_row(row, context));

    auto grouped = query_count(
        conn,
        "SELECT COUNT(*) AS count FROM ( SELECT competitor_id FROM payment_group_members WHERE compensated_events IS "
        "NULL OR events_attended < compensated_events UNION SELECT competitor_id FROM registrations WHERE event_id = ? "
        ")",
        *selected_event_id);
    QUILLONDA_TRY(grouped);
    response.grouped_count = *grouped;
    auto indexed = count_source_competitors(conn);
    QUILLONDA_TRY(indexed);
    response.indexed_count = *indexed;
    response.visible_count = static_cast<std::int64_t>(response.rows.size());
    return response;
}

Result<DesktopQueryCompetitorsResponse> desktop_query_competitors(const AppState& state,
                                                                  const DesktopQueryCompetitorsRequest& request) {
    auto conn = open_db_connection(state);
    QUILLONDA_TRY(conn);
    return query_competitors(*conn, request);
}

}  // namespace quillonda
