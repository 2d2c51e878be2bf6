/*
 * Checks that argument values decode into four request records declared with QUILLONDA_RECORD, and
 * that each outcome is either the record written back as JSON or an error text. The helper outcome
 * parses the argument text into a json::Value, decodes it as the chosen record type and writes the
 * result back, so one table of cases can compare plain strings. The table covers the object form,
 * keyed by exact-case names, and the array form, whose elements follow the declared field order.
 * It also covers number kind and range faults and the order in which faults are reported. A second
 * test checks the helpers that wrap a decode error with the argument key and command name.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "json/record.hpp"

namespace args_test {

// Both fields are required strings; the "empty query accepted" case shows that an empty string
// still counts as present.
struct DesktopQueryCompetitorsRequest {
    std::string filter_id;
    std::string query;
};

// paid_price_cents is a signed 64-bit integer, and the -500 case shows negative values are kept as
// they are; every member here is a required key.
struct DesktopCreateRegistrationRequest {
    std::string event_id;
    std::string competitor_id;
    std::string course_id;
    std::string competition_group_name;
    std::int64_t paid_price_cents = 0;
    std::string payment_method;
};

// The optional members may be absent or null in the argument, and either way they are written back
// as null.
struct DesktopUpdateCompetitorDataRequest {
    std::string competitor_id;
    std::optional<std::string> gender;
    std::optional<std::string> dob;
};

// birth_year accepts only JSON integers that fit in 32 bits; a fraction, a string, or 3000000000
// is rejected.
struct DesktopClaimReservedCodeRequest {
    std::string kav_code;
    std::string event_id;
    std::string course_id;
    std::optional<std::string> competition_group_name;
    std::optional<std::int32_t> birth_year;
    std::optional<std::string> gender;
};

}  // namespace args_test

// Each field entry binds a JSON key to a member, and matching is case-sensitive. The order of the
// entries is the order keys are written back, the order used to pick the first absent key, and the
// order the array form's elements map to.
QUILLONDA_RECORD(args_test::DesktopQueryCompetitorsRequest,
                 field("filterId", &args_test::DesktopQueryCompetitorsRequest::filter_id),
                 field("query", &args_test::DesktopQueryCompetitorsRequest::query))
QUILLONDA_RECORD(args_test::DesktopCreateRegistrationRequest,
                 field("eventId", &args_test::DesktopCreateRegistrationRequest::event_id),
                 field("competitorId", &args_test::DesktopCreateRegistrationRequest::competitor_id),
                 field("courseId", &args_test::DesktopCreateRegistrationRequest::course_id),
                 field("competitionGroupName", &args_test::DesktopCreateRegistrationRequest::competition_group_name),
                 field("paidPriceCents", &args_test::DesktopCreateRegistrationRequest::paid_price_cents),
                 field("paymentMethod", &args_test::DesktopCreateRegistrationRequest::payment_method))
QUILLONDA_RECORD(args_test::DesktopUpdateCompetitorDataRequest,
                 field("competitorId", &args_test::DesktopUpdateCompetitorDataRequest::competitor_id),
                 field("gender", &args_test::DesktopUpdateCompetitorDataRequest::gender),
                 field("dob", &args_test::DesktopUpdateCompetitorDataRequest::dob))
QUILLONDA_RECORD(args_test::DesktopClaimReservedCodeRequest,
                 field("kavCode", &args_test::DesktopClaimReservedCodeRequest::kav_code),
                 field("eventId", &args_test::DesktopClaimReservedCodeRequest::event_id),
                 field("courseId", &args_test::DesktopClaimReservedCodeRequest::course_id),
                 field("competitionGroupName", &args_test::DesktopClaimReservedCodeRequest::competition_group_name),
                 field("birthYear", &args_test::DesktopClaimReservedCodeRequest::birth_year),
                 field("gender", &args_test::DesktopClaimReservedCodeRequest::gender))

namespace {

using namespace quillonda;
using namespace args_test;

// The decoded record written back, or the error text.
template <class T>
std::string outcome(std::string_view argument) {
    // A syntax fault is prefixed "unparsed: " so that it cannot be mistaken for a decode fault,
    // which is prefixed "error: ".
    auto value = json::parse_value(argument);
    if (!value) return "unparsed: " + value.error();
    auto decoded = json::decode_value<T>(*value);
    // Writing back lists every field, with absent optionals as null, so one expected string pins
    // down every decoded value.
    return decoded ? json::to_json(*decoded) : "error: " + decoded.error();
}

// decode is a std::function so that outcome instantiated for four different record types can share
// one array of cases.
struct Case {
    const char* name;
    std::function<std::string(std::string_view)> decode;
    const char* argument;
    const char* expected;  // the record written back, or "error: " and the detail
};

// Each name is a template instantiation that converts to the std::function held by Case.
const auto query = outcome<DesktopQueryCompetitorsRequest>;
const auto create = outcome<DesktopCreateRegistrationRequest>;
const auto competitor = outcome<DesktopUpdateCompetitorDataRequest>;
const auto claim = outcome<DesktopClaimReservedCodeRequest>;

// The trailing "deviceId" key is not declared on the record and is used to show that unknown keys
// are dropped.
constexpr const char* kCreate =
    R"({"eventId":"e","competitorId":"c","courseId":"k","competitionGroupName":"M21","paidPriceCents":-500,"paymentMethod":"cash","deviceId":"d"})";

// Several cases fix the order of reports. A wrong-typed key is reported before a missing one.
// Among wrong-typed keys, the first in byte order of key names wins: competitorId sorts before
// paidPriceCents, so its fault is named even though paidPriceCents comes first in the text.
// Numbers written as 12e0 or -0 arrive as floating point and are refused for i64. A value above
// the u64 range arrives as floating point too, so it gets an "invalid type" text rather than
// "invalid value".
TEST(ArgumentDecoder, DecodesBothFormsWithTheirTexts) {
    const Case cases[] = {
        {"empty query accepted", query, R"({"filterId":"all","query":""})", R"({"filterId":"all","query":""})"},
        {"other capitals are another key", query, R"({"filterid":"all","query":""})", "error: missing field `filterId`"},
        {"extra keys ignored, negative price kept", create, kCreate,
         R"({"eventId":"e","competitorId":"c","courseId":"k","competitionGroupName":"M21","paidPriceCents":-500,"paymentMethod":"cash"})"},
        {"optional keys absent", claim, R"({"kavCode":"R1","eventId":"e","courseId":"k"})",
         R"({"kavCode":"R1","eventId":"e","courseId":"k","competitionGroupName":null,"birthYear":null,"gender":null})"},
        {"optional keys null", claim,
         R"({"kavCode":"R1","eventId":"e","courseId":"k","competitionGroupName":null,"birthYear":null,"gender":null})",
         R"({"kavCode":"R1","eventId":"e","courseId":"k","competitionGroupName":null,"birthYear":null,"gender":null})"},
        {"year as a number", claim, R"({"kavCode":"R1","eventId":"e","courseId":"k","birthYear":1990})",
         R"({"kavCode":"R1","eventId":"e","courseId":"k","competitionGroupName":null,"birthYear":1990,"gender":null})"},
        {"year as a fraction", claim, R"({"kavCode":"R1","eventId":"e","courseId":"k","birthYear":1990.0})",
         "error: invalid type: floating point `1990.0`, expected i32"},
        {"year as text", claim, R"({"kavCode":"R1","eventId":"e","courseId":"k","birthYear":"1990"})",
         "error: invalid type: string \"1990\", expected i32"},
        {"year beyond 32 bits", claim, R"({"kavCode":"R1","eventId":"e","courseId":"k","birthYear":3000000000})",
         "error: invalid value: integer `3000000000`, expected i32"},
        {"year below 32 bits", claim, R"({"kavCode":"R1","eventId":"e","courseId":"k","birthYear":-3000000000})",
         "error: invalid value: integer `-3000000000`, expected i32"},
        {"price as text", create, R"({"paidPriceCents":"500"})", "error: invalid type: string \"500\", expected i64"},
        {"price as a fraction", create, R"({"paidPriceCents":1.5})", "error: invalid type: floating point `1.5`, expected i64"},
        {"price as 12e0", create, R"({"paidPriceCents":12e0})", "error: invalid type: floating point `12.0`, expected i64"},
        {"price as minus zero", create, R"({"paidPriceCents":-0})", "error: invalid type: floating point `-0.0`, expected i64"},
        {"price as null", create, R"({"paidPriceCents":null})", "error: invalid type: null, expected i64"},
        {"price as a boolean", create, R"({"paidPriceCents":false})", "error: invalid type: boolean `false`, expected i64"},
        {"price above i64", create, R"({"paidPriceCents":9223372036854775808})",
         "error: invalid value: integer `9223372036854775808`, expected i64"},
        {"price beyond 64 bits", create, R"({"paidPriceCents":18446744073709551616})",
         "error: invalid type: floating point `18446744073709551616.0`, expected i64"},
        {"text as an array", query, R"({"filterId":[],"query":""})", "error: invalid type: sequence, expected a string"},
        {"text as an object", query, R"({"filterId":{},"query":""})", "error: invalid type: map, expected a string"},
        {"text as null", query, R"({"filterId":null,"query":""})", "error: invalid type: null, expected a string"},
        {"type fault before missing key", query, R"({"query":5})", "error: invalid type: integer `5`, expected a string"},
        {"first key in byte order reported", create, R"({"paidPriceCents":"x","competitorId":1})",
         "error: invalid type: integer `1`, expected a string"},
        {"first absent key in declaration order", create, R"({"eventId":"e","competitorId":"c"})",
         "error: missing field `courseId`"},
        {"array form", query, R"(["all","x"])", R"({"filterId":"all","query":"x"})"},
        {"array form with nulls", competitor, R"(["c",null,null])", R"({"competitorId":"c","gender":null,"dob":null})"},
        {"array form too short", competitor, R"(["c"])", "error: invalid length 1, expected struct DesktopUpdateCompetitorDataRequest with 3 elements"},
        {"array form too long", query, R"(["all","x",1,2])", "error: invalid length 4, expected fewer elements in array"},
        {"array form element checked", query, R"(["all",1,2])", "error: invalid type: integer `1`, expected a string"},
        {"request as text", claim, R"("x")", "error: invalid type: string \"x\", expected struct DesktopClaimReservedCodeRequest"},
        {"request as a number", claim, "5", "error: invalid type: integer `5`, expected struct DesktopClaimReservedCodeRequest"},
        {"request as null", claim, "null", "error: invalid type: null, expected struct DesktopClaimReservedCodeRequest"},
    };
    // Each failure message carries the case name, and EXPECT_EQ lets the loop go on to report
    // every failing case.
    for (const Case& c : cases) {
        EXPECT_EQ(c.decode(c.argument), c.expected) << c.name;
    }
}

// The argument lacks courseId; invalid_args_text places that decode error after the argument key
// and command name. missing_key_text covers a key that is absent from the command entirely.
// array_text gives 6 elements, one for each field entry of the record.
TEST(ArgumentDecoder, ErrorTextsNameKeyAndCommand) {
    auto decoded = json::decode_value<DesktopCreateRegistrationRequest>(
        *json::parse_value(R"({"eventId":"e","competitorId":"c","competitionGroupName":"","paidPriceCents":1,"paymentMethod":"x"})"));
    // The assertion ends the test here if decoding succeeded, so decoded.error() is read only on
    // failure.
    ASSERT_FALSE(decoded);
    EXPECT_EQ(json::invalid_args_text("request", "desktop_create_registration", decoded.error()),
              "invalid args `request` for command `desktop_create_registration`: missing field `courseId`");
    EXPECT_EQ(json::missing_key_text("desktop_clear_registration", "request"),
              "command desktop_clear_registration missing required key request");
    EXPECT_EQ(json::array_text<DesktopClaimReservedCodeRequest>(), "struct DesktopClaimReservedCodeRequest with 6 elements");
}

}  // namespace
