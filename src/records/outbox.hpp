/*
 * Declares the payload records of four outbox item types and the camelCase JSON key of each
 * member. The structs only hold values; the QUILLONDA_RECORD blocks at the end list each member
 * with its key, and the encoders in outbox.cpp write through those lists. Only the registration
 * payload can be decoded back into a record.
 */
#pragma once

// The JSON texts stored in the outbox's payload column, one record per item type.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/record.hpp"
#include "result.hpp"

namespace quillonda {

// "registration_created"; also the form of a snapshot's registrations.
struct RegistrationPayload {
    // Ids are kept as opaque strings; nothing here checks their form or that they are non-empty.
    std::string registration_id;
    std::string device_id;
    std::string event_id;
    std::string competitor_id;
    std::string course_id;
    std::string competition_group_name;
    // Money is in whole cents as 64-bit integers, so 12.50 travels as 1250 with no rounding in the
    // text.
    std::int64_t price_cents = 0;
    // The paid amount is held apart from the price, so the two can differ; nothing here ties them
    // together.
    std::int64_t paid_price_cents = 0;
    std::string payment_method;
    // Times stay text, written exactly as the device gave them.
    std::string created_at_device;
    std::int64_t local_seq = 0;

    // Defaulted equality compares all eleven members, local_seq included, so two copies of one
    // registration with different numbers differ.
    friend bool operator==(const RegistrationPayload&, const RegistrationPayload&) = default;
};

// "registration_cleared": withdraws every registration of a competitor for an event.
struct RegistrationClearedPayload {
    // The event and competitor pair alone selects what is withdrawn; no registration id is
    // carried.
    std::string event_id;
    std::string competitor_id;
    std::string created_at_device;
    std::int64_t local_seq = 0;  // the cleared item's own number

    friend bool operator==(const RegistrationClearedPayload&, const RegistrationClearedPayload&) = default;
};

// "reserved_code_claimed"
struct ReservedCodeClaimedPayload {
    // The first three members are always written; each later one may be absent.
    std::string code;
    std::string competitor_id;
    std::string kav_number;
    std::optional<std::string> first_name;
    std::optional<std::string> last_name;
    std::optional<std::string> gender;
    std::optional<std::string> dob;
    std::optional<std::string> club;
    std::optional<std::string> si_card;
    std::optional<std::string> county;
    std::optional<std::string> email;
    // An optional bool has three states: true, false and absent.
    std::optional<bool> is_manual_kav;
    // The birth year is a 32-bit integer held beside dob, and either may be absent without the
    // other.
    std::optional<std::int32_t> birth_year;

    friend bool operator==(const ReservedCodeClaimedPayload&, const ReservedCodeClaimedPayload&) = default;
};

// "payment_group_member_added"
struct PaymentGroupMemberAddedPayload {
    std::string payment_group_id;
    std::string competitor_id;

    friend bool operator==(const PaymentGroupMemberAddedPayload&, const PaymentGroupMemberAddedPayload&) = default;
};

// Compact text, every key in the record's order, absent values as null. Writing into memory
// cannot fail, so these return the text itself.
std::string encode_registration_payload(const RegistrationPayload& payload);
std::string encode_registration_cleared_payload(const RegistrationClearedPayload& payload);
// The reserved-code text always holds all thirteen keys, even when only the first three are set.
std::string encode_reserved_code_claimed_payload(const ReservedCodeClaimedPayload& payload);
// Only two keys are written; this item carries no time or sequence number.
std::string encode_payment_group_member_added_payload(const PaymentGroupMemberAddedPayload& payload);

// One whole JSON text holding a RegistrationPayload (object or 11-element array form).
Result<RegistrationPayload> decode_registration_payload(std::string_view text);

}  // namespace quillonda

// The listed order is the order the encoders write the keys in; renaming a key changes the stored
// payload text and what the decoder accepts.
QUILLONDA_RECORD(quillonda::RegistrationPayload,
                 field("registrationId", &RegistrationPayload::registration_id),
                 field("deviceId", &RegistrationPayload::device_id),
                 field("eventId", &RegistrationPayload::event_id),
                 field("competitorId", &RegistrationPayload::competitor_id),
                 field("courseId", &RegistrationPayload::course_id),
                 field("competitionGroupName", &RegistrationPayload::competition_group_name),
                 field("priceCents", &RegistrationPayload::price_cents),
                 field("paidPriceCents", &RegistrationPayload::paid_price_cents),
                 field("paymentMethod", &RegistrationPayload::payment_method),
                 field("createdAtDevice", &RegistrationPayload::created_at_device),
                 field("localSeq", &RegistrationPayload::local_seq))

QUILLONDA_RECORD(quillonda::RegistrationClearedPayload,
                 field("eventId", &RegistrationClearedPayload::event_id),
                 field("competitorId", &RegistrationClearedPayload::competitor_id),
                 field("createdAtDevice", &RegistrationClearedPayload::created_at_device),
                 field("localSeq", &RegistrationClearedPayload::local_seq))

QUILLONDA_RECORD(quillonda::ReservedCodeClaimedPayload,
                 field("code", &ReservedCodeClaimedPayload::code),
                 field("competitorId", &ReservedCodeClaimedPayload::competitor_id),
                 field("kavNumber", &ReservedCodeClaimedPayload::kav_number),
                 field("firstName", &ReservedCodeClaimedPayload::first_name),
                 field("lastName", &ReservedCodeClaimedPayload::last_name),
                 field("gender", &ReservedCodeClaimedPayload::gender),
                 field("dob", &ReservedCodeClaimedPayload::dob),
                 field("club", &ReservedCodeClaimedPayload::club),
                 field("siCard", &ReservedCodeClaimedPayload::si_card),
                 field("county", &ReservedCodeClaimedPayload::county),
                 field("email", &ReservedCodeClaimedPayload::email),
                 field("isManualKav", &ReservedCodeClaimedPayload::is_manual_kav),
                 field("birthYear", &ReservedCodeClaimedPayload::birth_year))

QUILLONDA_RECORD(quillonda::PaymentGroupMemberAddedPayload,
                 field("paymentGroupId", &PaymentGroupMemberAddedPayload::payment_group_id),
                 field("competitorId", &PaymentGroupMemberAddedPayload::competitor_id))
