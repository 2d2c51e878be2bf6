/*
 * Checks the device sync cycle codec: a request is encoded to compact JSON text, and a portal
 * response is decoded into DeviceSyncCycleResponse from either its object form or its positional
 * array form. Small builders assemble a minimal eleven-member response and splice one member's
 * text into it verbatim, so each refusal case changes only one thing. Decode results are reduced
 * to "ok" or to the error message with its position stripped, then compared with the expected
 * text. One test keeps the positions, because they are part of the raw error. Payload and pricing
 * values are compared as json::Value trees built with parsed.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/record.hpp"
#include "records/cycle.hpp"
#include "reread.hpp"

namespace quillonda {
namespace {

// Parses a literal that the test relies on. An unparsable literal records a non-fatal failure that
// names the text and yields a default json::Value, so the test carries on and fails at its
// comparisons instead of stopping.
json::Value parsed(std::string_view text) {
    auto value = json::parse_value(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value.value_or(json::Value{});
}

// Payload objects are written with their keys sorted at every depth, while arrays keep their order
// and the request's own members keep declaration order. The first payload's eventId moves after
// createdAtDevice. In the second payload, z's members become x then y, and {"d":1,"c":null}
// becomes {"c":null,"d":1}.
TEST(DeviceCycleRequest, WrittenCompactWithSortedPayloads) {
    DeviceSyncCycleRequest request{
        .since_competitor_version = 42,
        .event_versions = {{"e1", -3}},
        .pending_registrations = {
            {.local_seq = 1,
             .type = "registration_cleared",
             .payload = parsed(R"({"eventId":"e1","competitorId":"c\"1","createdAtDevice":"t1","localSeq":1})"),
             .created_at = "2026-04-12T09:30:00Z",
             .status = "pending"},
            {.local_seq = 2,
             .type = "reserved_code_claimed",
             .payload = parsed(R"({"z":{"y":[{"d":1,"c":null}],"x":1.5},"a":"é/"})"),
             .created_at = "2026-04-12T09:31:00Z",
             .status = "pending"},
        }};
    // The escaped quote in c\"1 stays escaped, é and / are written unescaped, and the negative
    // version -3 is kept.
    const std::string expected =
        R"({"sinceCompetitorVersion":42,"eventVersions":{"e1":-3},"pendingRegistrations":[)"
        R"({"localSeq":1,"type":"registration_cleared","payload":{"competitorId":"c\"1","createdAtDevice":"t1",)"
        R"("eventId":"e1","localSeq":1},"createdAt":"2026-04-12T09:30:00Z","status":"pending"},)"
        R"({"localSeq":2,"type":"reserved_code_claimed","payload":{"a":"é/","z":{"x":1.5,"y":[{"c":null,"d":1}]}},)"
        R"("createdAt":"2026-04-12T09:31:00Z","status":"pending"}]})";
    EXPECT_EQ(encode_device_sync_cycle_request(request), expected);

    // A default request still writes all three members, as zero and empty containers, instead of
    // leaving them out.
    EXPECT_EQ(encode_device_sync_cycle_request({}),
              R"({"sinceCompetitorVersion":0,"eventVersions":{},"pendingRegistrations":[]})");

    // The map's order is its own; the same value gives the same bytes and every member.
    request.event_versions = {{"e1", 1}, {"e2", 2}, {"e3", 3}};
    auto text = encode_device_sync_cycle_request(request);
    EXPECT_EQ(text, encode_device_sync_cycle_request(request));
    // The entries are checked by parsing the output back and comparing values, not by matching
    // text.
    EXPECT_EQ(*parsed(text).find("eventVersions"), parsed(R"({"e1":1,"e2":2,"e3":3})"));
}

// Every key of every record the response carries, in an order of the portal's choosing.
constexpr std::string_view kFullResponse = R"({
  "acceptedCount": 2, "ackSeqInclusive": 7,
  "rejected": [{"code": "unknown_course", "localSeq": 5}, [6, "duplicate"]],
  "events": [{"eventId": "e1", "name": "Kevadkross", "startDate": "2026-04-12"}, {"name": "Talv", "eventId": "e2"}],
  "paymentGroups": [{"paymentGroupId": "pg1", "name": "Klubi", "colorHex": "#12ab34", "globalPriceOverride": 12,
                     "sortOrder": -5, "competitorIds": ["c1", "c2"],
                     "competitors": [{"competitorId": "c1", "priceOverrideCents": 8, "compensatedEvents": 3,
                                      "eventsAttended": 1}, ["c2", null]]}],
  "mapPreferences": [{"competitorId": "c1", "courseName": "Pikk", "waterproofMap": true}],
  "competitionGroups": [{"name": "M21", "gender": "male", "minYear": 1960, "maxYear": 2005, "priceCents": 1500}],
  "competitorDelta": {"currentVersion": 42, "latestRowVersion": 41, "nextSinceRowVersion": 40,
                      "nextAfterCompetitorId": "c9", "hasMore": true, "changes": [
     {"rowVersion": 39, "competitorId": "c3", "changeType": "upsert", "changedAt": "2026-04-01T10:00:00Z",
      "competitor": {"competitorId": "c3", "kavNumber": "K3", "firstName": "Mari", "lastName": "Maasikas",
                     "gender": null, "club": "OK Ilves", "siCard": "123,456"}},
     {"rowVersion": 40, "competitorId": "c4", "changeType": "delete", "changedAt": "2026-04-02T10:00:00Z"}]},
  "eventSnapshots": [{"version": 3, "mode": "delta", "data": {
     "event": null, "extraList": [1, {"x": []}],
     "competitors": [["c5", "K5", "Jaan", "Tamm", "male", "1990-05-01", null, null]],
     "classes": [{"classId": "k1", "eventId": "e1", "name": "Men 21", "shortName": "M21"}],
     "courses": [{"name": "Pikk", "courseId": "r1", "priceCents": 900, "classId": "k1", "eventId": "e1"}],
     "filters": [{"filterId": "f1", "eventId": "e1", "name": "Lapsed", "queryDefinition": "age<12"}],
     "pricing": [{"pricingRuleId": "p1", "eventId": "e1", "ruleName": "Late", "payload": {"z": 1, "a": [true]}},
                 {"pricingRuleId": "p2", "eventId": "e1", "ruleName": "None", "payload": null}],
     "registrations": [{"registrationId": "u1", "deviceId": "d1", "eventId": "e1", "competitorId": "c1",
                        "courseId": "r1", "competitionGroupName": "M21", "priceCents": 1500, "paidPriceCents": 0,
                        "paymentMethod": "debt", "createdAtDevice": "2026-04-12T09:00:00Z", "localSeq": 4}]}},
     {"version": 1, "mode": "snapshot", "data": {"event": {"eventId": "e2", "name": "Talv"},
      "competitors": [], "classes": [], "courses": [], "filters": [], "pricing": [], "registrations": []}}],
  "reservedCodes": [{"code": "R100", "isReserved": true}, ["R101", false]],
  "infoPages": [{"id": "i1", "title": "Info", "content": "<p>Tere</p>", "updatedAt": "2026-04-01T00:00:00Z"}],
  "portalNote": {"deep": [[{"x": 1}]]}
}
)";

// Pins the tolerant reads. Records may come in array form: [6, "duplicate"] gives localSeq 6 and
// code "duplicate", and ["c2", null] leaves all three counts unset. Absent or null optional keys
// stay unset, as with e2's startDate, c3's gender, the delete change's competitor and the null
// event. Unknown keys such as portalNote and extraList are ignored, and a null pricing payload is
// read as a default json::Value.
TEST(DeviceCycleResponse, EveryRecordReadIntoItsFields) {
    // Positional initializers follow each record's field order, not the key order in the text. For
    // example, the course text starts with name, but the row is built as eventId, courseId,
    // classId, name, priceCents.
    const DeviceSyncCycleResponse expected{
        .ack_seq_inclusive = 7,
        .accepted_count = 2,
        .rejected = {{5, "unknown_course"}, {6, "duplicate"}},
        .events = {{"e1", "Kevadkross", "2026-04-12"}, {"e2", "Talv", std::nullopt}},
        .payment_groups = {{.payment_group_id = "pg1",
                            .name = "Klubi",
                            .color_hex = "#12ab34",
                            .global_price_override = 12,
                            .sort_order = -5,
                            .competitor_ids = {"c1", "c2"},
                            .competitors = {{"c1", 8, 3, 1}, {"c2", std::nullopt, std::nullopt, std::nullopt}}}},
        .map_preferences = {{"c1", "Pikk", true}},
        .competition_groups = {{"M21", "male", 1960, 2005, 1500}},
        .competitor_delta = {.current_version = 42,
                             .latest_row_version = 41,
                             .next_since_row_version = 40,
                             .next_after_competitor_id = "c9",
                             .has_more = true,
                             .changes = {{.row_version = 39,
                                          .competitor_id = "c3",
                                          .change_type = "upsert",
                                          .competitor = BaseCompetitorRow{.competitor_id = "c3",
                                                                          .kav_number = "K3",
                                                                          .first_name = "Mari",
                                                                          .last_name = "Maasikas",
                                                                          .club = "OK Ilves",
                                                                          .si_card = "123,456"},
                                          .changed_at = "2026-04-01T10:00:00Z"},
                                         {.row_version = 40,
                                          .competitor_id = "c4",
                                          .change_type = "delete",
                                          .changed_at = "2026-04-02T10:00:00Z"}}},
        .event_snapshots =
            {{.version = 3,
              .mode = "delta",
              .data = {.competitors = {{"c5", "K5", "Jaan", "Tamm", "male", "1990-05-01", std::nullopt, std::nullopt}},
                       .classes = {{"k1", "e1", "Men 21", "M21"}},
                       .courses = {{"e1", "r1", "k1", "Pikk", 900}},
                       .filters = {{"f1", "e1", "Lapsed", "age<12"}},
                       .pricing = {{"p1", "e1", "Late", parsed(R"({"a":[true],"z":1})")},
                                   {"p2", "e1", "None", json::Value{}}},
                       .registrations = {{"u1", "d1", "e1", "c1", "r1", "M21", 1500, 0, "debt",
                                          "2026-04-12T09:00:00Z", 4}}}},
             {.version = 1, .mode = "snapshot", .data = {.event = EventRow{"e2", "Talv", std::nullopt}}}},
        .reserved_codes = {{"R100", true}, {"R101", false}},
        .info_pages = {{"i1", "Info", "<p>Tere</p>", "2026-04-01T00:00:00Z"}},
    };
    auto decoded = decode_device_sync_cycle_response(kFullResponse);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    // On a mismatch both records are printed as JSON, so the differing field can be found.
    EXPECT_TRUE(*decoded == expected) << "decoded:  " << json::to_json(*decoded)
                                      << "\nexpected: " << json::to_json(expected);
}

// A competitorDelta with all six keys and no changes, reused by the builders and by the array-form
// bodies below.
constexpr std::string_view kDelta =
    R"({"currentVersion":1,"latestRowVersion":1,"nextSinceRowVersion":1,"nextAfterCompetitorId":"","hasMore":false,"changes":[]})";

// Replaces only the first occurrence of from. from must occur in text, because find's npos makes
// std::string::replace throw std::out_of_range.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    return text.replace(text.find(from), from.size(), to);
}

// The smallest valid response with one member's value replaced by the given text as it stands
// (or the member removed, when null).
std::string response_with(std::string_view key, const char* value) {
    // All eleven members with empty or zero values; competitorDelta is taken from kDelta.
    json::Value body = parsed(std::string(R"({"ackSeqInclusive":0,"acceptedCount":0,"rejected":[],"events":[],)") +
                              R"("paymentGroups":[],"mapPreferences":[],"competitionGroups":[],"competitorDelta":)" +
                              std::string(kDelta) + R"(,"eventSnapshots":[],"reservedCodes":[],"infoPages":[]})");
    auto& members = *body.as_object();
    // A null value pointer removes the member instead of setting it, which is how absent keys are
    // tested.
    if (value == nullptr) {
        members.erase(std::string(key));
        return json::to_json_text(body);
    }
    // The member is first set to the placeholder string "@", then its serialized form is swapped
    // for the raw text. The value therefore reaches the decoder spelled exactly as given (12.0,
    // -0, 9223372036854775808 or a whole sub-object) instead of passing through json::Value. A key
    // not yet in the body is added this way.
    members[std::string(key)] = "@";
    return replaced(json::to_json_text(body), R"("@")", value);
}

// Two snapshots, the second one's data with one member's value replaced.
std::string snapshots_with(std::string_view key, const char* value) {
    // Unlike in response_with, the value here is parsed, so it must be valid JSON.
    json::Value data = parsed(R"({"competitors":[],"classes":[],"courses":[],"filters":[],"pricing":[],"registrations":[]})");
    // The first snapshot is serialized before the change, so it stays valid and only the second
    // one carries the case. This shows that errors are found past the first element.
    std::string first = R"({"version":1,"mode":"snapshot","data":)" + json::to_json_text(data) + "}";
    (*data.as_object())[std::string(key)] = parsed(value);
    return "[" + first + R"(,{"version":2,"mode":"snapshot","data":)" + json::to_json_text(data) + "}]";
}

// Places one change's text, spliced in verbatim, inside an otherwise valid competitorDelta.
std::string delta_with_change(const char* change) {
    return std::string(R"({"currentVersion":1,"latestRowVersion":1,"nextSinceRowVersion":1,)"
                       R"("nextAfterCompetitorId":"","hasMore":false,"changes":[)") +
           change + "]}";
}

TEST(DeviceCycleResponse, AcceptedAndRefusedBodies) {
    struct Case {
        const char* name;
        std::string body;
        std::string_view expected;  // "ok", or "error: " and the message
    };
    // The first ten array-form values in field order: ackSeqInclusive 7, acceptedCount 0, five
    // lists, the delta, eventSnapshots and reservedCodes.
    const std::string ten_values = R"(7,0,[],[],[],[],[],)" + std::string(kDelta) + ",[],[]";
    const Case cases[] = {
        {"info pages null", response_with("infoPages", "null"), "error: invalid type: null, expected a sequence"},
        {"another list null", response_with("events", "null"), "error: invalid type: null, expected a sequence"},
        {"another list absent", response_with("reservedCodes", nullptr), "error: missing field `reservedCodes`"},
        {"empty object names the first key", "{}", "error: missing field `ackSeqInclusive`"},
        {"array form of 11", "[" + ten_values + ",[]]", "ok"},
        {"array form of 9", R"([7,0,[],[],[],[],[],)" + std::string(kDelta) + ",[]]",
         "error: invalid length 9, expected struct DeviceSyncCycleResponse with 11 elements"},
        {"key with escapes", replaced(response_with("x", "0"), "ackSeqInclusive", "ackSeq\\u0049nclusive"), "ok"},
        {"ack with a fraction", response_with("ackSeqInclusive", "12.0"),
         "error: invalid type: floating point `12.0`, expected i64"},
        {"ack as -0", response_with("ackSeqInclusive", "-0"),
         "error: invalid type: floating point `-0.0`, expected i64"},
        {"ack beyond i64", response_with("ackSeqInclusive", "9223372036854775808"),
         "error: invalid value: integer `9223372036854775808`, expected i64"},
        {"null rejected item", response_with("rejected", "[null]"),
         "error: invalid type: null, expected struct RejectedItem"},
        {"rejected item of one element", response_with("rejected", "[[5]]"),
         "error: invalid length 1, expected struct RejectedItem with 2 elements"},
        {"null course", response_with("eventSnapshots", snapshots_with("courses", "[null]").c_str()),
         "error: invalid type: null, expected struct CourseRow"},
        {"class without short name in the last snapshot",
         response_with("eventSnapshots",
                       snapshots_with("classes", R"([{"classId":"k1","eventId":"e1","name":"M21"}])").c_str()),
         "error: missing field `shortName`"},
        {"snapshot list null", response_with("eventSnapshots", snapshots_with("filters", "null").c_str()),
         "error: invalid type: null, expected a sequence"},
        {"pricing without payload",
         response_with("eventSnapshots",
                       R"([{"version":1,"mode":"delta","data":{"competitors":[],"classes":[],"courses":[],)"
                       R"("filters":[],"pricing":[{"pricingRuleId":"p","eventId":"e","ruleName":"n"}],)"
                       R"("registrations":[]}}])"),
         "error: missing field `payload`"},
        {"upsert without competitor",
         response_with("competitorDelta",
                       delta_with_change(R"({"rowVersion":1,"competitorId":"c","changeType":"upsert","changedAt":"t"})")
                           .c_str()),
         "ok"},
        {"change without changedAt",
         response_with("competitorDelta",
                       delta_with_change(R"({"rowVersion":1,"competitorId":"c","changeType":"delete"})").c_str()),
         "error: missing field `changedAt`"},
        {"competitor gender as a number",
         response_with("competitorDelta",
                       delta_with_change(R"({"rowVersion":1,"competitorId":"c","changeType":"upsert","changedAt":"t",)"
                                         R"("competitor":{"competitorId":"c","kavNumber":"k","firstName":"f",)"
                                         R"("lastName":"l","gender":1}})")
                           .c_str()),
         "error: invalid type: integer `1`, expected a string"},
        {"competitor kav number null",
         response_with("competitorDelta",
                       delta_with_change(R"({"rowVersion":1,"competitorId":"c","changeType":"upsert","changedAt":"t",)"
                                         R"("competitor":{"competitorId":"c","kavNumber":null}})")
                           .c_str()),
         "error: invalid type: null, expected a string"},
        {"has more as text",
         response_with("competitorDelta", R"({"currentVersion":1,"latestRowVersion":1,"nextSinceRowVersion":1,)"
                                          R"("nextAfterCompetitorId":"","hasMore":"true","changes":[]})"),
         R"(error: invalid type: string "true", expected a boolean)"},
        {"current version 12.0",
         response_with("competitorDelta", R"({"currentVersion":12.0})"),
         "error: invalid type: floating point `12.0`, expected i64"},
        {"response null", "null", "error: invalid type: null, expected struct DeviceSyncCycleResponse"},
    };
    for (const auto& c : cases) {
        auto decoded = decode_device_sync_cycle_response(c.body);
        // The position suffix is stripped, so the messages do not depend on where in the built
        // body the problem falls.
        std::string got = decoded ? "ok" : "error: " + testing::without_position(decoded.error());
        EXPECT_EQ(got, c.expected) << c.name << "\n" << c.body;
    }
}

// Keeps the raw message: an empty body fails at column 0, and null fails at column 4, just past
// its four characters.
TEST(DeviceCycleResponse, RefusalsCarryTheirPosition) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"null", "invalid type: null, expected struct DeviceSyncCycleResponse at line 1 column 4"},
    };
    for (const auto& [body, expected] : cases) {
        auto decoded = decode_device_sync_cycle_response(body);
        // ASSERT stops the loop on an unexpected success, before error() is read.
        ASSERT_FALSE(decoded.has_value()) << body;
        EXPECT_EQ(decoded.error(), expected);
    }
}

// In both forms the response may stop before infoPages.
TEST(DeviceCycleResponse, AbsentInfoPagesGiveAnEmptyList) {
    auto from_object = decode_device_sync_cycle_response(response_with("infoPages", nullptr));
    ASSERT_TRUE(from_object.has_value()) << from_object.error();
    EXPECT_TRUE(from_object->info_pages.empty());
    auto from_array =
        decode_device_sync_cycle_response(R"([7,0,[],[],[],[],[],)" + std::string(kDelta) + R"(,[],[["R1",true]]])");
    ASSERT_TRUE(from_array.has_value()) << from_array.error();
    // The first and tenth positions land in ack_seq_inclusive and reserved_codes, which ties the
    // array form to field order.
    EXPECT_EQ(from_array->ack_seq_inclusive, 7);
    EXPECT_EQ(from_array->reserved_codes, (std::vector<ReservedCodePayload>{{"R1", true}}));
    EXPECT_TRUE(from_array->info_pages.empty());
}

}  // namespace
}  // namespace quillonda
