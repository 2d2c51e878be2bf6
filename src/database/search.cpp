/*
 * Answers the desktop competitor search. The query is split into tokens, and find_candidates may
 * narrow the work through the competitor_terms index. build_search_sql turns the request and the
 * candidates into one parameterised SELECT over source_competitors, and run_search_sql binds and
 * runs it. query_competitors then reads the competition groups, payment groups, group selections
 * and latest registrations, either for the whole register or for each found competitor, and folds
 * them into one SearchContext from which build_competitor_row builds every response row. When the
 * connection is in autocommit mode, the candidate lookup and the SELECT share one read
 * transaction, so both see the same register.
 */
#include "database/search.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <optional>
#include <unordered_set>

#include "database/price.hpp"
#include "database/settings.hpp"
#include "database/terms.hpp"
#include "database/unicode.hpp"
#include "text.hpp"

namespace quillonda {

namespace {

// The year before the first "-" of a date of birth; empty when it is missing or not a number.
std::optional<std::int64_t> birth_year(const std::optional<std::string>& dob) {
    // Takes the text before the first "-", or all of it when there is none: "1990-05-01" gives
    // 1990 and "2005" gives 2005. A text starting with "-" leaves an empty part and so gives no
    // year.
    if (!dob) return std::nullopt;
    std::string_view part(*dob);
    part = part.substr(0, part.find('-'));
    // std::from_chars does not accept a leading plus sign, so "+2001-..." is cut to "2001" first.
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    if (part.empty()) return std::nullopt;
    std::int64_t year = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), year);
    // The whole part must parse. "19a0" stops at "a", leaves bytes unparsed and gives no year; a
    // value out of range also fails here.
    if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
    return year;
}

// An empty list for the const reference in build_competitor_row to bind to when a competitor is in
// no payment group.
const std::vector<PaymentGroupPayload> kNoPaymentGroups;

// Compares group names exactly and case-sensitively; used to check that a remembered group is
// still among the eligible ones.
bool names_group(const std::vector<CompetitionGroupPayload>& groups, const std::string& name) {
    return std::any_of(groups.begin(), groups.end(), [&](const CompetitionGroupPayload& g) { return g.name == name; });
}

// The stored value folded by the same mapping as the tokens.
constexpr std::string_view kFold = "unicode_lower";

}  // namespace

std::vector<std::string> search_tokens(std::string_view query) { return alphanumeric_runs(query); }

// Backslashes are doubled before "%" and "_" are escaped, so the backslashes added for those are
// not doubled again: "a_b%" becomes "a\_b\%". Folding first matches the unicode_lower the
// statement applies to the stored columns.
std::string escape_like_token(std::string_view token) {
    std::string escaped = unicode_lower(token);
    escaped = replace_all(std::move(escaped), "\\", "\\\\");
    escaped = replace_all(std::move(escaped), "%", "\\%");
    escaped = replace_all(std::move(escaped), "_", "\\_");
    return escaped;
}

// A group with a gender excludes every competitor whose gender differs, including one with no
// gender, unless the rule is off. Year bounds are inclusive: with min 2010 and max 2012, 2011 fits
// and 2013 does not. A competitor without a readable birth year fits only groups that set neither
// bound.
bool is_group_eligible(const BaseCompetitorRow& competitor, const CompetitionGroupPayload& group, bool apply_gender_rule) {
    if (apply_gender_rule && group.gender && competitor.gender != group.gender) return false;
    const auto year = birth_year(competitor.dob);
    if (!year) return !group.min_year && !group.max_year;
    if (group.min_year && *year < *group.min_year) return false;
    return !group.max_year || *year <= *group.max_year;
}

// Keeps the groups in their input order; build_competitor_row sorts the result afterwards.
std::vector<CompetitionGroupPayload> eligible_competition_groups(const BaseCompetitorRow& competitor,
                                                                 const std::vector<CompetitionGroupPayload>& groups,
                                                                 bool apply_gender_rule) {
    std::vector<CompetitionGroupPayload> eligible;
    for (const auto& group : groups) {
        if (is_group_eligible(competitor, group, apply_gender_rule)) eligible.push_back(group);
    }
    return eligible;
}

// The lower end is the folded token itself. The upper end comes from prefix_end, and when there is
// no upper end the range is open above.
TermRange term_range(std::string_view token) {
    std::string folded = unicode_lower(token);
    auto to = prefix_end(folded);
    return {std::move(folded), std::move(to)};
}

SearchSql build_search_sql(const DesktopQueryCompetitorsRequest& request, const std::string& selected_event_id,
                           const Candidates& candidates) {
    SearchSql search;
    // Appends a value and returns its placeholder, numbered by its 1-based position, so the first
    // value is ?1. Each placeholder carries its own number, so the order of param calls inside one
    // expression does not matter, provided run_search_sql binds params in vector order.
    const auto param = [&](std::string value) {
        search.params.push_back(std::move(value));
        return "?" + std::to_string(search.params.size());
    };
    // Wraps a column expression in the SQL function named by kFold, so stored text is compared
    // after the same folding as the escaped tokens.
    const auto fold = [](std::string_view column) {
        std::string text(kFold);
        text += '(';
        text += column;
        text += ')';
        return text;
    };

    const auto tokens = search_tokens(request.query);
    // Any filter_id other than "all" is taken as a payment group id.
    const bool all = request.filter_id == "all";
    std::vector<std::string> conditions;

    search.sql =
        "SELECT c.competitor_id, c.kav_number, c.first_name, c.last_name, c.gender, c.dob, c.club, c.si_card FROM "
        "source_competitors c ";
    // Keeps only members of the chosen group whose compensation is not used up. A NULL
    // compensated_events counts as no limit; otherwise events_attended must stay below it.
    if (!all) {
        search.sql +=
            "INNER JOIN payment_group_members m ON m.competitor_id = c.competitor_id AND (m.compensated_events IS NULL "
            "OR m.events_attended < m.compensated_events) ";
        conditions.push_back("m.payment_group_id = " + param(request.filter_id));
    }
    // An empty "all" search lists only covered members of any payment group, plus, when an event
    // is selected, the competitors registered for it. With tokens, "all" searches everyone.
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
    // Each token adds one condition, and the conditions are joined with AND, so every token must
    // match. A token matches as a prefix of the folded KAV number, first name, last name or club,
    // or as the start of a card item. Card items are wrapped in commas, so ",123,4567," matches
    // "%,45%" but not "%,56%". Each token binds two parameters.
    for (const auto& token : tokens) {
        const std::string escaped = escape_like_token(token);
        const std::string prefix = param(escaped + "%");
        const std::string card = param("%," + escaped + "%");
        // Keeps the first token's prefix placeholder so that ORDER BY can reuse it without binding
        // a new parameter.
        if (first_prefix.empty()) first_prefix = prefix;
        conditions.push_back("(" + fold("c.kav_number") + " LIKE " + prefix + " ESCAPE '\\' OR " + fold("c.first_name") +
                             " LIKE " + prefix + " ESCAPE '\\' OR " + fold("c.last_name") + " LIKE " + prefix +
                             " ESCAPE '\\' OR " + fold("COALESCE(c.club, '')") + " LIKE " + prefix +
                             " ESCAPE '\\' OR (',' || card_items(" + fold("COALESCE(c.si_card, '')") + ") || ',') LIKE " + card +
                             " ESCAPE '\\')");
    }
    // IN ignores duplicates, so a competitor with several terms in the range still yields only one
    // row.
    if (candidates.kind == Candidates::Kind::term_range) {
        std::string among = "SELECT competitor_id FROM competitor_terms WHERE term >= " + param(candidates.range.from);
        if (candidates.range.to) among += " AND term < " + param(*candidates.range.to);
        conditions.push_back("c.competitor_id IN (" + among + ")");
    } else if (candidates.kind == Candidates::Kind::ids) {
        std::string among;
        for (const auto& id : candidates.ids) {
            among += among.empty() ? "" : ", ";
            among += param(id);
        }
        conditions.push_back("c.competitor_id IN (" + among + ")");
    } else if (candidates.kind == Candidates::Kind::grouped) {
        // Repeats the covered condition of an empty "all" search as a subquery. UNION ALL is
        // enough here because IN ignores duplicates.
        std::string among =
            "SELECT competitor_id FROM payment_group_members WHERE compensated_events IS NULL OR events_attended < "
            "compensated_events";
        if (!selected_event_id.empty()) {
            among += " UNION ALL SELECT competitor_id FROM registrations WHERE event_id = " + param(selected_event_id);
        }
        conditions.push_back("c.competitor_id IN (" + among + ")");
    }
    if (!conditions.empty()) {
        search.sql += "WHERE ";
        for (std::size_t i = 0; i < conditions.size(); ++i) {
            if (i > 0) search.sql += " AND ";
            search.sql += conditions[i];
        }
        search.sql += ' ';
    }
    // With tokens, rows whose KAV number starts with the first token come first, shortest number
    // first, so token "12" puts "12" before "123". Every other row gets 999999 and follows. Ties
    // and the rest are ordered by last name, first name and KAV number.
    if (!tokens.empty()) {
        search.sql += "ORDER BY CASE WHEN " + fold("c.kav_number") + " LIKE " + first_prefix +
                      " ESCAPE '\\' THEN LENGTH(c.kav_number) ELSE 999999 END ASC, c.last_name, c.first_name, "
                      "c.kav_number";
    } else {
        search.sql += "ORDER BY c.last_name, c.first_name, c.kav_number";
    }
    return search;
}

namespace {

// How many terms the range holds, counting no further than `cap`.
Result<std::int64_t> terms_in(db::Connection& conn, const TermRange& range, std::int64_t cap) {
    // The LIMIT inside the subquery stops the scan at `cap` rows, so a result equal to `cap` means
    // at least that many terms.
    std::string sql = "SELECT COUNT(*) AS count FROM (SELECT 1 FROM competitor_terms WHERE term >= ?";
    if (range.to) sql += " AND term < ?";
    sql += " LIMIT ?)";
    return range.to ? query_count(conn, sql, range.from, *range.to, cap) : query_count(conn, sql, range.from, cap);
}

// The competitors with a term in the range (one entry per term), or nothing when it holds more
// than `cap` terms.
Result<std::optional<std::vector<std::string>>> competitors_in(db::Connection& conn, const TermRange& range,
                                                               std::int64_t cap) {
    // Asks for one row beyond `cap`. Reaching a row while `cap` ids are already held means the
    // range is over the limit; exactly `cap` rows still return a list. With cap 3, a fourth row
    // returns nothing.
    std::string sql = "SELECT competitor_id FROM competitor_terms WHERE term >= ?";
    if (range.to) sql += " AND term < ?";
    sql += " LIMIT ?";
    auto stmt = range.to ? db::prepare_bound(conn, sql, range.from, *range.to, cap + 1)
                         : db::prepare_bound(conn, sql, range.from, cap + 1);
    QUILLONDA_TRY(stmt);
    std::vector<std::string> ids;
    for (;;) {
        auto more = stmt->step();
        QUILLONDA_TRY(more);
        if (!*more) break;
        if (static_cast<std::int64_t>(ids.size()) == cap) return std::optional<std::vector<std::string>>{};
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt->get(), 0));
        // The text is read before its byte count and copied by that length, so embedded NUL bytes
        // are kept. A NULL id becomes an empty string.
        ids.emplace_back(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt->get(), 0)));
    }
    return std::optional<std::vector<std::string>>(std::move(ids));
}

// The competitors every list names, sorted.
std::vector<std::string> common_competitors(std::vector<std::vector<std::string>> lists) {
    // Expects at least one list. The shortest list seeds the set, so each later pass only keeps
    // ids the set already holds, and the loop stops once nothing is common. The set drops
    // duplicate entries. Ids are moved out of the lists, which are taken by value, and the result
    // is sorted so the IN list has a fixed order.
    std::ranges::sort(lists, {}, &std::vector<std::string>::size);
    std::unordered_set<std::string> common(lists.front().begin(), lists.front().end());
    for (std::size_t i = 1; i < lists.size() && !common.empty(); ++i) {
        std::unordered_set<std::string> found;
        for (auto& id : lists[i]) {
            if (common.contains(id)) found.insert(std::move(id));
        }
        common = std::move(found);
    }
    std::vector<std::string> ids(common.begin(), common.end());
    std::ranges::sort(ids);
    return ids;
}

// A range read to narrow the candidates further costs far less per term than the statement
// spends on each candidate it need not look at, up to about this many terms per candidate.
constexpr std::int64_t kTermsWorthReading = 20;

}  // namespace

Result<Candidates> find_candidates(db::Connection& conn, const DesktopQueryCompetitorsRequest& request,
                                   const SearchOptions& options) {
    Candidates candidates;
    // With narrowing off, the statement runs alone over the whole register.
    if (!options.narrow) return candidates;
    const auto tokens = search_tokens(request.query);
    if (tokens.empty()) {
        // A payment group's members come through the join.
        if (request.filter_id == "all") candidates.kind = Candidates::Kind::grouped;
        return candidates;
    }
    // Until the index is built again after something else wrote the register.
    auto ready = register_index_ready(conn);
    QUILLONDA_TRY(ready);
    if (!*ready) return candidates;
    // A pattern too long for LIKE fails the statement on its first row: left to the statement,
    // so the answer stays that error.
    const auto longest = sqlite3_limit(conn.get(), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1);
    for (const auto& token : tokens) {
        // The longest pattern a token binds is its card pattern: "%," plus the escaped token plus
        // "%", three bytes longer than the escaped token. If that could pass the limit, no
        // narrowing is done.
        if (static_cast<std::int64_t>(escape_like_token(token).size()) + 3 > longest) return candidates;
    }

    // Each token's range, counted up to the selective limit.
    struct Range {
        // Holds the count capped at selective_terms; after the broad read it holds the number of
        // entries read.
        std::int64_t terms;  // exact below the selective limit
        TermRange range;
        std::optional<std::vector<std::string>> competitors;  // once read
    };
    std::vector<Range> ranges;
    for (const auto& token : tokens) {
        TermRange range = term_range(token);
        auto terms = terms_in(conn, range, options.selective_terms);
        QUILLONDA_TRY(terms);
        ranges.push_back({*terms, std::move(range), std::nullopt});
    }
    // With no selective token, the ranges are read as far as the broad limit: the narrowest one
    // left leads, and those beyond the limit are left to the statement alone.
    if (std::ranges::none_of(ranges, [&](const Range& r) { return r.terms < options.selective_terms; })) {
        std::vector<Range> readable;
        for (auto& r : ranges) {
            auto read = competitors_in(conn, r.range, options.broad_terms);
            QUILLONDA_TRY(read);
            if (!*read) continue;
            r.terms = static_cast<std::int64_t>((*read)->size());
            r.competitors = std::move(*read);
            readable.push_back(std::move(r));
        }
        if (readable.empty()) return candidates;
        ranges = std::move(readable);
    }
    // Puts the narrowest range first. The sort is stable, so equal counts keep the order the
    // tokens were typed.
    std::ranges::stable_sort(ranges, {}, &Range::terms);
    // The others narrow it further when their ranges are worth reading.
    const std::int64_t worth =
        std::min(options.broad_terms, std::max(options.selective_terms, kTermsWorthReading * ranges.front().terms));
    std::vector<Range> used;
    for (auto& r : ranges) {
        // The first, narrowest range is always used. A later one at or above `worth` is left to
        // the statement's own LIKE condition for its token.
        if (!used.empty() && r.terms >= worth) continue;
        if (!used.empty() && !r.competitors && r.terms >= options.selective_terms) {
            // Counted only up to the selective limit: read as far as worth it.
            auto read = competitors_in(conn, r.range, worth);
            QUILLONDA_TRY(read);
            // A range that turns out to hold more than `worth` once read is skipped.
            if (!*read) continue;
            r.competitors = std::move(*read);
        }
        used.push_back(std::move(r));
    }
    // The narrowest range is the fallback whenever no intersection can be bound.
    candidates.kind = Candidates::Kind::term_range;
    candidates.range = used.front().range;
    // A single range narrows the statement through its subquery, with no ids read or bound.
    if (used.size() == 1) return candidates;

    std::vector<std::vector<std::string>> lists;
    for (auto& r : used) {
        if (!r.competitors) {
            // A selective range: fewer terms than the limit.
            auto read = competitors_in(conn, r.range, options.selective_terms);
            QUILLONDA_TRY(read);
            // If the range now holds more than selective_terms, only the narrowest range is used.
            if (!*read) return candidates;
            r.competitors = std::move(*read);
        }
        lists.push_back(std::move(*r.competitors));
    }
    // Takes the intersection of all used ranges. Tokens skipped above still apply through the
    // statement's conditions.
    auto common = common_competitors(std::move(lists));
    // Each becomes a bound parameter of the statement, which has room for only so many.
    const std::int64_t room =
        sqlite3_limit(conn.get(), SQLITE_LIMIT_VARIABLE_NUMBER, -1) - 4 * static_cast<std::int64_t>(tokens.size()) - 8;
    // The reserve of four per token plus eight is more than the statement also binds in this case:
    // two per token and the filter id. When the ids would not fit, the narrowest range is used
    // instead.
    if (static_cast<std::int64_t>(common.size()) > room) return candidates;
    candidates.kind = Candidates::Kind::ids;
    candidates.ids = std::move(common);
    return candidates;
}

Result<std::vector<BaseCompetitorRow>> run_search_sql(db::Connection& conn, const SearchSql& search) {
    // Placeholder ?N receives params[N-1], the order in which build_search_sql numbered them.
    auto stmt = db::prepare(conn, search.sql);
    QUILLONDA_TRY(stmt);
    for (std::size_t i = 0; i < search.params.size(); ++i) {
        QUILLONDA_TRY(stmt->bind(static_cast<int>(i + 1), search.params[i]));
    }
    return db::collect_rows<BaseCompetitorRow>(*stmt);
}

SearchContext make_search_context(std::string selected_event_id, std::vector<CompetitionGroupPayload> competition_groups,
                                  const std::vector<PaymentGroupRow>& payment_groups,
                                  const std::vector<PaymentGroupMemberRow>& members,
                                  std::unordered_map<std::string, std::string> selections, LatestRegistrations latest) {
    // The payment-group map starts empty and is filled below.
    SearchContext context{std::move(selected_event_id), std::move(competition_groups), std::move(selections),
                          std::move(latest), {}};
    // Keys are string views into payment_groups and members, which outlive this call. With
    // duplicate group ids, try_emplace keeps the first place.
    std::unordered_map<std::string_view, std::size_t> place;  // group id -> its place in the list
    for (std::size_t i = 0; i < payment_groups.size(); ++i) place.try_emplace(payment_groups[i].payment_group_id, i);
    // Per competitor, its memberships by the place of their group.
    std::unordered_map<std::string_view, std::vector<std::pair<std::size_t, const PaymentGroupMemberRow*>>> of;
    for (const auto& member : members) {
        // Memberships of groups missing from payment_groups are dropped here.
        if (auto it = place.find(member.payment_group_id); it != place.end())
            of[member.competitor_id].emplace_back(it->second, &member);
    }
    for (auto& [competitor_id, memberships] : of) {
        // The stable sort by group place puts a competitor's groups in list order. Entries of one
        // group keep their members order and sit next to each other, so comparing with the last
        // pushed group finds repeats.
        std::ranges::stable_sort(memberships, {}, &std::pair<std::size_t, const PaymentGroupMemberRow*>::first);
        auto& groups = context.payment_groups_by_competitor[std::string(competitor_id)];
        for (const auto& [at, member] : memberships) {
            // Only the first entry of a competitor in one group counts.
            if (!groups.empty() && groups.back().payment_group_id == member->payment_group_id) continue;
            const PaymentGroupRow& group = payment_groups[at];
            PaymentGroupPayload own;
            own.payment_group_id = group.payment_group_id;
            own.global_price_override = group.global_price_override;
            own.sort_order = group.sort_order;
            // Each payload carries only this competitor's own member entry.
            own.competitors.push_back(PaymentGroupMemberPayload{member->competitor_id, member->price_override_cents,
                                                                member->compensated_events, member->events_attended});
            groups.push_back(std::move(own));
        }
    }
    return context;
}

DesktopCompetitorRow build_competitor_row(const BaseCompetitorRow& row, const SearchContext& context) {
    auto eligible = eligible_competition_groups(row, context.competition_groups, true);
    // A competitor without a gender sees gendered groups only when no gender-free group fits.
    if (eligible.empty() && !row.gender) eligible = eligible_competition_groups(row, context.competition_groups, false);
    // Groups with a max_year come first, lowest max_year first, and groups without one follow.
    // Equal or absent max_years fall back to name order. U16 (max 2010), U12 (max 2014) and Open
    // (no max) sort in that order.
    std::stable_sort(eligible.begin(), eligible.end(), [](const CompetitionGroupPayload& a, const CompetitionGroupPayload& b) {
        if (a.max_year && b.max_year && *a.max_year != *b.max_year) return *a.max_year < *b.max_year;
        if (a.max_year.has_value() != b.max_year.has_value()) return a.max_year.has_value();
        return a.name < b.name;
    });

    // Preselects the group of the latest registration if it is still eligible, else the stored
    // selection for the event if it is eligible, else the first eligible group after sorting. With
    // no eligible group, nothing is selected and no price is resolved.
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

namespace {

// Holds the per-competitor reads that make_search_context needs besides the group lists, filled
// either for the whole register or for the found rows only.
struct ContextReads {
    std::vector<PaymentGroupMemberRow> members;
    std::unordered_map<std::string, std::string> selections;
    LatestRegistrations latest;
};

// The memberships, selections and latest registrations of the whole register.
Result<ContextReads> read_whole_context(db::Connection& conn, const std::string& event_id) {
    ContextReads reads;
    // Members come sorted by group and competitor id; make_search_context keeps only the first
    // entry of a competitor in each group.
    auto members = db::query_rows<PaymentGroupMemberRow>(
        conn,
        "SELECT payment_group_id, competitor_id, price_override_cents, compensated_events, events_attended FROM "
        "payment_group_members ORDER BY payment_group_id, competitor_id");
    QUILLONDA_TRY(members);
    reads.members = std::move(*members);
    // Without a selected event no selections are read. When one competitor has several selection
    // rows, the last one read stays.
    if (!event_id.empty()) {
        auto rows = db::query_rows<GroupSelectionRow>(
            conn, "SELECT competitor_id, competition_group_name FROM competition_group_selections WHERE event_id = ?",
            event_id);
        QUILLONDA_TRY(rows);
        reads.selections.reserve(rows->size());
        for (auto& r : *rows) reads.selections.insert_or_assign(std::move(r.competitor_id), std::move(r.competition_group_name));
    }
    auto latest = latest_registrations_by_competitor(conn, event_id);
    QUILLONDA_TRY(latest);
    reads.latest = std::move(*latest);
    return reads;
}

// The same for the found competitors alone, one lookup each.
Result<ContextReads> read_rows_context(db::Connection& conn, const std::string& event_id,
                                       const std::vector<BaseCompetitorRow>& found) {
    ContextReads reads;
    // One prepared statement, rebound and stepped again for each found competitor through
    // rows_again.
    auto members = db::prepare(conn,
                               "SELECT payment_group_id, competitor_id, price_override_cents, compensated_events, "
                               "events_attended FROM payment_group_members WHERE competitor_id = ?");
    QUILLONDA_TRY(members);
    for (const auto& row : found) {
        auto rows = db::rows_again<PaymentGroupMemberRow>(*members, row.competitor_id);
        QUILLONDA_TRY(rows);
        std::ranges::move(*rows, std::back_inserter(reads.members));
    }
    // Without a selected event, the selections and latest registrations stay empty.
    if (event_id.empty()) return reads;

    auto selection = db::prepare(conn,
                                 "SELECT competitor_id, competition_group_name FROM competition_group_selections "
                                 "WHERE event_id = ? AND competitor_id = ?");
    QUILLONDA_TRY(selection);
    // Ties on the largest number come in the order the whole read gives them; the last one stays.
    auto latest = db::prepare(conn,
                              "SELECT r.competitor_id, r.course_id, r.competition_group_name, r.paid_price_cents, "
                              "r.payment_method FROM registrations r WHERE r.event_id = ?1 AND r.competitor_id = ?2 AND "
                              "r.local_seq = (SELECT MAX(local_seq) FROM registrations WHERE event_id = ?1 AND "
                              "competitor_id = ?2)");
    QUILLONDA_TRY(latest);
    for (const auto& row : found) {
        auto selections = db::rows_again<GroupSelectionRow>(*selection, event_id, row.competitor_id);
        QUILLONDA_TRY(selections);
        for (auto& r : *selections)
            reads.selections.insert_or_assign(std::move(r.competitor_id), std::move(r.competition_group_name));
        auto latests = db::rows_again<LatestRegistrationRow>(*latest, event_id, row.competitor_id);
        QUILLONDA_TRY(latests);
        for (auto& r : *latests) {
            // Copies the key before the row is moved into the map.
            std::string key = r.competitor_id;
            reads.latest.insert_or_assign(std::move(key), std::move(r));
        }
    }
    return reads;
}

}  // namespace

Result<DesktopQueryCompetitorsResponse> query_competitors(db::Connection& conn,
                                                          const DesktopQueryCompetitorsRequest& request,
                                                          const SearchOptions& options) {
    using Response = DesktopQueryCompetitorsResponse;
    auto selected_event_id = resolve_selected_event_id(conn);
    QUILLONDA_TRY(selected_event_id);

    // Candidates read apart from the statement see the register as the statement does: one
    // read transaction holds both.
    const bool snapshot = options.narrow && sqlite3_get_autocommit(conn.get()) != 0;
    if (snapshot) QUILLONDA_TRY(db::execute_batch(conn, "BEGIN"));
    // Runs as a lambda so that errors from both the candidate lookup and the statement end up in
    // `found`, and the transaction is closed before any error is passed on.
    auto found = [&]() -> Result<std::vector<BaseCompetitorRow>> {
        auto candidates = find_candidates(conn, request, options);
        QUILLONDA_TRY(candidates);
        return run_search_sql(conn, build_search_sql(request, *selected_event_id, *candidates));
    }();
    // Commits after success and rolls back after a failure; an error from closing the transaction
    // is returned first.
    if (snapshot) QUILLONDA_TRY(db::execute_batch(conn, found ? "COMMIT" : "ROLLBACK"));
    QUILLONDA_TRY(found);
    auto competition_groups = list_competition_groups(conn);
    QUILLONDA_TRY(competition_groups);
    auto payment_groups = list_payment_group_rows(conn);
    QUILLONDA_TRY(payment_groups);
    // With narrowing on and at most rows_read_alone rows, the context is looked up for each found
    // competitor; otherwise it is read for the whole register.
    auto reads = options.narrow && found->size() <= options.rows_read_alone
                     ? read_rows_context(conn, *selected_event_id, *found)
                     : read_whole_context(conn, *selected_event_id);
    QUILLONDA_TRY(reads);

    const SearchContext context =
        make_search_context(*selected_event_id, std::move(*competition_groups), *payment_groups, reads->members,
                            std::move(reads->selections), std::move(reads->latest));
    Response response;
    response.rows.reserve(found->size());
    for (const auto& row : *found) response.rows.push_back(build_competitor_row(row, context));

    // Counts distinct competitors that are covered members of any payment group or registered for
    // the selected event; UNION counts those in both only once.
    auto grouped = query_count(
        conn,
        "SELECT COUNT(*) AS count FROM ( SELECT competitor_id FROM payment_group_members WHERE compensated_events IS "
        "NULL OR events_attended < compensated_events UNION SELECT competitor_id FROM registrations WHERE event_id = ? "
        ")",
        *selected_event_id);
    QUILLONDA_TRY(grouped);
    response.grouped_count = *grouped;
    // With narrowing on, the count comes from register_size; otherwise it comes from counting
    // source_competitors.
    auto indexed = options.narrow ? register_size(conn) : count_source_competitors(conn);
    QUILLONDA_TRY(indexed);
    response.indexed_count = *indexed;
    response.visible_count = static_cast<std::int64_t>(response.rows.size());
    return response;
}

Result<DesktopQueryCompetitorsResponse> desktop_query_competitors(const AppState& state,
                                                                  const DesktopQueryCompetitorsRequest& request) {
    // Opens a read connection and searches with the default SearchOptions, which has narrowing on.
    auto conn = open_read_connection(state);
    QUILLONDA_TRY(conn);
    return query_competitors(*conn, request);
}

}  // namespace quillonda
