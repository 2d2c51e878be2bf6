#include "database/registration.hpp"

#include <uuid/uuid.h>

#include <algorithm>
#include <string>

#include "database/clock.hpp"
#include "database/price.hpp"
#include "database/reads.hpp"
#include "database/rows.hpp"
#include "database/settings.hpp"
#include "database/transactions.hpp"
#include "database/unicode.hpp"
#include "lib/state.hpp"

namespace quillonda {

namespace {

const CompetitionGroupPayload* find_group(const std::vector<CompetitionGroupPayload>& groups, std::string_view name) {
    auto it = std::ranges::find_if(groups, [&](const auto& g) { return g.name == name; });
    return it == groups.end() ? nullptr : &*it;
}

Result<std::string> device_id_of(db::Connection& conn) {
    auto settings = read_device_config(conn);
    if (!settings) return std::unexpected(std::move(settings.error()));
    return resolve_device_id(*settings);
}

// The answer of the three registration commands, for the request's event.
Result<DesktopMutationResponse> read_mutation_response(db::Connection& conn, const std::string& event_id) {
    auto state = load_event_state(conn, event_id);
    if (!state) return std::unexpected(std::move(state.error()));
    return DesktopMutationResponse{
        .selected_event_id = std::move(state->selected_event_id),
        .courses = std::move(state->courses),
        .selected_courses_by_competitor = std::move(state->selected_courses_by_competitor),
        .selected_registrations_by_competitor = std::move(state->selected_registrations_by_competitor),
        .recent_registrations = std::move(state->recent_registrations),
    };
}

}  // namespace

std::string resolve_device_id(const DeviceConfig& settings) {
    for (const char* key : {"deviceId", "apiKey"}) {
        if (auto it = settings.find(key); it != settings.end() && !trim_white_space(it->second).empty()) return it->second;
    }
    return DEFAULT_DEVICE_ID;
}

std::string new_registration_id() {
    uuid_t uuid;
    uuid_generate_random(uuid);
    char text[37];
    uuid_unparse_lower(uuid, text);
    return std::string(text, 36);
}

Result<DesktopMutationResponse> create_registration(db::Connection& conn,
                                                    const DesktopCreateRegistrationRequest& request) {
    auto groups = list_competition_groups(conn);
    if (!groups) return std::unexpected(std::move(groups.error()));
    if (!find_group(*groups, request.competition_group_name)) return fail(kCompetitionGroupNotFound);
    auto payment_groups = list_payment_groups(conn);
    if (!payment_groups) return std::unexpected(std::move(payment_groups.error()));
    // The group exists, so a price is always found.
    const auto price =
        resolve_price_cents(request.competitor_id, request.competition_group_name, *groups, *payment_groups);
    auto device_id = device_id_of(conn);
    if (!device_id) return std::unexpected(std::move(device_id.error()));
    auto created_at = now_rfc3339();
    if (!created_at) return std::unexpected(std::move(created_at.error()));
    const std::string registration_id = new_registration_id();
    auto written = create_registration_tx(conn, CreateRegistrationInputs{
                                                    .event_id = request.event_id,
                                                    .competitor_id = request.competitor_id,
                                                    .course_id = request.course_id,
                                                    .competition_group_name = request.competition_group_name,
                                                    .paid_price_cents = request.paid_price_cents,
                                                    .payment_method = request.payment_method,
                                                    .created_at = *created_at,
                                                    .registration_id = registration_id,
                                                    .device_id = *device_id,
                                                    .price_cents = price.value_or(0),
                                                });
    if (!written) return std::unexpected(std::move(written.error()));
    return read_mutation_response(conn, request.event_id);
}

Result<DesktopMutationResponse> update_registration_payment(db::Connection& conn,
                                                            const DesktopUpdateRegistrationPaymentRequest& request) {
    auto latest_rows = latest_registrations_by_competitor(conn, request.event_id);
    if (!latest_rows) return std::unexpected(std::move(latest_rows.error()));
    auto found = latest_rows->find(request.competitor_id);
    if (found == latest_rows->end()) return fail(kNoExistingRegistration);
    const LatestRegistrationRow latest = found->second;

    auto device_id = device_id_of(conn);
    if (!device_id) return std::unexpected(std::move(device_id.error()));
    auto pending = latest_registration_is_pending(conn, request.event_id, request.competitor_id, *device_id);
    if (!pending) return std::unexpected(std::move(pending.error()));

    bool rewritten = false;
    if (*pending) {
        // The portal has not seen it yet: same registration, payload rewritten.
        auto written = update_latest_registration_payment_tx(conn, UpdateLatestRegistrationPaymentInputs{
                                                                       .event_id = request.event_id,
                                                                       .competitor_id = request.competitor_id,
                                                                       .paid_price_cents = request.paid_price_cents,
                                                                       .payment_method = request.payment_method,
                                                                       .device_id = *device_id,
                                                                   });
        if (!written) return std::unexpected(std::move(written.error()));
        rewritten = *written;
    }
    // Also when an apply acknowledged the item while the rewrite waited for the write lock:
    // otherwise the portal would never learn of the new payment.
    if (!rewritten) {
        // The portal may know it: withdraw it and register anew at a price from the current lists.
        auto created_at = now_rfc3339();
        if (!created_at) return std::unexpected(std::move(created_at.error()));
        auto payment_groups = list_payment_groups(conn);
        if (!payment_groups) return std::unexpected(std::move(payment_groups.error()));
        auto groups = list_competition_groups(conn);
        if (!groups) return std::unexpected(std::move(groups.error()));
        const auto price =
            resolve_price_cents(request.competitor_id, latest.competition_group_name, *groups, *payment_groups);
        if (!price) return fail(kGroupPriceNotResolved);
        const std::string registration_id = new_registration_id();
        auto written = replace_registration_tx(conn, ReplaceRegistrationInputs{
                                                         .event_id = request.event_id,
                                                         .competitor_id = request.competitor_id,
                                                         .paid_price_cents = request.paid_price_cents,
                                                         .payment_method = request.payment_method,
                                                         .created_at = *created_at,
                                                         .registration_id = registration_id,
                                                         .device_id = *device_id,
                                                         .course_id = latest.course_id,
                                                         .competition_group_name = latest.competition_group_name,
                                                         .price_cents = *price,
                                                     });
        if (!written) return std::unexpected(std::move(written.error()));
    }
    return read_mutation_response(conn, request.event_id);
}

Result<DesktopMutationResponse> claim_reserved_code(db::Connection& conn,
                                                    const DesktopClaimReservedCodeRequest& request) {
    const std::string& code = request.kav_code;  // the page trims it
    std::optional<std::string> dob;
    if (request.birth_year) dob = std::to_string(*request.birth_year) + "-01-01";

    auto reserved = query_count(conn, "SELECT COUNT(*) AS count FROM reserved_codes WHERE code = ? AND is_reserved = 1", code);
    if (!reserved) return std::unexpected(std::move(reserved.error()));
    auto existing = db::query_rows<BaseCompetitorRow>(
        conn,
        "SELECT competitor_id, kav_number, first_name, last_name, gender, dob, club, si_card FROM "
        "source_competitors WHERE kav_number = ?",
        code);
    if (!existing) return std::unexpected(std::move(existing.error()));
    const bool create_competitor = existing->empty();
    const std::string competitor_id = create_competitor ? code : existing->front().competitor_id;
    const std::string group_name = request.competition_group_name.value_or("");

    auto groups = list_competition_groups(conn);
    if (!groups) return std::unexpected(std::move(groups.error()));
    auto payment_groups = list_payment_groups(conn);
    if (!payment_groups) return std::unexpected(std::move(payment_groups.error()));
    std::int64_t price = 0;
    if (!group_name.empty()) {
        if (!find_group(*groups, group_name)) return fail(kCompetitionGroupNotFound);
        price = resolve_price_cents(competitor_id, group_name, *groups, *payment_groups).value_or(0);
    }
    auto device_id = device_id_of(conn);
    if (!device_id) return std::unexpected(std::move(device_id.error()));
    auto created_at = now_rfc3339();
    if (!created_at) return std::unexpected(std::move(created_at.error()));
    const std::string registration_id = new_registration_id();

    auto written = claim_reserved_code_tx(
        conn, ClaimReservedCodeInputs{
                  .create_competitor = create_competitor,
                  .competitor_id = competitor_id,
                  .code = code,
                  .event_id = request.event_id,
                  .course_id = request.course_id,
                  .birth_year = request.birth_year,
                  .gender = request.gender ? std::optional<std::string_view>(*request.gender) : std::nullopt,
                  .dob = dob ? std::optional<std::string_view>(*dob) : std::nullopt,
                  .code_was_reserved = *reserved > 0,
                  .created_at = *created_at,
                  .competition_group_name = group_name,
                  .registration_id = registration_id,
                  .device_id = *device_id,
                  .price_cents = price,
              });
    if (!written) return std::unexpected(std::move(written.error()));
    return read_mutation_response(conn, request.event_id);
}

Result<std::vector<PaymentGroupPayload>> add_payment_group_member(db::Connection& conn,
                                                                  const DesktopAddPaymentGroupMemberRequest& request) {
    auto groups = query_count(conn, "SELECT COUNT(*) AS count FROM payment_groups WHERE payment_group_id = ?",
                        request.payment_group_id);
    if (!groups) return std::unexpected(std::move(groups.error()));
    if (*groups == 0) return fail(kPaymentGroupNotFound);
    auto created_at = now_rfc3339();
    if (!created_at) return std::unexpected(std::move(created_at.error()));
    auto written = add_payment_group_member_tx(conn, AddPaymentGroupMemberInputs{
                                                         .payment_group_id = request.payment_group_id,
                                                         .competitor_id = request.competitor_id,
                                                         .created_at = *created_at,
                                                     });
    if (!written) return std::unexpected(std::move(written.error()));
    return list_payment_groups(conn);
}

Result<DesktopEventState> clear_registration(db::Connection& conn, const DesktopClearRegistrationRequest& request) {
    auto registered = query_count(conn, "SELECT COUNT(*) AS count FROM registrations WHERE event_id = ? AND competitor_id = ?",
                            request.event_id, request.competitor_id);
    if (!registered) return std::unexpected(std::move(registered.error()));
    if (*registered == 0) return fail(kNoRegistrationToClear);
    auto device_id = device_id_of(conn);
    if (!device_id) return std::unexpected(std::move(device_id.error()));
    // A cleared item is written exactly when the portal may know one of the registrations.
    auto synced = count_synced_registrations(conn, request.event_id, request.competitor_id, *device_id);
    if (!synced) return std::unexpected(std::move(synced.error()));
    auto created_at = now_rfc3339();
    if (!created_at) return std::unexpected(std::move(created_at.error()));
    auto written = clear_registration_tx(conn, ClearRegistrationInputs{
                                                   .write_cleared = *synced > 0,
                                                   .event_id = request.event_id,
                                                   .competitor_id = request.competitor_id,
                                                   .created_at = *created_at,
                                                   .device_id = *device_id,
                                               });
    if (!written) return std::unexpected(std::move(written.error()));
    return load_event_state(conn, request.event_id);
}

Result<void> set_competition_group(db::Connection& conn, const DesktopSetCompetitionGroupRequest& request) {
    // Stays on this desk until a registration carries it; the name is not checked.
    return select_competition_group(conn, request.event_id, request.competitor_id, request.competition_group_name);
}

Result<void> update_competitor_data(db::Connection& conn, const DesktopUpdateCompetitorDataRequest& request) {
    // Two separate statements: a failure of the second leaves the first in place.
    if (request.gender) {
        auto r = db::execute(conn, "UPDATE source_competitors SET gender = ? WHERE competitor_id = ?", *request.gender,
                             request.competitor_id);
        if (!r) return r;
    }
    if (request.dob) {
        return db::execute(conn, "UPDATE source_competitors SET dob = ? WHERE competitor_id = ?", *request.dob,
                           request.competitor_id);
    }
    return {};
}

Result<void> desktop_set_competition_group(const AppState& state, const DesktopSetCompetitionGroupRequest& request) {
    auto conn = open_db_connection(state);
    if (!conn) return fail(std::move(conn.error()));
    return set_competition_group(*conn, request);
}

Result<void> desktop_update_competitor_data(const AppState& state, const DesktopUpdateCompetitorDataRequest& request) {
    auto conn = open_db_connection(state);
    if (!conn) return fail(std::move(conn.error()));
    return update_competitor_data(*conn, request);
}

}  // namespace quillonda
