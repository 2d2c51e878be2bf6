/*
 * Feeds portal-form JSON bodies through reread<T> for each shared record type and compares the
 * desk-form text written back, or the decode error with its position suffix removed. The cases fix
 * the decoder's rules: keys may arrive in any order but are written in one fixed order, key names
 * are case-sensitive, unknown keys at any depth are skipped, and a repeated key fails. An absent
 * optional field becomes null, and a JSON array is accepted as a positional form of the record.
 * Types are strict: no number for a string or boolean, no float for an integer even when the float
 * is whole, and integers must fit the target width.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "records/shared.hpp"
#include "reread.hpp"

namespace quillonda {
namespace {

using testing::reread;

// One row of the table: a case name, the function that reads and rewrites the body, the input body
// and the expected output.
struct Case {
    const char* name;
    // A plain function pointer lets each row instantiate reread for a different record type while
    // all rows share one array.
    std::string (*read)(std::string_view);
    // The body is a string_view into a literal, so it stays valid for the whole test.
    std::string_view body;
    std::string_view expected;  // the record written back, or "error: " and the message
};

// Each record is read from the portal's form and written back in the desk's form.
TEST(SharedRecords, ReadAndWrittenBack) {
    // A missing required field is reported by the first absent key in write order; for example, {}
    // reports eventId. A key that differs only in capitals is unknown, so it is skipped and the
    // real key is reported missing. In the array form, an optional value still needs its slot: two
    // elements for EventRow fail with "expected 3". An array longer than a member's four fields
    // fails as trailing characters. A member's error fails its whole group. A null sortOrder is
    // rejected even though an absent one defaults to 0, and 2147483648 is one past the i32
    // maximum, so it is an invalid value rather than an invalid type.
    const Case cases[] = {
        {"event in table order whatever the portal's", &reread<EventRow>,
         R"({"startDate":"2026-04-12","name":"Kevadkross","eventId":"e1"})",
         R"({"eventId":"e1","name":"Kevadkross","startDate":"2026-04-12"})"},
        {"event without start date", &reread<EventRow>, R"({"eventId":"e1","name":"Ö"})",
         R"({"eventId":"e1","name":"Ö","startDate":null})"},
        {"event with null start date", &reread<EventRow>, R"({"eventId":"e1","name":"x","startDate":null})",
         R"({"eventId":"e1","name":"x","startDate":null})"},
        {"start date as a number", &reread<EventRow>, R"({"eventId":"e1","name":"x","startDate":20260412})",
         "error: invalid type: integer `20260412`, expected a string"},
        {"key given twice", &reread<EventRow>, R"({"eventId":"e1","name":"x","name":"x"})",
         "error: duplicate field `name`"},
        {"key with other capitals is unknown", &reread<EventRow>, R"({"EventId":"e1","name":"x"})",
         "error: missing field `eventId`"},
        {"event array form", &reread<EventRow>, R"(["e1","x",null])",
         R"({"eventId":"e1","name":"x","startDate":null})"},
        {"event array form too short", &reread<EventRow>, R"(["e1","x"])",
         "error: invalid length 2, expected struct EventRow with 3 elements"},
        {"unknown keys of any depth skipped", &reread<EventRow>,
         R"({"extra":{"a":[1,{"b":null}],"c":"d"},"eventId":"e1","more":-1.5e3,"name":"x"})",
         R"({"eventId":"e1","name":"x","startDate":null})"},

        {"course in table order", &reread<CourseRow>,
         R"({"name":"Pikk","courseId":"r1","priceCents":900,"classId":"k1","eventId":"e1"})",
         R"({"eventId":"e1","courseId":"r1","classId":"k1","name":"Pikk","priceCents":900})"},
        {"course with a negative price", &reread<CourseRow>,
         R"({"eventId":"e1","courseId":"r1","classId":"k1","name":"Pikk","priceCents":-100})",
         R"({"eventId":"e1","courseId":"r1","classId":"k1","name":"Pikk","priceCents":-100})"},
        {"course price as text", &reread<CourseRow>,
         R"({"eventId":"e1","courseId":"r1","classId":"k1","name":"Pikk","priceCents":"900"})",
         R"(error: invalid type: string "900", expected i64)"},
        {"empty object names the first key", &reread<CourseRow>, "{}", "error: missing field `eventId`"},
        {"null where a course stands", &reread<CourseRow>, "null",
         "error: invalid type: null, expected struct CourseRow"},

        {"group with members", &reread<PaymentGroupPayload>,
         R"({"competitors":[{"eventsAttended":1,"competitorId":"c1","compensatedEvents":3,"priceOverrideCents":8}],)"
         R"("sortOrder":-5,"competitorIds":["c1","c2"],"globalPriceOverride":12,"colorHex":"#12ab34",)"
         R"("name":"Klubi","paymentGroupId":"pg1"})",
         R"({"paymentGroupId":"pg1","name":"Klubi","colorHex":"#12ab34","globalPriceOverride":12,"sortOrder":-5,)"
         R"("competitorIds":["c1","c2"],"competitors":[{"competitorId":"c1","priceOverrideCents":8,)"
         R"("compensatedEvents":3,"eventsAttended":1}]})"},
        {"group without sort order, colour or override", &reread<PaymentGroupPayload>,
         R"({"paymentGroupId":"pg1","name":"Klubi","competitorIds":[],"competitors":[]})",
         R"({"paymentGroupId":"pg1","name":"Klubi","colorHex":null,"globalPriceOverride":null,"sortOrder":0,)"
         R"("competitorIds":[],"competitors":[]})"},
        {"override with a fraction", &reread<PaymentGroupPayload>,
         R"({"paymentGroupId":"pg1","name":"K","globalPriceOverride":12.5,"competitorIds":[],"competitors":[]})",
         "error: invalid type: floating point `12.5`, expected i64"},
        {"override written 12.0", &reread<PaymentGroupPayload>,
         R"({"paymentGroupId":"pg1","name":"K","globalPriceOverride":12.0,"competitorIds":[],"competitors":[]})",
         "error: invalid type: floating point `12.0`, expected i64"},
        {"sort order null", &reread<PaymentGroupPayload>,
         R"({"paymentGroupId":"pg1","name":"K","sortOrder":null,"competitorIds":[],"competitors":[]})",
         "error: invalid type: null, expected i32"},
        {"sort order beyond 32 bits", &reread<PaymentGroupPayload>,
         R"({"paymentGroupId":"pg1","name":"K","sortOrder":2147483648,"competitorIds":[],"competitors":[]})",
         "error: invalid value: integer `2147483648`, expected i32"},
        {"group without competitor ids", &reread<PaymentGroupPayload>,
         R"({"paymentGroupId":"pg1","name":"K","competitors":[]})", "error: missing field `competitorIds`"},
        {"group without competitors", &reread<PaymentGroupPayload>,
         R"({"paymentGroupId":"pg1","name":"K","competitorIds":[]})", "error: missing field `competitors`"},
        {"group array of four: sort order defaults, competitor ids missing", &reread<PaymentGroupPayload>,
         R"(["pg1","K",null,null])", "error: invalid length 5, expected struct PaymentGroupPayload with 7 elements"},
        {"a short member fails its group", &reread<PaymentGroupPayload>, R"(["pg1","K",null,7,2,["c1"],[["c1"]]])",
         "error: invalid length 1, expected struct PaymentGroupMemberPayload with 4 elements"},
        {"group array form with members", &reread<PaymentGroupPayload>, R"(["pg1","K",null,7,2,["c1"],[["c1",null]]])",
         R"({"paymentGroupId":"pg1","name":"K","colorHex":null,"globalPriceOverride":7,"sortOrder":2,)"
         R"("competitorIds":["c1"],"competitors":[{"competitorId":"c1","priceOverrideCents":null,)"
         R"("compensatedEvents":null,"eventsAttended":null}]})"},

        {"member with its id only", &reread<PaymentGroupMemberPayload>, R"({"competitorId":"c1"})",
         R"({"competitorId":"c1","priceOverrideCents":null,"compensatedEvents":null,"eventsAttended":null})"},
        {"member array of five", &reread<PaymentGroupMemberPayload>, R"(["c1",null,null,null,null])",
         "error: trailing characters"},

        {"competition group with name and price only", &reread<CompetitionGroupPayload>,
         R"({"priceCents":1500,"name":"M21"})",
         R"({"name":"M21","gender":null,"minYear":null,"maxYear":null,"priceCents":1500})"},
        {"competition group bounds", &reread<CompetitionGroupPayload>,
         R"({"name":"N14","gender":"female","minYear":2012,"maxYear":-3,"priceCents":0})",
         R"({"name":"N14","gender":"female","minYear":2012,"maxYear":-3,"priceCents":0})"},
        {"competition group without price", &reread<CompetitionGroupPayload>, R"({"name":"M21"})",
         "error: missing field `priceCents`"},

        {"map preference", &reread<MapPreferencePayload>,
         R"({"waterproofMap":true,"courseName":"A","competitorId":"c1"})",
         R"({"competitorId":"c1","courseName":"A","waterproofMap":true})"},
        {"waterproof map as 1", &reread<MapPreferencePayload>,
         R"({"competitorId":"c1","courseName":"A","waterproofMap":1})",
         "error: invalid type: integer `1`, expected a boolean"},

        {"reserved code array form", &reread<ReservedCodePayload>, R"(["R100",false])",
         R"({"code":"R100","isReserved":false})"},
        {"reserved flag as text", &reread<ReservedCodePayload>, R"({"code":"R100","isReserved":"true"})",
         R"(error: invalid type: string "true", expected a boolean)"},
        {"reserved flag null", &reread<ReservedCodePayload>, R"({"code":"R100","isReserved":null})",
         "error: invalid type: null, expected a boolean"},

        {"info page", &reread<InfoPagePayload>,
         R"({"updatedAt":"2026-04-01T00:00:00Z","content":"<p class=\"x\">Tere</p>","title":"Info","id":"i1"})",
         R"({"id":"i1","title":"Info","content":"<p class=\"x\">Tere</p>","updatedAt":"2026-04-01T00:00:00Z"})"},
        {"info page without content", &reread<InfoPagePayload>,
         R"({"id":"i1","title":"Info","updatedAt":"2026-04-01T00:00:00Z"})", "error: missing field `content`"},
    };
    // Every case runs its own reader on its body and is compared as a whole string, so an error
    // case passes only on the exact message.
    for (const auto& c : cases) {
        // The case name after << identifies which row failed.
        EXPECT_EQ(c.read(c.body), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace quillonda
