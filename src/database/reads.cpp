/*
 * Runs the desk's read queries and turns their rows into the payloads and state that the commands
 * return. Most functions are a single query whose ORDER BY fixes the order callers see. A few
 * reshape rows: they group payment group members under their groups or turn integer flags into
 * bool. Queries bound to an event return an empty list without touching the database when the
 * event id is empty. load_event_state combines the course list, the latest registration per
 * competitor and the recent registrations into one DesktopEventState. The desktop_get_ functions
 * open their own read connection and hand over to the list functions.
 */
#include "database/reads.hpp"

#include <map>

namespace quillonda {

Result<std::vector<EventRow>> list_events(db::Connection& conn) {
    // An event with no start date sorts as the empty string, which comes before any non-empty text
    // date. event_id breaks ties between equal names, so the order is stable.
    return db::query_rows<EventRow>(
        conn, "SELECT event_id, name, start_date FROM events ORDER BY COALESCE(start_date, ''), name, event_id");
}

Result<std::vector<CourseRow>> list_courses(db::Connection& conn, const std::string& event_id) {
    // An empty event id means no event is selected, so the empty list comes back without a query.
    if (event_id.empty()) return std::vector<CourseRow>{};
    return db::query_rows<CourseRow>(conn,
                                     "SELECT event_id, course_id, class_id, name, price_cents FROM courses WHERE "
                                     "event_id = ? ORDER BY name, course_id",
                                     event_id);
}

Result<std::vector<PaymentGroupRow>> list_payment_group_rows(db::Connection& conn) {
    return db::query_rows<PaymentGroupRow>(
        conn,
        "SELECT payment_group_id, name, color_hex, global_price_override, sort_order FROM payment_groups ORDER BY "
        "sort_order DESC, name ASC, payment_group_id ASC");
}

Result<std::vector<PaymentGroupPayload>> list_payment_groups(db::Connection& conn) {
    auto groups = list_payment_group_rows(conn);
    QUILLONDA_TRY(groups);
    // Every member row is read in one query rather than one query per group. Ordering by group and
    // competitor makes each group's list come out sorted by competitor_id.
    auto members = db::query_rows<PaymentGroupMemberRow>(
        conn,
        "SELECT payment_group_id, competitor_id, price_override_cents, compensated_events, events_attended FROM "
        "payment_group_members ORDER BY payment_group_id, competitor_id");
    QUILLONDA_TRY(members);

    std::unordered_map<std::string, std::vector<PaymentGroupMemberPayload>> by_group;
    for (auto& m : *members) {
        // competitor_id is moved out, so the member rows must not be read after this loop.
        by_group[m.payment_group_id].push_back(PaymentGroupMemberPayload{
            std::move(m.competitor_id), m.price_override_cents, m.compensated_events, m.events_attended});
    }
    std::vector<PaymentGroupPayload> out;
    out.reserve(groups->size());
    for (auto& g : *groups) {
        // A group with no member rows keeps empty competitors and competitor_ids.
        PaymentGroupPayload payload{std::move(g.payment_group_id), std::move(g.name), std::move(g.color_hex),
                                    g.global_price_override, g.sort_order, {}, {}};
        // Member rows of groups that do not exist are left behind in the map.
        if (auto it = by_group.find(payload.payment_group_id); it != by_group.end()) {
            payload.competitors = std::move(it->second);
            payload.competitor_ids.reserve(payload.competitors.size());
            // competitor_ids mirrors competitors one for one, in the same order.
            for (const auto& m : payload.competitors) payload.competitor_ids.push_back(m.competitor_id);
        }
        out.push_back(std::move(payload));
    }
    return out;
}

Result<std::vector<MapPreferencePayload>> list_map_preferences(db::Connection& conn) {
    auto rows =
        db::query_rows<MapPreferenceRow>(conn, "SELECT competitor_id, course_name, waterproof_map FROM map_preferences");
    QUILLONDA_TRY(rows);
    std::vector<MapPreferencePayload> out;
    out.reserve(rows->size());
    // The stored integer flag becomes a bool, with any non-zero value true. There is no ORDER BY,
    // so the order is whatever SQLite returns.
    for (auto& r : *rows) out.push_back({std::move(r.competitor_id), std::move(r.course_name), r.waterproof_map != 0});
    return out;
}

Result<std::vector<CompetitionGroupPayload>> list_competition_groups(db::Connection& conn) {
    return db::query_rows<CompetitionGroupPayload>(
        conn, "SELECT name, gender, min_year, max_year, price_cents FROM competition_groups ORDER BY name");
}

Result<std::vector<InfoPagePayload>> list_info_pages(db::Connection& conn) {
    return db::query_rows<InfoPagePayload>(conn, "SELECT id, title, content, updated_at FROM info_pages ORDER BY title");
}

Result<std::int64_t> count_source_competitors(db::Connection& conn) {
    return query_count(conn, "SELECT COUNT(*) AS count FROM source_competitors");
}

Result<std::vector<ReservedCodePayload>> list_reserved_codes(db::Connection& conn) {
    auto rows = db::query_rows<ReservedCodeRow>(
        conn, "SELECT code, is_reserved FROM reserved_codes WHERE is_reserved = 1 ORDER BY code");
    QUILLONDA_TRY(rows);
    std::vector<ReservedCodePayload> out;
    out.reserve(rows->size());
    // The WHERE clause admits only rows with is_reserved = 1, so every payload here carries true.
    for (auto& r : *rows) out.push_back({std::move(r.code), r.is_reserved != 0});
    return out;
}

Result<std::vector<AllRegistrationRow>> list_all_registrations(db::Connection& conn, const std::string& event_id) {
    if (event_id.empty()) return std::vector<AllRegistrationRow>{};
    // The LEFT JOINs keep a registration whose competitor or course row is missing. The name
    // fields then fall back to empty strings and the course name to the course id.
    return db::query_rows<AllRegistrationRow>(
        conn,
        "SELECT r.registration_id, r.competitor_id, COALESCE(c.kav_number, '') AS kav_number, "
        "COALESCE(c.first_name, '') AS first_name, COALESCE(c.last_name, '') AS last_name, r.course_id, "
        "COALESCE(co.name, r.course_id) AS course_name, r.paid_price_cents, r.created_at_device FROM registrations r "
        "LEFT JOIN source_competitors c ON c.competitor_id = r.competitor_id LEFT JOIN courses co ON co.event_id = "
        "r.event_id AND co.course_id = r.course_id WHERE r.event_id = ? ORDER BY r.local_seq DESC, "
        "r.created_at_device DESC",
        event_id);
}

Result<LatestRegistrations> latest_registrations_by_competitor(db::Connection& conn, const std::string& event_id) {
    if (event_id.empty()) return LatestRegistrations{};
    // The subquery finds each competitor's largest local_seq in the event. The outer WHERE binds
    // the event again because the join matches only competitor and number, and a registration of
    // another event with the same competitor and number would otherwise join too.
    auto rows = db::query_rows<LatestRegistrationRow>(
        conn,
        "SELECT r.competitor_id, r.course_id, r.competition_group_name, r.paid_price_cents, r.payment_method FROM "
        "registrations r INNER JOIN ( SELECT competitor_id, MAX(local_seq) AS max_seq FROM registrations WHERE "
        "event_id = ? GROUP BY competitor_id ) latest ON latest.competitor_id = r.competitor_id AND latest.max_seq = "
        "r.local_seq WHERE r.event_id = ?",
        event_id, event_id);
    QUILLONDA_TRY(rows);
    LatestRegistrations latest;
    latest.reserve(rows->size());
    for (auto& row : *rows) {
        // The key is copied before the row is moved, since the key lives inside the row. Should
        // two rows share a competitor's largest number, the one read last wins.
        std::string key = row.competitor_id;
        latest.insert_or_assign(std::move(key), std::move(row));
    }
    return latest;
}

namespace {

std::unordered_map<std::string, std::string> selected_courses_of(const LatestRegistrations& latest) {
    std::unordered_map<std::string, std::string> out;
    out.reserve(latest.size());
    for (const auto& [id, row] : latest) out.emplace(id, row.course_id);
    return out;
}

std::unordered_map<std::string, SelectedRegistration> selected_registrations_of(const LatestRegistrations& latest) {
    std::unordered_map<std::string, SelectedRegistration> out;
    out.reserve(latest.size());
    for (const auto& [id, row] : latest) {
        out.emplace(id, SelectedRegistration{row.course_id, row.paid_price_cents, row.payment_method});
    }
    return out;
}

}  // namespace

Result<std::vector<RecentRegistration>> list_recent_registrations(db::Connection& conn, const std::string& event_id) {
    if (event_id.empty()) return std::vector<RecentRegistration>{};
    // The display name is last name then first name, e.g. "Novak Ana". When that trims to empty,
    // or is NULL because either part is NULL, it falls back to the KAV number. With no competitor
    // row at all, it falls back to the competitor id.
    return db::query_rows<RecentRegistration>(
        conn,
        "SELECT r.registration_id, r.competitor_id, COALESCE(NULLIF(TRIM(c.last_name || ' ' || c.first_name), ''), "
        "c.kav_number, r.competitor_id) AS competitor_name, r.course_id, COALESCE(co.name, r.course_id) AS "
        "course_name, r.competition_group_name, r.price_cents, r.paid_price_cents, r.payment_method, "
        "r.created_at_device FROM registrations r LEFT JOIN source_competitors c ON c.competitor_id = r.competitor_id "
        "LEFT JOIN courses co ON co.event_id = r.event_id AND co.course_id = r.course_id WHERE r.event_id = ? ORDER "
        "BY r.local_seq DESC, r.created_at_device DESC",
        event_id);
}

Result<DesktopEventState> load_event_state(db::Connection& conn, const std::string& event_id) {
    DesktopEventState state;
    state.selected_event_id = event_id;
    auto courses = list_courses(conn, event_id);
    // Any failing read returns its error, and the partly filled state is dropped.
    QUILLONDA_TRY(courses);
    state.courses = std::move(*courses);
    // One read serves both selection maps, so they always describe the same registrations.
    auto latest = latest_registrations_by_competitor(conn, event_id);
    QUILLONDA_TRY(latest);
    state.selected_courses_by_competitor = selected_courses_of(*latest);
    state.selected_registrations_by_competitor = selected_registrations_of(*latest);
    auto recent = list_recent_registrations(conn, event_id);
    QUILLONDA_TRY(recent);
    state.recent_registrations = std::move(*recent);
    return state;
}

Result<std::vector<ReservedCodePayload>> desktop_get_reserved_codes(const AppState& state) {
    // Each call opens its own read connection for the one query.
    auto conn = open_read_connection(state);
    QUILLONDA_TRY(conn);
    return list_reserved_codes(*conn);
}

Result<std::vector<AllRegistrationRow>> desktop_get_all_registrations(const AppState& state,
                                                                      const std::string& event_id) {
    auto conn = open_read_connection(state);
    QUILLONDA_TRY(conn);
    return list_all_registrations(*conn, event_id);
}

}  // namespace quillonda
