#pragma once

// The store side of the desk's seven write commands: check the request, prepare what the
// transaction needs (price, device id, time, registration id), run it, read back the answer.

#include <string>
#include <string_view>
#include <vector>

#include "database/sqlite.hpp"
#include "records/requests.hpp"
#include "records/results.hpp"
#include "records/shared.hpp"
#include "result.hpp"

namespace quillonda {

struct AppState;

inline constexpr const char* kCompetitionGroupNotFound = "Competition group not found.";
inline constexpr const char* kNoExistingRegistration = "No existing registration found for this competitor.";
inline constexpr const char* kPaymentGroupNotFound = "Payment group not found.";
inline constexpr const char* kNoRegistrationToClear = "No registration found to clear.";

// A new random version-4 UUID, lower-case and hyphenated (8-4-4-4-12).
std::string new_registration_id();

Result<DesktopMutationResponse> create_registration(db::Connection& conn,
                                                    const DesktopCreateRegistrationRequest& request);
Result<DesktopMutationResponse> update_registration_payment(db::Connection& conn,
                                                            const DesktopUpdateRegistrationPaymentRequest& request);
Result<DesktopMutationResponse> claim_reserved_code(db::Connection& conn,
                                                    const DesktopClaimReservedCodeRequest& request);
// Every payment group with its members, read after the write.
Result<std::vector<PaymentGroupPayload>> add_payment_group_member(db::Connection& conn,
                                                                  const DesktopAddPaymentGroupMemberRequest& request);
// The event state after the clear; reading and publishing the status is the command layer's.
Result<DesktopEventState> clear_registration(db::Connection& conn, const DesktopClearRegistrationRequest& request);
// The two local-only writes: no outbox item.
Result<void> set_competition_group(db::Connection& conn, const DesktopSetCompetitionGroupRequest& request);
Result<void> update_competitor_data(db::Connection& conn, const DesktopUpdateCompetitorDataRequest& request);

// Command bodies of the two local-only writes: each opens its own connection.
Result<void> desktop_set_competition_group(const AppState& state, const DesktopSetCompetitionGroupRequest& request);
Result<void> desktop_update_competitor_data(const AppState& state, const DesktopUpdateCompetitorDataRequest& request);

}  // namespace quillonda
