/*
 * Runs the desk's registration, payment-group and competitor write commands against the store.
 * Each command first reads what it checks (that the group, payment group or registration exists)
 * and what it needs: a price from the competition and payment group lists, the device id, the
 * current time and a fresh registration id. It then hands everything to one transaction function
 * and reads the state back, so the answer shows the write. Only update_registration_payment
 * repeats its check inside its own transaction. The other checks are reads made before the write
 * and are not repeated inside it.
 */
#include "database/registration.hpp"

#include <uuid/uuid.h>

#include <algorithm>
#include <string>

#include "database/price.hpp"
#include "database/reads.hpp"
#include "database/rows.hpp"
#include "database/settings.hpp"
#include "database/transactions.hpp"
#include "runtime/clock.hpp"
#include "runtime/state.hpp"

namespace quillonda {

namespace {

// What a payment change keeps of the registration it replaces.
struct StandingRegistrationRow {
    // The course and group are copied into the replacement registration. price_cents is used only
    // when the current lists give no price for that group.
    std::string course_id;
    std::string competition_group_name;
    std::int64_t price_cents = 0;
};

}  // namespace
}  // namespace quillonda

// The column names listed here match those the SELECT in update_registration_payment returns for
// this row.
QUILLONDA_RECORD(quillonda::StandingRegistrationRow,
                 field("course_id", &StandingRegistrationRow::course_id),
                 field("competition_group_name", &StandingRegistrationRow::competition_group_name),
                 field("price_cents", &StandingRegistrationRow::price_cents))

namespace quillonda {
namespace {

// Linear search by exact name. The first group with that name wins, and the result is null when
// none matches.
const CompetitionGroupPayload* find_group(const std::vector<CompetitionGroupPayload>& groups, std::string_view name) {
    auto it = std::ranges::find_if(groups, [&](const auto& g) { return g.name == name; });
    return it == groups.end() ? nullptr : &*it;
}

// The answer of the three registration commands, for the request's event.
Result<DesktopMutationResponse> read_mutation_response(db::Connection& conn, const std::string& event_id) {
    // The five fields are moved out of the loaded state, which is not used after the response is
    // built.
    auto state = load_event_state(conn, event_id);
    QUILLONDA_TRY(state);
    return DesktopMutationResponse{
        .selected_event_id = std::move(state->selected_event_id),
        .courses = std::move(state->courses),
        .selected_courses_by_competitor = std::move(state->selected_courses_by_competitor),
        .selected_registrations_by_competitor = std::move(state->selected_registrations_by_competitor),
        .recent_registrations = std::move(state->recent_registrations),
    };
}

}  // namespace

// uuid_unparse_lower writes 36 characters plus a terminating NUL, hence the 37-byte buffer and the
// string cut to 36.
std::string new_registration_id() {
    uuid_t uuid;
    uuid_generate_random(uuid);
    char text[37];
    uuid_unparse_lower(uuid, text);
    return std::string(text, 36);
}

Result<DesktopMutationResponse> create_registration(db::Connection& conn,
                                                    const DesktopCreateRegistrationRequest& request) {
    // An unknown group name fails here, before any device id, time or id is produced.
    auto groups = list_competition_groups(conn);
    QUILLONDA_TRY(groups);
    if (!find_group(*groups, request.competition_group_name)) return fail(kCompetitionGroupNotFound);
    auto payment_groups = list_payment_groups(conn);
    QUILLONDA_TRY(payment_groups);
    // The group exists, so a price is always found.
    const auto price =
        resolve_price_cents(request.competitor_id, request.competition_group_name, *groups, *payment_groups);
    auto device_id = read_device_id(conn);
    QUILLONDA_TRY(device_id);
    auto created_at = now_rfc3339();
    QUILLONDA_TRY(created_at);
    // Generated outside the transaction, so a failed write only wastes the random id.
    const std::string registration_id = new_registration_id();
    // The write's own result is checked only for failure. The answer is then read in a separate
    // step after the transaction has finished.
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
    QUILLONDA_TRY(written);
    return read_mutation_response(conn, request.event_id);
}

Result<DesktopMutationResponse> update_registration_payment(db::Connection& conn,
                                                            const DesktopUpdateRegistrationPaymentRequest& request) {
    // An early answer without taking the write lock. The query inside the transaction below is the
    // one that decides.
    auto latest_rows = latest_registrations_by_competitor(conn, request.event_id);
    QUILLONDA_TRY(latest_rows);
    if (!latest_rows->contains(request.competitor_id)) return fail(kNoExistingRegistration);
    auto device_id = read_device_id(conn);
    QUILLONDA_TRY(device_id);
    auto created_at = now_rfc3339();
    QUILLONDA_TRY(created_at);
    // Made up front but used only if the change cannot be made in place and the registration is
    // replaced.
    const std::string registration_id = new_registration_id();

    // One transaction decides and writes: an apply that acknowledged the report, or a cycle
    // that sent it, while this change waited for the write lock is seen, and the new payment
    // never stands without its report.
    QUILLONDA_TRY(db::run_transaction(conn, [&]() -> Result<void> {
        // The latest registration is the one with the highest local_seq for this event and
        // competitor.
        auto latest = db::query_one<StandingRegistrationRow>(
            conn,
            "SELECT course_id, competition_group_name, price_cents FROM registrations WHERE event_id = ? AND "
            "competitor_id = ? ORDER BY local_seq DESC LIMIT 1",
            request.event_id, request.competitor_id);
        QUILLONDA_TRY(latest);
        // An empty optional means the registration disappeared between the early check and this
        // transaction.
        if (!*latest) return fail(kNoExistingRegistration);
        auto rewritten = update_latest_registration_payment(conn, UpdateLatestRegistrationPaymentInputs{
                                                                      .event_id = request.event_id,
                                                                      .competitor_id = request.competitor_id,
                                                                      .paid_price_cents = request.paid_price_cents,
                                                                      .payment_method = request.payment_method,
                                                                      .device_id = *device_id,
                                                                  });
        QUILLONDA_TRY(rewritten);
        // A true result means the latest registration took the new payment as it stood, and the
        // transaction commits with that alone. A false result leads on to the replacement.
        if (*rewritten) return {};
        // The portal may know it: withdraw it and register anew at a price from the current lists.
        // A group they cannot price (another desk's empty one, a course id the start-up fix-up
        // left, a group since removed) keeps the registration's own price: the operator changed
        // only what was paid, and recording that must not fail.
        auto payment_groups = list_payment_groups(conn);
        QUILLONDA_TRY(payment_groups);
        auto groups = list_competition_groups(conn);
        QUILLONDA_TRY(groups);
        const auto price =
            resolve_price_cents(request.competitor_id, (*latest)->competition_group_name, *groups, *payment_groups);
        // Course and group come from the latest row. For example, a stored price of 1500 cents
        // whose group the lists no longer price stays at 1500.
        return replace_registration(conn, ReplaceRegistrationInputs{
                                              .event_id = request.event_id,
                                              .competitor_id = request.competitor_id,
                                              .paid_price_cents = request.paid_price_cents,
                                              .payment_method = request.payment_method,
                                              .created_at = *created_at,
                                              .registration_id = registration_id,
                                              .device_id = *device_id,
                                              .course_id = (*latest)->course_id,
                                              .competition_group_name = (*latest)->competition_group_name,
                                              .price_cents = price.value_or((*latest)->price_cents),
                                          });
    }));
    // Read after the transaction has committed, so the response reflects either the in-place
    // change or the replacement.
    return read_mutation_response(conn, request.event_id);
}

Result<DesktopMutationResponse> claim_reserved_code(db::Connection& conn,
                                                    const DesktopClaimReservedCodeRequest& request) {
    const std::string& code = request.kav_code;  // the page trims it
    std::optional<std::string> dob;
    // Only a year is known, so it becomes January 1st of that year: 1987 gives "1987-01-01".
    if (request.birth_year) dob = std::to_string(*request.birth_year) + "-01-01";

    // The count only sets code_was_reserved. A code that is not reserved, or is unknown, still
    // goes on to be claimed.
    auto reserved = query_count(conn, "SELECT COUNT(*) AS count FROM reserved_codes WHERE code = ? AND is_reserved = 1", code);
    QUILLONDA_TRY(reserved);
    auto existing = db::query_rows<BaseCompetitorRow>(
        conn,
        "SELECT competitor_id, kav_number, first_name, last_name, gender, dob, club, si_card FROM "
        "source_competitors WHERE kav_number = ?",
        code);
    QUILLONDA_TRY(existing);
    // With no competitor holding this KAV number, a new one is created whose id is the code
    // itself. Otherwise the first row the query returns supplies the id.
    const bool create_competitor = existing->empty();
    const std::string competitor_id = create_competitor ? code : existing->front().competitor_id;
    // A missing group name becomes empty, which skips the group check and leaves the price at 0.
    const std::string group_name = request.competition_group_name.value_or("");

    auto groups = list_competition_groups(conn);
    QUILLONDA_TRY(groups);
    auto payment_groups = list_payment_groups(conn);
    QUILLONDA_TRY(payment_groups);
    std::int64_t price = 0;
    if (!group_name.empty()) {
        if (!find_group(*groups, group_name)) return fail(kCompetitionGroupNotFound);
        // The price is looked up with the competitor id chosen above, so a newly created
        // competitor is priced under the code as their id.
        price = resolve_price_cents(competitor_id, group_name, *groups, *payment_groups).value_or(0);
    }
    auto device_id = read_device_id(conn);
    QUILLONDA_TRY(device_id);
    auto created_at = now_rfc3339();
    QUILLONDA_TRY(created_at);
    const std::string registration_id = new_registration_id();

    // gender and dob are passed as views into the request and the local dob string, both of which
    // outlive this call.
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
    QUILLONDA_TRY(written);
    return read_mutation_response(conn, request.event_id);
}

Result<std::vector<PaymentGroupPayload>> add_payment_group_member(db::Connection& conn,
                                                                  const DesktopAddPaymentGroupMemberRequest& request) {
    // The payment group must exist. The competitor id is not checked here before the member is
    // added.
    auto groups = query_count(conn, "SELECT COUNT(*) AS count FROM payment_groups WHERE payment_group_id = ?",
                        request.payment_group_id);
    QUILLONDA_TRY(groups);
    if (*groups == 0) return fail(kPaymentGroupNotFound);
    auto created_at = now_rfc3339();
    QUILLONDA_TRY(created_at);
    auto written = add_payment_group_member_tx(conn, AddPaymentGroupMemberInputs{
                                                         .payment_group_id = request.payment_group_id,
                                                         .competitor_id = request.competitor_id,
                                                         .created_at = *created_at,
                                                     });
    QUILLONDA_TRY(written);
    // The whole payment group list is read back, not only the changed group.
    return list_payment_groups(conn);
}

Result<DesktopEventState> clear_registration(db::Connection& conn, const DesktopClearRegistrationRequest& request) {
    // Counts every registration of the competitor for the event, whatever its device or sync
    // state. Zero means there is nothing to clear.
    auto registered = query_count(conn, "SELECT COUNT(*) AS count FROM registrations WHERE event_id = ? AND competitor_id = ?",
                                  request.event_id, request.competitor_id);
    QUILLONDA_TRY(registered);
    if (*registered == 0) return fail(kNoRegistrationToClear);
    auto device_id = read_device_id(conn);
    QUILLONDA_TRY(device_id);
    // A cleared item is written exactly when the portal may know one of the registrations.
    auto synced = count_synced_registrations(conn, request.event_id, request.competitor_id, *device_id);
    QUILLONDA_TRY(synced);
    auto created_at = now_rfc3339();
    QUILLONDA_TRY(created_at);
    // write_cleared is true once at least one of those registrations counts as synced for this
    // device id. With none synced, no cleared item is asked for.
    auto cleared = clear_registration_tx(conn, ClearRegistrationInputs{
                                                   .write_cleared = *synced > 0,
                                                   .event_id = request.event_id,
                                                   .competitor_id = request.competitor_id,
                                                   .created_at = *created_at,
                                                   .device_id = *device_id,
                                               });
    QUILLONDA_TRY(cleared);
    // Gone while the clear waited for the write lock.
    if (!*cleared) return fail(kNoRegistrationToClear);
    // Unlike the three registration commands, the full event state is returned here.
    return load_event_state(conn, request.event_id);
}

Result<void> set_competition_group(db::Connection& conn, const DesktopSetCompetitionGroupRequest& request) {
    // Stays on this desk until a registration carries it; the name is not checked.
    return select_competition_group(conn, request.event_id, request.competitor_id, request.competition_group_name);
}

Result<void> update_competitor_data(db::Connection& conn, const DesktopUpdateCompetitorDataRequest& request) {
    // Two separate statements: a failure of the second leaves the first in place. Only columns
    // the register's index does not hold, which no stale mark follows: not a RegisterWrites.
    if (request.gender) {
        // The gender and dob fields are each optional and are written as the request carries them,
        // with no format check on dob here.
        QUILLONDA_TRY(db::execute(conn, "UPDATE source_competitors SET gender = ? WHERE competitor_id = ?",
                                  *request.gender, request.competitor_id));
    }
    if (request.dob) {
        return db::execute(conn, "UPDATE source_competitors SET dob = ? WHERE competitor_id = ?", *request.dob,
                           request.competitor_id);
    }
    // With neither field set, nothing is written and the call succeeds.
    return {};
}

// Each command opens its own connection and passes it to the same function that callers holding a
// connection use.
Result<void> desktop_set_competition_group(const AppState& state, const DesktopSetCompetitionGroupRequest& request) {
    auto conn = open_db_connection(state);
    QUILLONDA_TRY(conn);
    return set_competition_group(*conn, request);
}

Result<void> desktop_update_competitor_data(const AppState& state, const DesktopUpdateCompetitorDataRequest& request) {
    auto conn = open_db_connection(state);
    QUILLONDA_TRY(conn);
    return update_competitor_data(*conn, request);
}

}  // namespace quillonda
