#include "database/bootstrap.hpp"

#include <utility>

#include "database/reads.hpp"
#include "database/search.hpp"
#include "database/settings.hpp"
#include "database/sync_state.hpp"
#include "runtime/state.hpp"

namespace quillonda {

// Each read runs only once the earlier ones succeeded; the first error is the answer.
Result<DesktopBootstrapResponse> desktop_bootstrap(db::Connection& conn) {
    // The recent registrations and the default list read the same competitors, scattered over
    // the register: a cache that holds them all reads each page from the file once.
    QUILLONDA_TRY(db::execute_batch(conn, "PRAGMA cache_size = -32768"));
    auto selected = resolve_selected_event_id(conn);
    QUILLONDA_TRY(selected);
    DesktopBootstrapResponse response;
    auto events = list_events(conn);
    QUILLONDA_TRY(events);
    response.events = std::move(*events);
    auto payment_groups = list_payment_groups(conn);
    QUILLONDA_TRY(payment_groups);
    response.payment_groups = std::move(*payment_groups);
    auto map_preferences = list_map_preferences(conn);
    QUILLONDA_TRY(map_preferences);
    response.map_preferences = std::move(*map_preferences);
    auto competition_groups = list_competition_groups(conn);
    QUILLONDA_TRY(competition_groups);
    response.competition_groups = std::move(*competition_groups);
    auto sync_status = read_sync_status(conn);
    QUILLONDA_TRY(sync_status);
    response.sync_status = std::move(*sync_status);
    auto event_state = load_event_state(conn, *selected);
    QUILLONDA_TRY(event_state);
    response.event_state = std::move(*event_state);
    auto query_result = query_competitors(conn, DesktopQueryCompetitorsRequest{"all", ""});
    QUILLONDA_TRY(query_result);
    response.query_result = std::move(*query_result);
    auto info_pages = list_info_pages(conn);
    QUILLONDA_TRY(info_pages);
    response.info_pages = std::move(*info_pages);
    return response;
}

Result<DesktopBootstrapResponse> desktop_bootstrap(const AppState& state) {
    auto conn = open_read_connection(state);
    QUILLONDA_TRY(conn);
    return desktop_bootstrap(*conn);
}

}  // namespace quillonda
