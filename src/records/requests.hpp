/*
 * Plain value records for the page's request arguments, each with defaulted equality and a
 * QUILLONDA_RECORD block mapping its members to the camelCase keys the page sends. Members the
 * page may leave out are std::optional; all others are plain strings or 64-bit integers. No
 * member's value is checked in this header.
 */
#pragma once

// The records that eight commands take as their `request` argument, decoded by
// json::decode_value, whose error text is the detail of the argument error.

#include <cstdint>
#include <optional>
#include <string>

#include "json/record.hpp"

namespace quillonda {

struct DesktopQueryCompetitorsRequest {
    std::string filter_id;  // "all" or a payment group id
    // The query is plain text; nothing here trims or checks it.
    std::string query;

    friend bool operator==(const DesktopQueryCompetitorsRequest&, const DesktopQueryCompetitorsRequest&) = default;
};

// Carries only the page's choices: no registration id, device id, price or time, which
// RegistrationPayload holds besides these.
struct DesktopCreateRegistrationRequest {
    std::string event_id;
    std::string competitor_id;
    std::string course_id;
    std::string competition_group_name;
    // Whole cents, so 12.50 paid arrives as 1250.
    std::int64_t paid_price_cents = 0;
    std::string payment_method;

    friend bool operator==(const DesktopCreateRegistrationRequest&, const DesktopCreateRegistrationRequest&) = default;
};

// The registration is named by event and competitor, not by a registration id.
struct DesktopUpdateRegistrationPaymentRequest {
    std::string event_id;
    std::string competitor_id;
    std::int64_t paid_price_cents = 0;
    std::string payment_method;

    friend bool operator==(const DesktopUpdateRegistrationPaymentRequest&,
                           const DesktopUpdateRegistrationPaymentRequest&) = default;
};

// Same two ids, under the same keys, as RegistrationClearedPayload's first two members, without
// its time or sequence number.
struct DesktopClearRegistrationRequest {
    std::string event_id;
    std::string competitor_id;

    friend bool operator==(const DesktopClearRegistrationRequest&, const DesktopClearRegistrationRequest&) = default;
};

// Names the registration by event and competitor, like the payment update.
struct DesktopSetCompetitionGroupRequest {
    std::string event_id;
    std::string competitor_id;
    // A plain string here, but optional in the claim request below.
    std::string competition_group_name;

    friend bool operator==(const DesktopSetCompetitionGroupRequest&, const DesktopSetCompetitionGroupRequest&) = default;
};

struct DesktopUpdateCompetitorDataRequest {
    std::string competitor_id;
    // Either may be absent, so a request may carry gender, dob, both or neither beside the
    // competitor id.
    std::optional<std::string> gender;
    std::optional<std::string> dob;

    friend bool operator==(const DesktopUpdateCompetitorDataRequest&, const DesktopUpdateCompetitorDataRequest&) = default;
};

// The same members and keys as PaymentGroupMemberAddedPayload.
struct DesktopAddPaymentGroupMemberRequest {
    std::string payment_group_id;
    std::string competitor_id;

    friend bool operator==(const DesktopAddPaymentGroupMemberRequest&,
                           const DesktopAddPaymentGroupMemberRequest&) = default;
};

// A newcomer registered under a typed or reserved member code.
struct DesktopClaimReservedCodeRequest {
    // One code member under the key kavCode, where ReservedCodeClaimedPayload keeps code and
    // kav_number apart.
    std::string kav_code;
    std::string event_id;
    std::string course_id;
    // Optional here, unlike the plain string of the create request.
    std::optional<std::string> competition_group_name;
    // The same optional 32-bit type as the claimed payload's birth_year.
    std::optional<std::int32_t> birth_year;
    std::optional<std::string> gender;

    friend bool operator==(const DesktopClaimReservedCodeRequest&, const DesktopClaimReservedCodeRequest&) = default;
};

}  // namespace quillonda

// The key strings here are what the page must send; changing one changes the argument the command
// accepts.
QUILLONDA_RECORD(quillonda::DesktopQueryCompetitorsRequest,
                 field("filterId", &DesktopQueryCompetitorsRequest::filter_id),
                 field("query", &DesktopQueryCompetitorsRequest::query))

QUILLONDA_RECORD(quillonda::DesktopCreateRegistrationRequest,
                 field("eventId", &DesktopCreateRegistrationRequest::event_id),
                 field("competitorId", &DesktopCreateRegistrationRequest::competitor_id),
                 field("courseId", &DesktopCreateRegistrationRequest::course_id),
                 field("competitionGroupName", &DesktopCreateRegistrationRequest::competition_group_name),
                 field("paidPriceCents", &DesktopCreateRegistrationRequest::paid_price_cents),
                 field("paymentMethod", &DesktopCreateRegistrationRequest::payment_method))

QUILLONDA_RECORD(quillonda::DesktopUpdateRegistrationPaymentRequest,
                 field("eventId", &DesktopUpdateRegistrationPaymentRequest::event_id),
                 field("competitorId", &DesktopUpdateRegistrationPaymentRequest::competitor_id),
                 field("paidPriceCents", &DesktopUpdateRegistrationPaymentRequest::paid_price_cents),
                 field("paymentMethod", &DesktopUpdateRegistrationPaymentRequest::payment_method))

QUILLONDA_RECORD(quillonda::DesktopClearRegistrationRequest,
                 field("eventId", &DesktopClearRegistrationRequest::event_id),
                 field("competitorId", &DesktopClearRegistrationRequest::competitor_id))

QUILLONDA_RECORD(quillonda::DesktopSetCompetitionGroupRequest,
                 field("eventId", &DesktopSetCompetitionGroupRequest::event_id),
                 field("competitorId", &DesktopSetCompetitionGroupRequest::competitor_id),
                 field("competitionGroupName", &DesktopSetCompetitionGroupRequest::competition_group_name))

QUILLONDA_RECORD(quillonda::DesktopUpdateCompetitorDataRequest,
                 field("competitorId", &DesktopUpdateCompetitorDataRequest::competitor_id),
                 field("gender", &DesktopUpdateCompetitorDataRequest::gender),
                 field("dob", &DesktopUpdateCompetitorDataRequest::dob))

QUILLONDA_RECORD(quillonda::DesktopAddPaymentGroupMemberRequest,
                 field("paymentGroupId", &DesktopAddPaymentGroupMemberRequest::payment_group_id),
                 field("competitorId", &DesktopAddPaymentGroupMemberRequest::competitor_id))

QUILLONDA_RECORD(quillonda::DesktopClaimReservedCodeRequest,
                 field("kavCode", &DesktopClaimReservedCodeRequest::kav_code),
                 field("eventId", &DesktopClaimReservedCodeRequest::event_id),
                 field("courseId", &DesktopClaimReservedCodeRequest::course_id),
                 field("competitionGroupName", &DesktopClaimReservedCodeRequest::competition_group_name),
                 field("birthYear", &DesktopClaimReservedCodeRequest::birth_year),
                 field("gender", &DesktopClaimReservedCodeRequest::gender))
