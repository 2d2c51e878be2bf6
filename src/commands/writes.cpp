#include <utility>

#include "commands/commands.hpp"
#include "database/registration.hpp"
#include "database/sqlite.hpp"
#include "database/sync_state.hpp"
#include "runtime/publish.hpp"
#include "sync/backlog.hpp"

namespace quillonda {
namespace {

// The change is committed before the status is read, so the page is told the pending count that
// includes it; a failure after the commit answers with its text although the change is stored.
// The background cycle is asked for only once that count is published, while the connection is
// still open, and runs alongside the rest of the command (or joins the cycle that waits).
template <class Store>
auto store_and_publish(const AppHandle& app, bool background, Store store)
    -> decltype(store(std::declval<db::Connection&>())) {
    auto db = open_db_connection(app.app_state());
    QUILLONDA_TRY(db);
    auto result = store(*db);
    QUILLONDA_TRY(result);
    auto status = read_sync_status(*db);
    QUILLONDA_TRY(status);
    QUILLONDA_TRY(publish_sync_status(app, std::move(*status)));
    if (background) background_sync(app);
    return result;
}

template <class Request, class Store>
auto run_write(const AppHandle& app, const Request& request, Store store)
    -> decltype(store(std::declval<db::Connection&>(), request)) {
    return store_and_publish(app, true, [&](db::Connection& db) { return store(db, request); });
}

}  // namespace

Result<DesktopMutationResponse> desktop_create_registration(const AppHandle& app,
                                                            const DesktopCreateRegistrationRequest& request) {
    return run_write(app, request, [](db::Connection& db, const auto& r) { return create_registration(db, r); });
}

Result<DesktopMutationResponse> desktop_update_registration_payment(
    const AppHandle& app, const DesktopUpdateRegistrationPaymentRequest& request) {
    return run_write(app, request,
                     [](db::Connection& db, const auto& r) { return update_registration_payment(db, r); });
}

Result<std::vector<PaymentGroupPayload>> desktop_add_payment_group_member(
    const AppHandle& app, const DesktopAddPaymentGroupMemberRequest& request) {
    return run_write(app, request,
                     [](db::Connection& db, const auto& r) { return add_payment_group_member(db, r); });
}

Result<DesktopMutationResponse> desktop_claim_reserved_code(const AppHandle& app,
                                                            const DesktopClaimReservedCodeRequest& request) {
    return run_write(app, request, [](db::Connection& db, const auto& r) { return claim_reserved_code(db, r); });
}

Result<DesktopEventState> desktop_clear_registration(const AppHandle& app,
                                                     const DesktopClearRegistrationRequest& request) {
    // The pending count shown to the user follows at once; no cycle is started here.
    return store_and_publish(app, false, [&](db::Connection& db) { return clear_registration(db, request); });
}

Result<SyncStatus> desktop_get_sync_status(const AppHandle& app) { return refresh_sync_status(app); }

Result<void> desktop_force_sync(const AppHandle& app) { return request_sync_cycle(app); }

Result<void> desktop_refresh_competitors(const AppHandle& app) {
    // The register is emptied inside the cycle's own apply, under the sync lock, so nothing is
    // lost when the portal cannot be reached and no other cycle can apply onto an empty register.
    return request_sync_cycle(app, CycleOptions{.refresh_competitors = true});
}

}  // namespace quillonda
