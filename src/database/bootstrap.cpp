#include "database/bootstrap.hpp"

#include <utility>

#include "database/reads.hpp"
#include "database/search.hpp"
#include "database/settings.hpp"
#include "database/sync_state.hpp"
#include "lib/state.hpp"

namespace quillonda {

namespace {

template <class T, class Source>
Result<void> take(T& into, Source&& source) {
    if (!source) return fail(std::move(source.error()));
    into = std::move(*source);
    return {};
}

}  // namespace

Result<DesktopBootstrapResponse> desktop_bootstrap(db::Connection& conn) {
    auto selected = resolve_selected_event_id(conn);
    if (!selected) return std::unexpected(std::move(selected.error()));
    DesktopBootstrapResponse response;
    Result<void> step;
    // Each step runs only while the earlier ones succeeded; the first error is the answer.
    if (step) step = take(response.events, list_events(conn));
    if (step) step = take(response.payment_groups, list_payment_groups(conn));
    if (step) step = take(response.map_preferences, list_map_preferences(conn));
    if (step) step = take(response.competition_groups, list_competition_groups(conn));
    if (step) step = take(response.sync_status, read_sync_status(conn));
    if (step) step = take(response.event_state, load_event_state(conn, *selected));
    if (step) step = take(response.query_result, query_competitors(conn, DesktopQueryCompetitorsRequest{"all", ""}));
    if (step) step = take(response.info_pages, list_info_pages(conn));
    if (!step) return std::unexpected(std::move(step.error()));
    return response;
}

Result<DesktopBootstrapResponse> desktop_bootstrap(const AppState& state) {
    auto conn = open_db_connection(state);
    if (!conn) return std::unexpected(std::move(conn.error()));
    return desktop_bootstrap(*conn);
}

}  // namespace quillonda
