/*
 * Checks the exact JSON text that json::to_json writes for each command result record, comparing
 * whole strings so that key order, null handling, map layout and escaping are all fixed. Small
 * builders and string constants supply a course, a selected registration, a recent registration
 * and a competitor with only its identity fields. The same constants are spliced into several
 * expected outputs, so a change to one record's form shows up in every composite that embeds it.
 * Every case is built into one table and checked in a single loop, and each failure is tagged with
 * its case name.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "records/results.hpp"

namespace quillonda {
namespace {

// The values are given positionally, and kCourse expects them written back under their keys in
// this same order: event, course, class, name, then price in cents.
CourseRow course() { return {"e1", "r1", "k1", "Pikk", 900}; }

// The negative paid price is written back unchanged; kSelected expects -500.
SelectedRegistration selected() { return {"r1", -500, "debt"}; }

RecentRegistration recent() {
    // The competitor name holds a quote, a backslash, a newline and a tab, plus non-ASCII letters.
    // kRecent expects the quote and backslash to gain a backslash and the newline and tab to
    // become \n and \t, while the non-ASCII letters are written as they are.
    return {"u1", "c1", "Õie \"Ä\" Öö\\Ü\n\t", "r1", "Pikk", "M21", 1500, 1000, "cash", "2026-04-12T09:30:00Z"};
}

// The expected text of course(), reused inside the event state and mutation answer cases.
constexpr std::string_view kCourse = R"({"eventId":"e1","courseId":"r1","classId":"k1","name":"Pikk","priceCents":900})";
// The expected text of recent(); the raw string holds the escaped forms of the name's special
// characters.
constexpr std::string_view kRecent =
    R"({"registrationId":"u1","competitorId":"c1","competitorName":"Õie \"Ä\" Öö\\Ü\n\t","courseId":"r1",)"
    R"("courseName":"Pikk","competitionGroupName":"M21","priceCents":1500,"paidPriceCents":1000,)"
    R"("paymentMethod":"cash","createdAtDevice":"2026-04-12T09:30:00Z"})";
// The expected text of selected(), which appears as a map value keyed by competitor id.
constexpr std::string_view kSelected = R"({"courseId":"r1","paidPriceCents":-500,"paymentMethod":"debt"})";

// Designated initializers set only the four identity fields, so every other member keeps its
// default.
DesktopCompetitorRow bare_competitor() { return {.competitor_id = "c2", .kav_number = "K2", .first_name = "Jaan", .last_name = "Tamm"}; }

// Empty optional members are written as explicit null keys rather than left out, and the empty
// group list is written as [].
constexpr std::string_view kBareCompetitor =
    R"({"competitorId":"c2","kavNumber":"K2","firstName":"Jaan","lastName":"Tamm","gender":null,"dob":null,)"
    R"("club":null,"siCard":null,"availableCompetitionGroups":[],"selectedCompetitionGroupName":null,"priceCents":null})";

// Each case serializes its record while the table is being built and pairs it with the literal
// text it must produce.
TEST(CommandResults, WrittenKeyByKey) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    // A default SyncStatus writes status "idle" and zero pending registrations. Maps are written
    // as JSON objects keyed by competitor id. The mutation answer writes the event state keys
    // followed by "pushResult":null. An empty DeviceConfig writes {}, and an empty setting value
    // is kept as "" rather than dropped.
    const Case cases[] = {
        {"sync status with nothing yet", json::to_json(SyncStatus{}),
         R"({"status":"idle","lastSuccessfulSyncAt":null,"lastError":null,"lastErrorDetail":null,"pendingRegistrations":0})"},
        {"sync status after a failure",
         json::to_json(SyncStatus{"offline", "2026-04-12T09:30:00.5Z", "Portal unreachable", "body: {}", 3}),
         R"({"status":"offline","lastSuccessfulSyncAt":"2026-04-12T09:30:00.5Z","lastError":"Portal unreachable",)"
         R"("lastErrorDetail":"body: {}","pendingRegistrations":3})"},
        {"event state without an event", json::to_json(DesktopEventState{}),
         R"({"selectedEventId":"","courses":[],"selectedCoursesByCompetitor":{},)"
         R"("selectedRegistrationsByCompetitor":{},"recentRegistrations":[]})"},
        {"event state",
         json::to_json(DesktopEventState{"e1", {course()}, {{"c1", "r1"}}, {{"c1", selected()}}, {recent()}}),
         R"({"selectedEventId":"e1","courses":[)" + std::string(kCourse) +
             R"(],"selectedCoursesByCompetitor":{"c1":"r1"},"selectedRegistrationsByCompetitor":{"c1":)" +
             std::string(kSelected) + R"(},"recentRegistrations":[)" + std::string(kRecent) + "]}"},
        {"mutation answer",
         json::to_json(DesktopMutationResponse{"e1", {course(), course()}, {}, {{"c1", selected()}}, {}}),
         R"({"selectedEventId":"e1","courses":[)" + std::string(kCourse) + "," + std::string(kCourse) +
             R"(],"selectedCoursesByCompetitor":{},"selectedRegistrationsByCompetitor":{"c1":)" +
             std::string(kSelected) + R"(},"recentRegistrations":[],"pushResult":null})"},
        {"competitor search",
         json::to_json(DesktopQueryCompetitorsResponse{
             {{"c1", "K1", "Mari", "Maasikas", "female", "1990-05-01", "OK Ilves", "123,456",
               {{"N21", "female", std::nullopt, 2005, 1500}, {"Open", std::nullopt, std::nullopt, std::nullopt, 0}},
               "N21", 1500},
              bare_competitor()},
             5, 120, 2}),
         R"({"rows":[{"competitorId":"c1","kavNumber":"K1","firstName":"Mari","lastName":"Maasikas",)"
             R"("gender":"female","dob":"1990-05-01","club":"OK Ilves","siCard":"123,456","availableCompetitionGroups":[)"
             R"({"name":"N21","gender":"female","minYear":null,"maxYear":2005,"priceCents":1500},)"
             R"({"name":"Open","gender":null,"minYear":null,"maxYear":null,"priceCents":0}],)"
             R"("selectedCompetitionGroupName":"N21","priceCents":1500},)" +
             std::string(kBareCompetitor) + R"(],"groupedCount":5,"indexedCount":120,"visibleCount":2})"},
        {"all registrations",
         json::to_json(std::vector<AllRegistrationRow>{
             {"u1", "c1", "K1", "Mari", "Maasikas", "r1", "r1", 0, "2026-04-12T09:30:00Z"}}),
         R"([{"registrationId":"u1","competitorId":"c1","kavNumber":"K1","firstName":"Mari","lastName":"Maasikas",)"
         R"("courseId":"r1","courseName":"r1","paidPriceCents":0,"createdAtDevice":"2026-04-12T09:30:00Z"}])"},
        {"payment groups after adding a member",
         json::to_json(std::vector<PaymentGroupPayload>{
             {"pg1", "Klubi", std::nullopt, std::nullopt, 0, {"c1"}, {{"c1", std::nullopt, std::nullopt, 0}}}}),
         R"([{"paymentGroupId":"pg1","name":"Klubi","colorHex":null,"globalPriceOverride":null,"sortOrder":0,)"
         R"("competitorIds":["c1"],"competitors":[{"competitorId":"c1","priceOverrideCents":null,)"
         R"("compensatedEvents":null,"eventsAttended":0}]}])"},
        {"reserved codes", json::to_json(std::vector<ReservedCodePayload>{{"R100", true}, {"R101", false}}),
         R"([{"code":"R100","isReserved":true},{"code":"R101","isReserved":false}])"},
        {"bootstrap",
         json::to_json(DesktopBootstrapResponse{
             {{"e1", "Kevad", std::nullopt}},
             {},
             {{"c1", "Pikk", true}},
             {{"M21", "male", 1960, std::nullopt, 1500}},
             SyncStatus{"online", "2026-04-12T09:30:00Z", std::nullopt, std::nullopt, 0},
             {},
             {{bare_competitor()}, 0, 1, 1},
             {{"i1", "Info", "<p>Tere</p>", "2026-04-01T00:00:00Z"}}}),
         R"({"events":[{"eventId":"e1","name":"Kevad","startDate":null}],"paymentGroups":[],)"
             R"("mapPreferences":[{"competitorId":"c1","courseName":"Pikk","waterproofMap":true}],)"
             R"("competitionGroups":[{"name":"M21","gender":"male","minYear":1960,"maxYear":null,"priceCents":1500}],)"
             R"("syncStatus":{"status":"online","lastSuccessfulSyncAt":"2026-04-12T09:30:00Z","lastError":null,)"
             R"("lastErrorDetail":null,"pendingRegistrations":0},"eventState":{"selectedEventId":"","courses":[],)"
             R"("selectedCoursesByCompetitor":{},"selectedRegistrationsByCompetitor":{},"recentRegistrations":[]},)"
             R"("queryResult":{"rows":[)" + std::string(kBareCompetitor) +
             R"(],"groupedCount":0,"indexedCount":1,"visibleCount":1},)"
             R"("infoPages":[{"id":"i1","title":"Info","content":"<p>Tere</p>","updatedAt":"2026-04-01T00:00:00Z"}]})"},
        {"empty device settings", json::to_json(DeviceConfig{}), "{}"},
        {"device settings with an empty value", json::to_json(DeviceConfig{{"apiKey", ""}}), R"({"apiKey":""})"},
    };
    // Any difference in key order, spacing or escaping fails the case; the name streamed after <<
    // shows which case failed.
    for (const auto& c : cases) {
        EXPECT_EQ(c.text, c.expected) << c.name;
    }
}

}  // namespace
}  // namespace quillonda
