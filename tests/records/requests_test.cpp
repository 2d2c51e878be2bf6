/*
 * Checks how the desktop command arguments, the value under `request`, are decoded into their
 * request records. Each case names a redecode instantiation for one record type, which turns the
 * argument into the decoded record written out again, or into an error. The whole table runs in
 * one loop. The cases pin key matching, which error is reported first, the array form, and how
 * absent optional members are written.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "records/requests.hpp"
#include "reread.hpp"

namespace quillonda {
namespace {

using testing::redecode;

// decode is a plain function pointer, so rows for different record types share one table.
struct Case {
    const char* name;
    std::string (*decode)(std::string_view);
    std::string_view argument;  // the value under `request`
    std::string_view expected;  // the decoded record written out, or "error: " and the detail
};

TEST(CommandArguments, DecodedFromTheRequestValue) {
    // Keys match only in their exact letter case. A repeated key keeps its later value here,
    // whereas the outbox registration decoder refuses it. Output follows field order whatever the
    // input order (filterId before query), and unknown keys such as deviceId are dropped. When two
    // keys have wrong types, the one reported is competitorId, which sorts before paidPriceCents
    // even though it comes later in the text.
    const Case cases[] = {
        {"search for everything", &redecode<DesktopQueryCompetitorsRequest>, R"({"query":"","filterId":"all"})",
         R"({"filterId":"all","query":""})"},
        {"key in other letter case", &redecode<DesktopQueryCompetitorsRequest>, R"({"filterid":"all","query":"x"})",
         "error: missing field `filterId`"},
        {"type fault before the missing key", &redecode<DesktopQueryCompetitorsRequest>, R"({"query":5})",
         "error: invalid type: integer `5`, expected a string"},
        {"a repeated key keeps the later value", &redecode<DesktopQueryCompetitorsRequest>,
         R"({"filterId":"a","query":"","filterId":"pg1"})", R"({"filterId":"pg1","query":""})"},
        {"too many elements", &redecode<DesktopQueryCompetitorsRequest>, R"(["all","x",1,2])",
         "error: invalid length 4, expected fewer elements in array"},

        {"create with an extra key and a negative payment", &redecode<DesktopCreateRegistrationRequest>,
         R"({"eventId":"e1","competitorId":"c1","courseId":"r1","competitionGroupName":"M21",)"
         R"("paidPriceCents":-500,"paymentMethod":"cash","deviceId":"x"})",
         R"({"eventId":"e1","competitorId":"c1","courseId":"r1","competitionGroupName":"M21",)"
         R"("paidPriceCents":-500,"paymentMethod":"cash"})"},
        {"create without course", &redecode<DesktopCreateRegistrationRequest>,
         R"({"eventId":"e1","competitorId":"c1","competitionGroupName":"M21","paidPriceCents":0,"paymentMethod":"cash"})",
         "error: missing field `courseId`"},
        {"payment as text", &redecode<DesktopCreateRegistrationRequest>, R"({"paidPriceCents":"500"})",
         R"(error: invalid type: string "500", expected i64)"},
        {"payment with a fraction", &redecode<DesktopCreateRegistrationRequest>, R"({"paidPriceCents":1.5})",
         "error: invalid type: floating point `1.5`, expected i64"},
        {"payment beyond i64", &redecode<DesktopCreateRegistrationRequest>, R"({"paidPriceCents":9223372036854775808})",
         "error: invalid value: integer `9223372036854775808`, expected i64"},
        {"two wrong keys: the first in byte order", &redecode<DesktopCreateRegistrationRequest>,
         R"({"paidPriceCents":"x","competitorId":1})", "error: invalid type: integer `1`, expected a string"},

        {"payment change in array form", &redecode<DesktopUpdateRegistrationPaymentRequest>,
         R"(["e1","c1",9223372036854775807,"transfer"])",
         R"({"eventId":"e1","competitorId":"c1","paidPriceCents":9223372036854775807,"paymentMethod":"transfer"})"},
        {"payment change array too short", &redecode<DesktopUpdateRegistrationPaymentRequest>, R"(["e1","c1"])",
         "error: invalid length 2, expected struct DesktopUpdateRegistrationPaymentRequest with 4 elements"},
        {"clear", &redecode<DesktopClearRegistrationRequest>, R"({"competitorId":"c1","eventId":"e1"})",
         R"({"eventId":"e1","competitorId":"c1"})"},
        {"group choice", &redecode<DesktopSetCompetitionGroupRequest>,
         R"({"eventId":"e1","competitorId":"c1","competitionGroupName":""})",
         R"({"eventId":"e1","competitorId":"c1","competitionGroupName":""})"},
        {"group choice with null group", &redecode<DesktopSetCompetitionGroupRequest>,
         R"({"eventId":"e1","competitorId":"c1","competitionGroupName":null})",
         "error: invalid type: null, expected a string"},
        {"competitor data, array with two nulls", &redecode<DesktopUpdateCompetitorDataRequest>,
         R"(["c1",null,null])", R"({"competitorId":"c1","gender":null,"dob":null})"},
        {"competitor data, array of one", &redecode<DesktopUpdateCompetitorDataRequest>, R"(["c1"])",
         "error: invalid length 1, expected struct DesktopUpdateCompetitorDataRequest with 3 elements"},
        {"competitor data as an object", &redecode<DesktopUpdateCompetitorDataRequest>,
         R"({"competitorId":"c1","dob":"1990-01-01","gender":"male"})",
         R"({"competitorId":"c1","gender":"male","dob":"1990-01-01"})"},
        {"member added", &redecode<DesktopAddPaymentGroupMemberRequest>, R"({"paymentGroupId":"pg1","competitorId":"c1"})",
         R"({"paymentGroupId":"pg1","competitorId":"c1"})"},

        {"claim with three keys", &redecode<DesktopClaimReservedCodeRequest>,
         R"({"kavCode":"R100","eventId":"e1","courseId":"r1"})",
         R"({"kavCode":"R100","eventId":"e1","courseId":"r1","competitionGroupName":null,"birthYear":null,"gender":null})"},
        {"claim with nulls", &redecode<DesktopClaimReservedCodeRequest>,
         R"({"kavCode":"R100","eventId":"e1","courseId":"r1","competitionGroupName":null,"birthYear":null,"gender":null})",
         R"({"kavCode":"R100","eventId":"e1","courseId":"r1","competitionGroupName":null,"birthYear":null,"gender":null})"},
        {"claim with every key", &redecode<DesktopClaimReservedCodeRequest>,
         R"({"kavCode":"R100","eventId":"e1","courseId":"r1","competitionGroupName":"N14","birthYear":1990,"gender":"female"})",
         R"({"kavCode":"R100","eventId":"e1","courseId":"r1","competitionGroupName":"N14","birthYear":1990,"gender":"female"})"},
        {"birth year 1990.0", &redecode<DesktopClaimReservedCodeRequest>, R"({"birthYear":1990.0})",
         "error: invalid type: floating point `1990.0`, expected i32"},
        {"birth year as text", &redecode<DesktopClaimReservedCodeRequest>, R"({"birthYear":"1990"})",
         R"(error: invalid type: string "1990", expected i32)"},
        {"birth year beyond i32", &redecode<DesktopClaimReservedCodeRequest>, R"({"birthYear":3000000000})",
         "error: invalid value: integer `3000000000`, expected i32"},
        {"request as a string", &redecode<DesktopClaimReservedCodeRequest>, R"("R100")",
         R"(error: invalid type: string "R100", expected struct DesktopClaimReservedCodeRequest)"},
        {"request as a number", &redecode<DesktopQueryCompetitorsRequest>, "12",
         "error: invalid type: integer `12`, expected struct DesktopQueryCompetitorsRequest"},
        {"request null", &redecode<DesktopClearRegistrationRequest>, "null",
         "error: invalid type: null, expected struct DesktopClearRegistrationRequest"},
        {"claim array too short", &redecode<DesktopClaimReservedCodeRequest>, R"(["R100","e1","r1",null,null])",
         "error: invalid length 5, expected struct DesktopClaimReservedCodeRequest with 6 elements"},
    };
    // In array form the i64 maximum 9223372036854775807 is accepted. Too few elements are refused
    // even when the missing ones could be null, as with the 1-element competitor data and the
    // 5-element claim, and 4 elements for the two-key query give "fewer elements". Absent claim
    // keys are written back as null. birthYear is an i32, so 3000000000, above 2147483647, is out
    // of range.
    for (const auto& c : cases) {
        // Each row compares the whole output text, so field order and the spelling of nulls are
        // checked along with the values.
        EXPECT_EQ(c.decode(c.argument), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace quillonda
