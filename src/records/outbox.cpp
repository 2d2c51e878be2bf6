/*
 * Every encoder passes its record straight to json::to_json, so keys and their order come from the
 * QUILLONDA_RECORD blocks in the header; the registration payload alone has a decoder, through
 * json::read_body.
 */
#include "records/outbox.hpp"

#include "json/record.hpp"

namespace quillonda {

std::string encode_registration_payload(const RegistrationPayload& payload) { return json::to_json(payload); }

std::string encode_registration_cleared_payload(const RegistrationClearedPayload& payload) {
    return json::to_json(payload);
}

std::string encode_reserved_code_claimed_payload(const ReservedCodeClaimedPayload& payload) {
    return json::to_json(payload);
}

std::string encode_payment_group_member_added_payload(const PaymentGroupMemberAddedPayload& payload) {
    return json::to_json(payload);
}

Result<RegistrationPayload> decode_registration_payload(std::string_view text) {
    return json::read_body<RegistrationPayload>(text);
}

}  // namespace quillonda
