/*
 * Checks the outbox payload codecs. Each encoder writes a payload record as compact JSON with its
 * keys in a fixed order. The registration decoder accepts keys in any order, extra keys and the
 * positional array form. Decoded registrations are written out again, so every accepted input is
 * compared against one canonical text, and each refusal is compared by its message without
 * position.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "records/outbox.hpp"
#include "reread.hpp"

namespace quillonda {
namespace {

// A sample carrying what the encoder must preserve: an escaped quote and é in competitorId, a
// negative paid price, and a timestamp with fractional seconds.
RegistrationPayload registration() {
    return {.registration_id = "0b6f3c1e-8f2a-4c1d-9e3b-2a7d5c4b1f00",
            .device_id = "key-1",
            .event_id = "e1",
            .competitor_id = "c\"1é",
            .course_id = "r1",
            .competition_group_name = "M21",
            .price_cents = 1500,
            .paid_price_cents = -500,
            .payment_method = "cash",
            .created_at_device = "2026-04-12T09:30:00.25Z",
            .local_seq = 7};
}

// The canonical text: keys in field order rather than sorted, the quote escaped, and é written as
// is.
constexpr std::string_view kRegistrationText =
    R"({"registrationId":"0b6f3c1e-8f2a-4c1d-9e3b-2a7d5c4b1f00","deviceId":"key-1","eventId":"e1",)"
    R"("competitorId":"c\"1é","courseId":"r1","competitionGroupName":"M21","priceCents":1500,)"
    R"("paidPriceCents":-500,"paymentMethod":"cash","createdAtDevice":"2026-04-12T09:30:00.25Z","localSeq":7})";

TEST(OutboxPayloads, WrittenKeyByKeyInOrder) {
    struct Case {
        const char* name;
        std::string text;
        std::string_view expected;
    };
    // Unset optional claim fields are written as null instead of being left out, and birthYear
    // comes last, after isManualKav. competitorId and kavNumber may simply repeat the code.
    const Case cases[] = {
        {"registration", encode_registration_payload(registration()), kRegistrationText},
        {"cleared",
         encode_registration_cleared_payload(
             {.event_id = "e1", .competitor_id = "c1", .created_at_device = "2026-04-12T09:30:00Z", .local_seq = 8}),
         R"({"eventId":"e1","competitorId":"c1","createdAtDevice":"2026-04-12T09:30:00Z","localSeq":8})"},
        {"claim of a reserved code without birth year or gender",
         encode_reserved_code_claimed_payload(
             {.code = "R100", .competitor_id = "R100", .kav_number = "R100", .is_manual_kav = false}),
         R"({"code":"R100","competitorId":"R100","kavNumber":"R100","firstName":null,"lastName":null,)"
         R"("gender":null,"dob":null,"club":null,"siCard":null,"county":null,"email":null,)"
         R"("isManualKav":false,"birthYear":null})"},
        {"claim of a typed code with birth year and gender",
         encode_reserved_code_claimed_payload({.code = "51234",
                                               .competitor_id = "c7",
                                               .kav_number = "51234",
                                               .gender = "female",
                                               .dob = "1987-01-01",
                                               .is_manual_kav = true,
                                               .birth_year = 1987}),
         R"({"code":"51234","competitorId":"c7","kavNumber":"51234","firstName":null,"lastName":null,)"
         R"("gender":"female","dob":"1987-01-01","club":null,"siCard":null,"county":null,"email":null,)"
         R"("isManualKav":true,"birthYear":1987})"},
        {"member added", encode_payment_group_member_added_payload({.payment_group_id = "pg1", .competitor_id = "c1"}),
         R"({"paymentGroupId":"pg1","competitorId":"c1"})"},
    };
    for (const auto& c : cases) {
        // Each output is compared as exact text, so key order, spacing and escapes are all fixed.
        EXPECT_EQ(c.text, c.expected) << c.name;
    }
}

// The payment rewrite stores the payload with sorted keys, and snapshots may use any order.
TEST(OutboxPayloads, RegistrationReadInAnyForm) {
    struct Case {
        const char* name;
        std::string_view text;
        std::string_view expected;  // the payload written again, or "error: " and the message
    };
    // Nothing checks content: a non-UUID id, empty strings, a negative price and the i64 minimum
    // localSeq all round-trip unchanged. An array of 10 is refused, and a repeated key is a
    // duplicate-field error. When only one key is present and it has the wrong type, the type
    // error is reported ahead of the missing keys.
    const Case cases[] = {
        {"as written", kRegistrationText, kRegistrationText},
        {"sorted keys and an unknown key",
         R"({"competitionGroupName":"M21","competitorId":"c\"1é","courseId":"r1",)"
         R"("createdAtDevice":"2026-04-12T09:30:00.25Z","deviceId":"key-1","eventId":"e1","extra":[{}],)"
         R"("localSeq":7,"paidPriceCents":-500,"paymentMethod":"cash","priceCents":1500,)"
         R"("registrationId":"0b6f3c1e-8f2a-4c1d-9e3b-2a7d5c4b1f00"})",
         kRegistrationText},
        {"array form of 11",
         R"(["0b6f3c1e-8f2a-4c1d-9e3b-2a7d5c4b1f00","key-1","e1","c\"1é","r1","M21",1500,-500,"cash",)"
         R"("2026-04-12T09:30:00.25Z",7])",
         kRegistrationText},
        {"no content checks",
         R"({"registrationId":"not-a-uuid","deviceId":"","eventId":"","competitorId":"","courseId":"",)"
         R"("competitionGroupName":"","priceCents":-1,"paidPriceCents":0,"paymentMethod":"",)"
         R"("createdAtDevice":"","localSeq":-9223372036854775808})",
         R"({"registrationId":"not-a-uuid","deviceId":"","eventId":"","competitorId":"","courseId":"",)"
         R"("competitionGroupName":"","priceCents":-1,"paidPriceCents":0,"paymentMethod":"",)"
         R"("createdAtDevice":"","localSeq":-9223372036854775808})"},
        {"array form of 10",
         R"(["0b6f3c1e-8f2a-4c1d-9e3b-2a7d5c4b1f00","key-1","e1","c1","r1","M21",1500,-500,"cash","t"])",
         "error: invalid length 10, expected struct RegistrationPayload with 11 elements"},
        {"without localSeq",
         R"({"registrationId":"r","deviceId":"d","eventId":"e","competitorId":"c","courseId":"r1",)"
         R"("competitionGroupName":"M21","priceCents":1,"paidPriceCents":1,"paymentMethod":"cash",)"
         R"("createdAtDevice":"t"})",
         "error: missing field `localSeq`"},
        {"price null",
         R"({"registrationId":"r","deviceId":"d","eventId":"e","competitorId":"c","courseId":"r1",)"
         R"("competitionGroupName":"M21","priceCents":null,"paidPriceCents":1,"paymentMethod":"cash",)"
         R"("createdAtDevice":"t","localSeq":1})",
         "error: invalid type: null, expected i64"},
        {"paid price with a fraction", R"({"paidPriceCents":1.5})",
         "error: invalid type: floating point `1.5`, expected i64"},
        {"group name null", R"({"competitionGroupName":null})", "error: invalid type: null, expected a string"},
        {"key twice", R"({"localSeq":1,"localSeq":1})", "error: duplicate field `localSeq`"},
        {"a string", R"("x")", R"(error: invalid type: string "x", expected struct RegistrationPayload)"},
    };
    for (const auto& c : cases) {
        auto decoded = decode_registration_payload(c.text);
        // Re-encoding produces the canonical key order, so inputs in any form are compared against
        // one text.
        std::string got = decoded ? encode_registration_payload(*decoded)
                                  : "error: " + testing::without_position(decoded.error());
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

}  // namespace
}  // namespace quillonda
