#pragma once

#include <string>
#include <vector>

#include "records/requests.hpp"
#include "records/results.hpp"
#include "records/shared.hpp"
#include "result.hpp"
#include "runtime/app.hpp"

namespace quillonda {

// Hands an http: or https: address, as one argument, to the desktop's default handler.
Result<void> open_external_url(const std::string& url);

// The four writes: store transaction, status read and publication, one background cycle, answer.
Result<DesktopMutationResponse> desktop_create_registration(const AppHandle& app,
                                                            const DesktopCreateRegistrationRequest& request);
Result<DesktopMutationResponse> desktop_update_registration_payment(
    const AppHandle& app, const DesktopUpdateRegistrationPaymentRequest& request);
Result<std::vector<PaymentGroupPayload>> desktop_add_payment_group_member(
    const AppHandle& app, const DesktopAddPaymentGroupMemberRequest& request);
Result<DesktopMutationResponse> desktop_claim_reserved_code(const AppHandle& app,
                                                            const DesktopClaimReservedCodeRequest& request);

// A synchronous write: the store clears, the new status is published; no cycle is started.
Result<DesktopEventState> desktop_clear_registration(const AppHandle& app,
                                                     const DesktopClearRegistrationRequest& request);

// The status as stored, kept in AppState; nothing is emitted.
Result<SyncStatus> desktop_get_sync_status(const AppHandle& app);

// Runs one cycle, or joins the one that waits, and answers when it has ended.
Result<void> desktop_force_sync(const AppHandle& app);

// The same with a cycle that fetches the whole competitor register and replaces the local one
// inside its apply, so a failed cycle leaves the register and its cursor as they were.
Result<void> desktop_refresh_competitors(const AppHandle& app);

}  // namespace quillonda
