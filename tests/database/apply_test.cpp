/*
 * Tests apply_sync_response, which writes one decoded device-cycle answer into the store: the
 * reference tables, the competitor register, event snapshots with their registrations, and the
 * settling of outbox items. Each answer starts from a base with all lists empty, with chosen
 * members laid over it; the helpers below assemble JSON text for deltas, snapshots and
 * registrations. Most tests seed a fresh store with SQL, apply one answer, and compare rows. The
 * options can name the carried outbox numbers or ask for a full register reload. The later tests
 * call collect_sync_request before and after an apply, to check which outbox items the next
 * request carries and under which numbers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "database/apply.hpp"
#include "database/outbox.hpp"
#include "database/reads.hpp"
#include "database/registration.hpp"
#include "database/sync_state.hpp"
#include "database/transactions.hpp"
#include "json/value.hpp"
#include "outbox_helpers.hpp"
#include "records/cycle.hpp"

namespace quillonda {
namespace {

using testing::exec_sql;
using testing::one_of;
using testing::outbox_of;
using testing::outbox_sql;
using testing::registration_sql;
using testing::rows_of;
using Rows = std::vector<std::string>;

// An answer whose lists are all empty, with the given members put over it.
DeviceSyncCycleResponse answer(const std::string& members = "{}") {
    // The base names every member, with empty lists and zero counters, so a test has to give only
    // what it changes.
    auto base = json::parse_value(
        R"({"ackSeqInclusive":0,"acceptedCount":0,"rejected":[],"events":[],"paymentGroups":[],"mapPreferences":[],)"
        R"("competitionGroups":[],"competitorDelta":{"currentVersion":0,"latestRowVersion":0,"nextSinceRowVersion":0,)"
        R"("nextAfterCompetitorId":"","hasMore":false,"changes":[]},"eventSnapshots":[],"reservedCodes":[]})");
    auto over = json::parse_value(members);
    if (!base || !over) throw std::runtime_error("bad fixture JSON: " + members);
    // The overlay is shallow: each top-level member in members replaces the whole base value, so a
    // competitorDelta given there must be complete, which delta below provides.
    for (auto& [key, value] : *over->as_object()) (*base->as_object())[key] = value;
    // The fixture goes back to text and through the same decoder a real answer uses; a fixture the
    // decoder refuses throws with the decoder's message instead of letting the test go on.
    auto decoded = decode_device_sync_cycle_response(json::to_json_text(*base));
    if (!decoded) throw std::runtime_error(decoded.error());
    return *decoded;
}

// Only currentVersion varies, and the tests expect it to become last_competitor_version; for
// example delta(5, ...) leaves 5 in sync_meta.
std::string delta(int version, const std::string& changes) {
    return R"({"currentVersion":)" + std::to_string(version) +
           R"(,"latestRowVersion":0,"nextSinceRowVersion":0,"nextAfterCompetitorId":"","hasMore":false,"changes":)" +
           changes + "}";
}

// extra is inserted into the competitor record after lastName and must begin with a comma, as in
// ,"dob":"..."; any field not given is simply absent from the record.
std::string upsert(const std::string& id, const std::string& kav, const std::string& extra = "") {
    return R"({"rowVersion":1,"competitorId":")" + id + R"(","changeType":"upsert","changedAt":"x","competitor":)" +
           R"({"competitorId":")" + id + R"(","kavNumber":")" + kav + R"(","firstName":"F","lastName":"L")" + extra +
           "}}";
}

// data is appended after the empty lists, so a list named in it appears twice in the text; the
// expected rows in the tests assume the later one is the one kept.
std::string snapshot(int version, const std::string& data) {
    return R"({"version":)" + std::to_string(version) +
           R"(,"mode":"snapshot","data":{"competitors":[],"classes":[],"courses":[],"filters":[],"pricing":[],)"
           R"("registrations":[])" + (data.empty() ? "" : "," + data) + "}}";
}

std::string event_json(const std::string& id) { return R"({"eventId":")" + id + R"(","name":"N )" + id + R"("})"; }

std::string class_json(const std::string& event, const std::string& id) {
    return R"({"classId":")" + id + R"(","eventId":")" + event + R"(","name":"M21","shortName":"M"})";
}

// Course K9, group M21 and a price of 1500 are fixed; the tests change the competitor id or the
// creation time afterwards by replacing substrings.
std::string registration_json(const std::string& id, const std::string& device, int seq, int paid,
                               const std::string& method, const std::string& competitor = "C1") {
    return R"({"registrationId":")" + id + R"(","deviceId":")" + device + R"(","eventId":"E1","competitorId":")" +
           competitor + R"(","courseId":"K9","competitionGroupName":"M21","priceCents":1500,)"
           R"("paidPriceCents":)" + std::to_string(paid) + R"(,"paymentMethod":")" + method +
           R"(","createdAtDevice":"2026-01-01T00:00:00Z","localSeq":)" + std::to_string(seq) + "}";
}

// Fills every table an answer can empty, plus a two-competitor register, one registration R1 of
// "desk" with a pending report at 1, a synced item at 2, and sync_meta marked offline with errors
// and competitor version 9, so each one can be seen cleared or kept.
const std::string kPopulated =
    "INSERT INTO events(event_id, name) VALUES ('E1', 'Kevad');"
    "INSERT INTO classes VALUES ('E1', 'CL', 'M21', 'M');"
    "INSERT INTO courses VALUES ('E1', 'K1', 'CL', 'Pikk', 100);"
    "INSERT INTO quick_filters VALUES ('E1', 'F1', 'Kõik', '{}');"
    "INSERT INTO pricing_rules VALUES ('E1', 'P1', 'Hind', '{}');"
    "INSERT INTO event_versions VALUES ('E1', 4);"
    "INSERT INTO competition_group_selections VALUES ('E1', 'C1', 'M21');"
    "INSERT INTO payment_groups(payment_group_id, name) VALUES ('G1', 'Klubi');"
    "INSERT INTO payment_group_members(payment_group_id, competitor_id) VALUES ('G1', 'C1');"
    "INSERT INTO map_preferences(competitor_id, course_name) VALUES ('C1', 'Pikk');"
    "INSERT INTO competition_groups(name, price_cents) VALUES ('M21', 1500);"
    "INSERT INTO reserved_codes(code) VALUES ('A1');"
    "INSERT INTO info_pages(id, title, updated_at) VALUES ('I1', 'Info', 'x');"
    "INSERT INTO source_competitors(competitor_id, kav_number, first_name, last_name) VALUES "
    "('C1', 'K-1', 'Mari', 'Maasikas'), ('C2', 'K-2', 'Jaan', 'Tamm');"
    "UPDATE sync_meta SET worker_status = 'offline', last_sync_error = 'e', last_sync_error_detail = 'd', "
    "last_competitor_version = 9;" +
    registration_sql("R1", "desk", "C1", 1) + outbox_sql(1, "registration_created", "pending") +
    outbox_sql(2, "payment_group_member_added", "synced");

TEST(Apply, AllEmptyAnswerEmptiesEverythingBoundToTheReference) {
    testing::Store store;
    exec_sql(store.conn, kPopulated);
    // An answer with nothing in it still applies, and every table bound to reference data ends up
    // empty, registrations included.
    ASSERT_TRUE(apply_sync_response(store.conn, answer()));
    for (const char* table : {"events", "classes", "courses", "quick_filters", "pricing_rules", "event_versions",
                              "competition_group_selections", "registrations", "payment_groups",
                              "payment_group_members", "map_preferences", "competition_groups", "reserved_codes",
                              "info_pages"}) {
        EXPECT_EQ(one_of(store.conn, std::string("SELECT COUNT(*) FROM ") + table), "0") << table;
    }
    // No item was carried, so neither outbox status changes, not even the pending report of the
    // now removed R1.
    EXPECT_EQ(outbox_of(store.conn), (Rows{"1 registration_created pending", "2 payment_group_member_added synced"}));
    // The register keeps both rows: a delta with no changes and no full reload removes nothing.
    EXPECT_EQ(one_of(store.conn, "SELECT COUNT(*) FROM source_competitors"), "2");
    // The status becomes online, both error fields are cleared, the competitor version takes the
    // answer's 0, and the last success time is set; the LIKE yields 1 for a UTC timestamp.
    EXPECT_EQ(one_of(store.conn, "SELECT worker_status, last_sync_error, last_sync_error_detail, "
                                 "last_competitor_version, last_successful_sync_at LIKE '____-__-__T__:__:__%Z' FROM "
                                 "sync_meta"),
              "online NULL NULL 0 1");
}

TEST(Apply, ReferenceDataIsStoredAsSent) {
    testing::Store store;
    auto r = apply_sync_response(
        store.conn,
        answer(R"({"events":[{"eventId":"E1","name":"Kevad","startDate":"2026-04-01"},{"eventId":"E2","name":"Sügis"}],)"
               R"("paymentGroups":[{"paymentGroupId":"G1","name":"Klubi","colorHex":"#fff","globalPriceOverride":12,)"
               R"("competitorIds":["C1"],"competitors":[{"competitorId":"C1","priceOverrideCents":5},)"
               R"({"competitorId":"C2","compensatedEvents":3,"eventsAttended":null}]}],)"
               R"("mapPreferences":[{"competitorId":"C1","courseName":"Pikk","waterproofMap":true}],)"
               R"("competitionGroups":[{"name":"M21","minYear":1990,"priceCents":1500}],)"
               R"("reservedCodes":[{"code":"A1","isReserved":true},{"code":"A1","isReserved":false}],)"
               R"("infoPages":[{"id":"I1","title":"Info","content":"<p>x</p>","updatedAt":"t"}],)"
               R"("competitorDelta":)" + delta(31, "[]") + R"(,)"
               R"("eventSnapshots":[)" +
               snapshot(6, R"("event":{"eventId":"E1","name":"Kevadkross"},)"
                           R"("courses":[{"eventId":"E1","courseId":"K1","classId":"CL","name":"Pikk","priceCents":100}],)"
                           R"("filters":[{"filterId":"F1","eventId":"E1","name":"Kõik","queryDefinition":"q"}],)"
                           R"("pricing":[{"pricingRuleId":"P1","eventId":"E1","ruleName":"r","payload":{"b":[1,{"d":0,"c":1}],"a":null}},)"
                           R"({"pricingRuleId":"P2","eventId":"E1","ruleName":"n","payload":null}])") +
               "]}"));
    ASSERT_TRUE(r) << r.error();
    // Member rows come from each group's competitors list, so C2 is stored even though
    // competitorIds names only C1. The code A1, sent twice, ends as one reserved row. A pricing
    // payload is stored as JSON text with its keys sorted at every depth and its nulls kept, and a
    // null payload is stored as the text null. event_versions takes the snapshot's 6, and the
    // register version takes the delta's 31.
    const std::vector<std::pair<std::string, Rows>> expected = {
        // The snapshot's event replaces the listed one, start date included.
        {"SELECT * FROM events ORDER BY event_id", {"E1 Kevadkross NULL", "E2 Sügis NULL"}},
        {"SELECT payment_group_id, name, color_hex, global_price_override, sort_order FROM payment_groups",
         {"G1 Klubi #fff 12 0"}},
        {"SELECT * FROM payment_group_members ORDER BY competitor_id", {"G1 C1 5 NULL 0", "G1 C2 NULL 3 0"}},
        {"SELECT * FROM map_preferences", {"C1 Pikk 1"}},
        {"SELECT * FROM competition_groups", {"M21 NULL 1990 NULL 1500"}},
        {"SELECT code, is_reserved FROM reserved_codes", {"A1 1"}},
        {"SELECT * FROM info_pages", {"I1 Info <p>x</p> t"}},
        {"SELECT * FROM courses", {"E1 K1 CL Pikk 100"}},
        {"SELECT * FROM quick_filters", {"E1 F1 Kõik q"}},
        {"SELECT * FROM pricing_rules ORDER BY pricing_rule_id",
         {R"(E1 P1 r {"a":null,"b":[1,{"c":1,"d":0}]})", "E1 P2 n null"}},
        {"SELECT * FROM event_versions", {"E1 6"}},
        {"SELECT last_competitor_version FROM sync_meta", {"31"}},
    };
    for (const auto& [sql, rows] : expected) EXPECT_EQ(rows_of(store.conn, sql), rows) << sql;
}

TEST(Apply, CodesOfPendingClaimsKeepTheirLocalRow) {
    testing::Store store;
    // A100 has a pending claim, A300 a synced one, and A400 does not appear in the answer.
    exec_sql(store.conn, "INSERT INTO reserved_codes(code, is_reserved) VALUES ('A100', 0), ('A300', 0), ('A400', 1);" +
                             outbox_sql(5, "reserved_code_claimed", "pending", R"({"code":"A100"})") +
                             outbox_sql(6, "reserved_code_claimed", "synced", R"({"code":"A300"})"));
    // Only a pending claim keeps its local row against the answer: A100 stays unreserved, A300
    // takes the portal's value, A200 is added, and A400 is removed.
    ASSERT_TRUE(apply_sync_response(
        store.conn, answer(R"({"reservedCodes":[{"code":"A100","isReserved":true},{"code":"A200","isReserved":true},)"
                           R"({"code":"A300","isReserved":true}]})")));
    EXPECT_EQ(rows_of(store.conn, "SELECT code, is_reserved FROM reserved_codes ORDER BY code"),
              (Rows{"A100 0", "A200 1", "A300 1"}));
}

TEST(Apply, CompetitorChanges) {
    struct Case {
        const char* name;
        std::string changes;
        ApplyOptions options;
        Rows register_rows;
    };
    // Each case starts from C1 with K-1 and a dob and C2 with K-2 and none; the rows are
    // competitor, KAV, first name and dob. A delete removes only the competitor named by the
    // change, an unknown change type counts as an upsert, and an upsert needs a record. KAV
    // numbers move in the order given: C2 takes K-1 before C1 leaves it, and both rows end as
    // sent. C3 takes K-2, and its old holder C2 is removed. A full reload keeps only the
    // competitors it sends.
    const std::vector<Case> cases = {
        {"a delete names the competitor by the change's id and ignores its record",
         R"([{"rowVersion":1,"competitorId":"C1","changeType":"delete","changedAt":"x","competitor":)"
         R"({"competitorId":"C2","kavNumber":"K-2","firstName":"F","lastName":"L"}}])",
         {}, {"C2 K-2 Jaan NULL"}},
        {"a change type in other letter case is an upsert",
         R"([{"rowVersion":1,"competitorId":"C1","changeType":"DELETE","changedAt":"x","competitor":null}])", {},
         {"C1 K-1 Mari 1990-01-01", "C2 K-2 Jaan NULL"}},
        {"an upsert without a record changes nothing",
         R"([{"rowVersion":1,"competitorId":"C9","changeType":"upsert","changedAt":"x"}])", {},
         {"C1 K-1 Mari 1990-01-01", "C2 K-2 Jaan NULL"}},
        {"an upsert overwrites absent fields with NULL", "[" + upsert("C1", "K-1") + "]", {},
         {"C1 K-1 F NULL", "C2 K-2 Jaan NULL"}},
        {"a KAV number moved to another competitor before its holder's own change",
         "[" + upsert("C2", "K-1", R"(,"dob":"2001-02-03")") + "," + upsert("C1", "K-3") + "]", {},
         {"C1 K-3 F NULL", "C2 K-1 F 2001-02-03"}},
        {"a KAV number whose old holder the portal never sends again", "[" + upsert("C3", "K-2") + "]", {},
         {"C1 K-1 Mari 1990-01-01", "C3 K-2 F NULL"}},
        {"a full reload replaces the whole register", "[" + upsert("C3", "K-3") + "]", {.replace_competitors = true},
         {"C3 K-3 F NULL"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::Store store;
        exec_sql(store.conn, "INSERT INTO source_competitors(competitor_id, kav_number, first_name, last_name, dob) "
                             "VALUES ('C1', 'K-1', 'Mari', 'M', '1990-01-01'), ('C2', 'K-2', 'Jaan', 'T', NULL);");
        auto r = apply_sync_response(store.conn, answer(R"({"competitorDelta":)" + delta(5, c.changes) + "}"),
                                     c.options);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(rows_of(store.conn, "SELECT competitor_id, kav_number, first_name, dob FROM source_competitors ORDER "
                                      "BY competitor_id"),
                  c.register_rows);
        // The register version takes the delta's currentVersion whatever the changes did,
        // including the cases that change nothing.
        EXPECT_EQ(one_of(store.conn, "SELECT last_competitor_version FROM sync_meta"), "5");
    }
}

TEST(Apply, EventSnapshots) {
    struct Case {
        const char* name;
        std::string snapshots;
        Rows classes;
        Rows versions;
    };
    // Both events are listed so that their snapshots can apply, and each store starts with one OLD
    // class per event.
    const std::string events = R"("events":[{"eventId":"E1","name":"a"},{"eventId":"E2","name":"b"}])";
    // Two snapshots of E1 apply in turn, so class B and version 2 remain. A snapshot with no event
    // and no course writes nothing, not even its registration. A snapshot's deletes clear its own
    // event's classes, while each inserted row keeps the event it names, so X lands under E2.
    // Without an event, the first course's E2 is the event whose classes are cleared and whose
    // version is set.
    const std::vector<Case> cases = {
        {"a second snapshot of the event replaces the first",
         snapshot(1, R"("event":)" + event_json("E1") + R"(,"classes":[)" + class_json("E1", "A") + "]") + "," +
             snapshot(2, R"("event":)" + event_json("E1") + R"(,"classes":[)" + class_json("E1", "B") + "]"),
         {"E1 B", "E2 OLD"}, {"E1 2"}},
        {"a snapshot that names no event is skipped whole",
         snapshot(3, R"("registrations":[)" + registration_json("P1", "other", 4, 0, "cash") + "]"),
         {"E1 OLD", "E2 OLD"}, {}},
        {"rows keep the event they carry; the deletes use the snapshot's event",
         snapshot(4, R"("event":)" + event_json("E1") + R"(,"classes":[)" + class_json("E2", "X") + "]"),
         {"E2 OLD", "E2 X"}, {"E1 4"}},
        {"without an event the first course names it",
         snapshot(5, R"("courses":[{"eventId":"E2","courseId":"K","classId":"C","name":"n","priceCents":1}])"),
         {"E1 OLD"}, {"E2 5"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::Store store;
        exec_sql(store.conn, "INSERT INTO classes VALUES ('E1', 'OLD', 'o', 'o'), ('E2', 'OLD', 'o', 'o');");
        auto r = apply_sync_response(store.conn, answer("{" + events + R"(,"eventSnapshots":[)" + c.snapshots + "]}"));
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(rows_of(store.conn, "SELECT event_id, class_id FROM classes ORDER BY 1, 2"), c.classes);
        EXPECT_EQ(rows_of(store.conn, "SELECT event_id, version FROM event_versions"), c.versions);
        // Only the skipped snapshot carries a registration, and it is dropped with the rest of
        // that snapshot, so no case stores one.
        EXPECT_EQ(one_of(store.conn, "SELECT COUNT(*) FROM registrations"), "0");
    }
}

TEST(Apply, PulledRegistrationsKeepWhatWasPaid) {
    testing::Store store;
    // The local R1 belongs to C2 and records 300 paid by transfer, which differs from the portal's
    // copy.
    exec_sql(store.conn, registration_sql("R1", "desk", "C2", 1) +
                             "UPDATE registrations SET paid_price_cents = 300, payment_method = 'transfer';");
    auto own_back = registration_json("R1", "desk", 1, 1500, "cash");
    // The returned copy is moved onto C2 so that it matches the local R1; 4 is the length of the
    // quoted id.
    own_back.replace(own_back.find("\"C1\""), 4, "\"C2\"");
    ASSERT_TRUE(apply_sync_response(
        store.conn, answer(R"({"events":[{"eventId":"E1","name":"a"}],"eventSnapshots":[)" +
                           snapshot(1, R"("registrations":[)" + registration_json("P7", "other", 7, 1500, "debt") +
                                           "," + own_back + R"(],"event":)" + event_json("E1")) +
                           "]}")));
    auto state = load_event_state(store.conn, "E1");
    ASSERT_TRUE(state) << state.error();
    // Another desk's registration is stored with the price and payment the portal sent.
    EXPECT_EQ(state->selected_registrations_by_competitor.at("C1"), (SelectedRegistration{"K9", 1500, "debt"}));
    // Our own registration comes back with the portal's course but keeps its local payment.
    EXPECT_EQ(state->selected_registrations_by_competitor.at("C2"), (SelectedRegistration{"K9", 300, "transfer"}));
}

// C1's registration R1 comes back in a snapshot while this desk's withdrawal of it (number 5,
// made at 00:00:00.5) may not have reached the portal yet. Another desk's registration is
// ordered against it by time, one of this desk ("desk-key") by number, whatever its clock did.
TEST(Apply, AWithdrawalOnItsWayKeepsTheRegistrationOut) {
    struct Case {
        const char* name;
        std::string registration_created_at;
        // A withdrawal for another event leaves R1 alone.
        std::string withdrawn_event = "E1";
        std::vector<std::int64_t> carried = {};
        int ack = 0;
        Rows registrations;
        // The default "desk" is not this desk's key, so R1 is weighed against the withdrawal by
        // time; with "desk-key" it is this desk's own, and seq is compared with the withdrawal's
        // 5.
        std::string device = "desk";
        int seq = 1;
    };
    const std::vector<Case> cases = {
        {"withdrawn after it was made", "2026-01-01T00:00:00Z", "E1", {}, 0, {"C2 P2"}},
        {"withdrawn at the same instant, written with another fraction length", "2026-01-01T00:00:00.500Z", "E1", {},
         0, {"C2 P2"}},
        {"carried but not yet acknowledged", "2026-01-01T00:00:00Z", "E1", {5}, 4, {"C2 P2"}},
        {"made again after the withdrawal", "2026-01-01T00:00:01Z", "E1", {}, 0, {"C1 R1", "C2 P2"}},
        {"the withdrawal is acknowledged by this answer", "2026-01-01T00:00:00Z", "E1", {5}, 5, {"C1 R1", "C2 P2"}},
        {"the withdrawal is for another event", "2026-01-01T00:00:00Z", "E2", {}, 0, {"C1 R1", "C2 P2"}},
        {"this desk's own, withdrawn after its clock went two hours back", "2026-01-01T02:00:00.500Z", "E1", {},
         0, {"C2 P2"}, "desk-key", 1},
        {"this desk's own, made again after the withdrawal with the clock two hours back", "2025-12-31T22:00:00Z",
         "E1", {}, 0, {"C1 R1", "C2 P2"}, "desk-key", 6},
        {"this desk's own, the withdrawal acknowledged by this answer", "2026-01-01T00:00:00Z", "E1", {5}, 5,
         {"C1 R1", "C2 P2"}, "desk-key", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::Store store;
        // The withdrawal's time is written with one fraction digit; the same instant written with
        // three must compare as equal, and that tie keeps the registration out.
        exec_sql(store.conn, "INSERT INTO device_config VALUES ('apiKey', 'desk-key');"
                             "INSERT INTO outbox(local_seq, item_type, payload, created_at, status) VALUES (5, "
                             "'registration_cleared', '{\"eventId\":\"" + c.withdrawn_event +
                                 "\",\"competitorId\":\"C1\",\"localSeq\":5}', '2026-01-01T00:00:00.5Z', 'pending');");
        auto own = registration_json("R1", c.device, c.seq, 1500, "cash");
        // 20 is the length of the fixed creation time in registration_json, which this replaces
        // with the case's time.
        own.replace(own.find("2026-01-01T00:00:00Z"), 20, c.registration_created_at);
        auto other = registration_json("P2", "other", 2, 0, "cash");
        // P2 belongs to C2, who has no withdrawal, so it is stored in every case.
        other.replace(other.find("\"C1\""), 4, "\"C2\"");
        auto r = apply_sync_response(
            store.conn,
            answer(R"({"ackSeqInclusive":)" + std::to_string(c.ack) +
                   R"(,"events":[{"eventId":"E1","name":"a"}],"eventSnapshots":[)" +
                   snapshot(1, R"("event":)" + event_json("E1") + R"(,"registrations":[)" + own + "," + other + "]") +
                   "]}"),
            {.carried = c.carried});
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(rows_of(store.conn, "SELECT competitor_id, registration_id FROM registrations ORDER BY 1"),
                  c.registrations);
    }
}

// A pulled registration whose device id and number another registration holds never fails the
// apply. The desk's device id is "desk-key".
TEST(Apply, APulledNumberThatIsHeldNeverFailsTheApply) {
    struct Case {
        const char* name;
        std::string held;            // the store before the answer
        std::vector<std::string> pulled;  // the snapshot's registrations
        Rows registrations;          // "device seq id"
        Rows skipped;                // "pulled holder device seq"
        Rows outbox = {};            // "seq type status payload"
        std::vector<std::int64_t> carried = {};  // by the answered request, all acknowledged
    };
    // A pending, unsent report of L1 at 5, written the way this desk writes its reports.
    const std::string own_report = outbox_sql(5, "registration_created", "pending",
                                              R"({"deviceId":"desk-key","localSeq":5,"registrationId":"L1"})");
    // When the holder is this desk's own registration and its report is not settled for good, the
    // holder moves instead of the pulled one being skipped. It goes one above the highest number
    // held: 10 when P9 holds 9, and 6 when only P1 holds 5. Its report's payload takes the new
    // number, and an acknowledged report goes back to pending. A claim moves the same way. A
    // pending item 5 moves even when acknowledged, but a number another device holds leaves this
    // desk's items alone.
    const std::vector<Case> cases = {
        {"another desk's registration holds it", registration_sql("L1", "other", "C2", 5),
         {registration_json("P1", "other", 5, 0, "cash")}, {"other 5 L1"}, {"P1 L1 other 5"}},
        {"this desk's own, pulled back before", registration_sql("L1", "desk-key", "C2", 5),
         {registration_json("P1", "desk-key", 5, 0, "cash")}, {"desk-key 5 L1"}, {"P1 L1 desk-key 5"}},
        {"one earlier in the same answer", "",
         {registration_json("P1", "other", 5, 0, "cash"), registration_json("P2", "other", 5, 0, "cash")},
         {"other 5 P1"}, {"P2 P1 other 5"}},
        {"the upsert would move a held registration onto it",
         registration_sql("L1", "other", "C2", 3) + registration_sql("L2", "other", "C3", 4),
         {registration_json("L1", "other", 4, 0, "cash")}, {"other 3 L1", "other 4 L2"}, {"L1 L2 other 4"}},
        {"this desk's own whose report has not left the desk moves above every number held",
         registration_sql("L1", "desk-key", "C2", 5) + own_report,
         {registration_json("P1", "desk-key", 5, 0, "cash"), registration_json("P9", "other", 9, 0, "cash")},
         {"desk-key 5 P1", "other 9 P9", "desk-key 10 L1"}, {},
         {R"(10 registration_created pending {"deviceId":"desk-key","localSeq":10,"registrationId":"L1"})"}},
        // Sent but not settled: the portal holds the other install's 5 and takes this desk's as a
        // duplicate, so it goes again under a number of its own.
        {"this desk's own whose report was sent", registration_sql("L1", "desk-key", "C2", 5) + own_report +
         "UPDATE outbox SET sent = 1;",
         {registration_json("P1", "desk-key", 5, 0, "cash")}, {"desk-key 5 P1", "desk-key 6 L1"}, {},
         {R"(6 registration_created pending {"deviceId":"desk-key","localSeq":6,"registrationId":"L1"})"}},
        // The acknowledgement said only that the number arrived: the portal holds the other
        // install's 5, so the report goes again.
        {"this desk's own whose report was acknowledged", registration_sql("L1", "desk-key", "C2", 5) + own_report +
         "UPDATE outbox SET status = 'synced', sent = 1;",
         {registration_json("P1", "desk-key", 5, 0, "cash")}, {"desk-key 5 P1", "desk-key 6 L1"}, {},
         {R"(6 registration_created pending {"deviceId":"desk-key","localSeq":6,"registrationId":"L1"})"}},
        {"this desk's own whose report was acknowledged, withdrawn since", own_report +
         "UPDATE outbox SET status = 'synced', sent = 1;",
         {registration_json("P1", "desk-key", 5, 0, "cash")}, {"desk-key 5 P1"}, {},
         {R"(5 registration_created synced {"deviceId":"desk-key","localSeq":5,"registrationId":"L1"})"}},
        // Numbers are the only link from a registration to its items: the withdrawal moves above
        // every number held, and every pending item after it follows in its order, sent or not.
        {"a pending withdrawal of this desk's",
         outbox_sql(5, "registration_cleared", "pending", R"({"competitorId":"C3","eventId":"E1","localSeq":5})") +
             registration_sql("L1", "desk-key", "C3", 6) +
             outbox_sql(6, "registration_created", "pending",
                        R"({"deviceId":"desk-key","localSeq":6,"registrationId":"L1"})") +
             outbox_sql(7, "payment_group_member_added", "pending") + "UPDATE outbox SET sent = 1 WHERE local_seq = 7;",
         {registration_json("P1", "desk-key", 5, 0, "cash"), registration_json("P9", "other", 9, 0, "cash")},
         {"desk-key 5 P1", "other 9 P9", "desk-key 11 L1"}, {},
         {R"(10 registration_cleared pending {"competitorId":"C3","eventId":"E1","localSeq":10})",
          R"(11 registration_created pending {"deviceId":"desk-key","localSeq":11,"registrationId":"L1"})",
          "12 payment_group_member_added pending {}"}},
        {"a pending claim of this desk's, sent",
         outbox_sql(5, "reserved_code_claimed", "pending", R"({"code":"A100"})") + "UPDATE outbox SET sent = 1;",
         {registration_json("P1", "desk-key", 5, 0, "cash")}, {"desk-key 5 P1"}, {},
         {R"(6 reserved_code_claimed pending {"code":"A100"})"}},
        {"another desk's registration with the number of a pending item",
         outbox_sql(5, "payment_group_member_added", "pending"), {registration_json("P1", "other", 5, 0, "cash")},
         {"other 5 P1"}, {}, {"5 payment_group_member_added pending {}"}},
        {"a pending item this answer acknowledges", outbox_sql(5, "payment_group_member_added", "pending"),
         {registration_json("P1", "desk-key", 5, 0, "cash")}, {"desk-key 5 P1"}, {},
         {"6 payment_group_member_added pending {}"}, {5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::Store store;
        exec_sql(store.conn, "INSERT INTO device_config VALUES ('apiKey', 'desk-key');" + c.held);
        // The answer's ack is the largest carried number, so every carried item is acknowledged.
        const std::int64_t ack = c.carried.empty() ? 0 : std::ranges::max(c.carried);
        std::string pulled;
        // The pulled registrations are joined with commas inside the snapshot's list.
        for (const auto& r : c.pulled) pulled += (pulled.empty() ? "" : ",") + r;
        auto report = apply_sync_response(
            store.conn,
            answer(R"({"ackSeqInclusive":)" + std::to_string(ack) + R"(,"events":[{"eventId":"E1","name":"a"}],)" +
                   R"("eventSnapshots":[)" +
                   snapshot(1, R"("event":)" + event_json("E1") + R"(,"registrations":[)" + pulled + "]") + "]}"),
            {.carried = c.carried});
        ASSERT_TRUE(report) << report.error();
        EXPECT_EQ(rows_of(store.conn, "SELECT device_id, local_seq, registration_id FROM registrations ORDER BY "
                                      "local_seq, registration_id"),
                  c.registrations);
        Rows skipped;
        // Each skip names the pulled registration, the registration already holding its place, and
        // that place's device and number.
        for (const auto& r : report->skipped)
            skipped.push_back(r.registration_id + " " + r.holder_id + " " + r.device_id + " " +
                              std::to_string(r.local_seq));
        EXPECT_EQ(skipped, c.skipped);
        EXPECT_EQ(rows_of(store.conn, "SELECT local_seq, item_type, status, payload FROM outbox ORDER BY local_seq"),
                  c.outbox);
        // After the renumbering, the database file must still pass SQLite's own integrity check.
        EXPECT_EQ(one_of(store.conn, "PRAGMA integrity_check"), "ok");
    }
}

// C1's registration 1 is acknowledged. Pairs are written side by side: C1 registered again on
// another course (withdrawal n, registration n + 1), a newcomer claimed under A100 (claim n, its
// registration n + 1). The answer acknowledges nothing above 1, and its snapshot holds another
// install's registration under this desk's device id and a number one of this desk's pending items
// has. Whatever moves, the next request carries every pair in the order it was written.
TEST(Apply, APairKeepsItsOrderWhenANumberOfItIsTaken) {
    using Write = std::function<Result<void>(db::Connection&)>;
    // C1 already holds R1 in E1, so registering C1 on K2 writes a pair: a withdrawal at n and the
    // new registration at n + 1.
    const Write new_course = [](db::Connection& conn) -> Result<void> {
        auto r = create_registration(conn, {.event_id = "E1", .competitor_id = "C1", .course_id = "K2",
                                            .competition_group_name = "M21", .paid_price_cents = 1500,
                                            .payment_method = "cash"});
        QUILLONDA_TRY(r);
        return {};
    };
    const Write newcomer = [](db::Connection& conn) -> Result<void> {
        // Claiming A100 writes the claim at n and the newcomer's registration at n + 1.
        auto r = claim_reserved_code(conn, {.kav_code = "A100", .event_id = "E1", .course_id = "K1"});
        QUILLONDA_TRY(r);
        return {};
    };
    const Write nothing = [](db::Connection&) -> Result<void> { return {}; };
    struct Case {
        const char* name;
        Write sent;       // carried by the answered request
        Write meanwhile;  // written while it was on its way
        int taken;        // the other install's number
        bool sent_back;   // the snapshot also holds C1's new registration under 3, after the other install's
        std::string rejected;
        Rows next_request;   // "seq type payload-number"
        Rows registrations;  // "seq competitor"
    };
    // In the first case the carried pair 2 and 3 has 2 taken, so both move above the held 3, to 4
    // and 5, even though the snapshot returns the registration under 3. With 3 taken and nothing
    // sent, the withdrawal keeps 2 while the registration and the pair after it move to 6, 7 and
    // 8. A rejected 3 is settled as failed and stays in place, so only the withdrawal moves, to 4.
    const std::vector<Case> cases = {
        {"a withdrawal and its registration, sent", new_course, nothing, 2, true, "",
         {"4 registration_cleared 4", "5 registration_created 5"}, {"2 C9", "5 C1"}},
        {"a claim and its newcomer's registration, sent", newcomer, nothing, 2, false, "",
         {"4 reserved_code_claimed -", "5 registration_created 5"}, {"1 C1", "2 C9", "5 A100"}},
        {"a sent pair and an unsent pair after it", new_course, newcomer, 2, false, "",
         {"6 registration_cleared 6", "7 registration_created 7", "8 reserved_code_claimed -",
          "9 registration_created 9"},
         {"2 C9", "7 C1", "9 A100"}},
        {"the registration of a pair not yet sent, and a pair after it", nothing,
         [&](db::Connection& conn) -> Result<void> {
             QUILLONDA_TRY(new_course(conn));
             return newcomer(conn);
         },
         3, false, "",
         {"2 registration_cleared 2", "6 registration_created 6", "7 reserved_code_claimed -",
          "8 registration_created 8"},
         {"3 C9", "6 C1", "8 A100"}},
        // Settled: it stays where it is and ends "failed".
        {"a pair whose registration the answer rejects", new_course, nothing, 2, false,
         R"({"localSeq":3,"code":"bad"})", {"4 registration_cleared 4"}, {"2 C9", "3 C1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::Store store;
        exec_sql(store.conn,
                 "INSERT INTO device_config VALUES ('apiKey', 'desk-key');"
                 "INSERT INTO events(event_id, name) VALUES ('E1', 'Kevad');"
                 "INSERT INTO courses VALUES ('E1', 'K1', 'CL', 'Lühike', 0), ('E1', 'K2', 'CL', 'Pikk', 0);"
                 "INSERT INTO competition_groups(name, price_cents) VALUES ('M21', 1500);"
                 "INSERT INTO reserved_codes(code) VALUES ('A100');" +
                     registration_sql("R1", "desk-key", "C1", 1) + outbox_sql(1, "registration_created", "synced"));
        // These writes go into the request the answer below replies to, and the request's pending
        // numbers become the carried list.
        ASSERT_TRUE(c.sent(store.conn));
        auto request = collect_sync_request(store.conn);
        ASSERT_TRUE(request) << request.error();
        std::vector<std::int64_t> carried;
        for (const auto& item : request->pending_registrations) carried.push_back(item.local_seq);
        // Written after the request was collected, so the answer neither acknowledges nor rejects
        // these.
        ASSERT_TRUE(c.meanwhile(store.conn));

        // Another install's registration under this desk's key takes the number c.taken, for
        // competitor C9.
        std::string pulled = registration_json("other-install", "desk-key", c.taken, 0, "cash", "C9");
        if (c.sent_back) {
            // The returned copy carries the local id of the row at 3, so it reads as this desk's
            // own registration coming back.
            pulled += "," + registration_json(one_of(store.conn, "SELECT registration_id FROM registrations WHERE "
                                                                 "local_seq = 3"),
                                              "desk-key", 3, 1500, "cash");
        }
        auto report = apply_sync_response(
            store.conn,
            answer(R"({"ackSeqInclusive":1,"rejected":[)" + c.rejected + R"(],"events":[)" + event_json("E1") +
                   R"(],"eventSnapshots":[)" +
                   snapshot(1, R"("event":)" + event_json("E1") + R"(,"registrations":[)" + pulled + "]") + "]}"),
            {.carried = carried});
        ASSERT_TRUE(report) << report.error();
        // No pulled registration is skipped, because this desk's pending items make way instead.
        EXPECT_TRUE(report->skipped.empty());

        auto next = collect_sync_request(store.conn);
        ASSERT_TRUE(next) << next.error();
        Rows carried_next;
        for (const auto& item : next->pending_registrations) {
            // Claims have no localSeq in their payload and show as -; for registration items the
            // payload's number must follow the item's number.
            const json::Value* number = item.payload.find("localSeq");
            carried_next.push_back(std::to_string(item.local_seq) + " " + item.type + " " +
                                   (number ? json::to_json_text(*number) : "-"));
        }
        EXPECT_EQ(carried_next, c.next_request);
        EXPECT_EQ(rows_of(store.conn, "SELECT local_seq, competitor_id FROM registrations ORDER BY local_seq"),
                  c.registrations);
        // Each pending registration report must sit at the same number as the registration its
        // payload names.
        EXPECT_EQ(rows_of(store.conn, "SELECT o.local_seq FROM outbox o WHERE o.item_type = 'registration_created' AND "
                                      "o.status = 'pending' AND NOT EXISTS (SELECT 1 FROM registrations r WHERE "
                                      "r.local_seq = o.local_seq AND r.registration_id = json_extract(o.payload, "
                                      "'$.registrationId'))"),
                  Rows{})
            << "every pending report shares its number with its registration";
        auto after = next_local_seq(store.conn);
        ASSERT_TRUE(after);
        // The next number handed out is one past the highest used, for example 10 after the pairs
        // end at 9; stoll reads only the row's leading number.
        EXPECT_EQ(*after, std::stoll(c.next_request.back()) + 1) << "the mark covers the new numbers";
    }
}

// This desk's report L1 at 5, sent or not, whose number another install's registration under the
// same key takes, with a payload that a damaged or foreign file holds. The report moves with its
// registration, the apply succeeds, and the next cycle is not held up by it.
TEST(Apply, AReportWhosePayloadCannotBeReadMovesWithItsRegistration) {
    struct Case {
        const char* name;
        std::string device;   // of L1
        std::string payload;  // of its report
        std::string moved;    // the payload once moved
        bool unreadable;      // set aside by the next collection
    };
    // Two payloads can still be read, and they get their localSeq rewritten when moved. The
    // unreadable one is moved unchanged and set aside at the next collection.
    const std::vector<Case> cases = {
        {"not JSON", "desk-key", R"({"registrationId":"L1",)", R"({"registrationId":"L1",)", true},
        {"without its registration id", "desk-key", R"({"deviceId":"desk-key","localSeq":5})",
         R"({"deviceId":"desk-key","localSeq":6})", false},
        // The payload names the registration that the number alone cannot tell from another
        // desk's: written before the key was set.
        {"of a registration written before the key was set", "desktop-local",
         R"({"deviceId":"desktop-local","localSeq":5,"registrationId":"L1"})",
         R"({"deviceId":"desktop-local","localSeq":6,"registrationId":"L1"})", false},
    };
    for (const auto& c : cases) {
        for (const bool sent : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (sent ? ", sent" : ", not sent"));
            testing::Store store;
            // L1 and its report hold 5 under c.device, X5 of another desk holds 5 too, and P1,
            // pulled under this desk's key, takes 5.
            exec_sql(store.conn, "INSERT INTO device_config VALUES ('apiKey', 'desk-key');" +
                                     registration_sql("L1", c.device, "C2", 5) +
                                     registration_sql("X5", "other-desk", "C3", 5) +
                                     outbox_sql(5, "registration_created", "pending", c.payload) +
                                     "UPDATE outbox SET sent = " + (sent ? "1;" : "0;"));
            const std::string events = R"("events":[{"eventId":"E1","name":"a"}],)";
            auto report = apply_sync_response(
                store.conn,
                answer("{" + events + R"("eventSnapshots":[)" +
                       snapshot(1, R"("event":)" + event_json("E1") + R"(,"registrations":[)" +
                                       registration_json("P1", "desk-key", 5, 0, "cash") + "]") +
                       "]}"),
                {.carried = sent ? std::vector<std::int64_t>{5} : std::vector<std::int64_t>{}});
            ASSERT_TRUE(report) << report.error();
            EXPECT_TRUE(report->skipped.empty());
            EXPECT_EQ(rows_of(store.conn, "SELECT device_id, local_seq, registration_id FROM registrations ORDER BY "
                                          "local_seq, registration_id"),
                      (Rows{"desk-key 5 P1", "other-desk 5 X5", c.device + " 6 L1"}));
            // Only L1 moves, to 6, and its report moves with it, whatever its payload holds.
            EXPECT_EQ(rows_of(store.conn, "SELECT local_seq, status, payload FROM outbox"),
                      Rows{"6 pending " + c.moved});

            std::vector<UnreadableItem> unreadable;
            // The unreadable report is set aside rather than failing the collection, so the
            // request is still built without it.
            auto next = collect_sync_request(store.conn, &unreadable);
            ASSERT_TRUE(next) << next.error();
            std::vector<std::int64_t> carried;
            for (const auto& item : next->pending_registrations) carried.push_back(item.local_seq);
            EXPECT_EQ(carried, c.unreadable ? std::vector<std::int64_t>{} : std::vector<std::int64_t>{6});
            EXPECT_EQ(unreadable.size(), c.unreadable ? 1u : 0u);
            // Acknowledging 6 marks the carried report synced, and the report that was set aside
            // ends failed instead of staying pending.
            ASSERT_TRUE(apply_sync_response(store.conn, answer("{" + events + R"("ackSeqInclusive":6})"),
                                            {.carried = carried}));
            EXPECT_EQ(rows_of(store.conn, "SELECT local_seq, status FROM outbox"),
                      Rows{c.unreadable ? "6 failed" : "6 synced"});
            EXPECT_EQ(one_of(store.conn, "PRAGMA integrity_check"), "ok");
        }
    }
}

// Only the items the request carried are settled: 4 and 9 were written while it was on its way.
TEST(Apply, AcknowledgementsAndRejectionsOfTheCarriedItems) {
    testing::Store store;
    exec_sql(store.conn, outbox_sql(4, "registration_cleared", "pending") +
                             outbox_sql(5, "registration_created", "pending") +
                             outbox_sql(6, "registration_cleared", "failed") +
                             outbox_sql(7, "registration_created", "pending") +
                             outbox_sql(8, "payment_group_member_added", "pending") +
                             outbox_sql(9, "registration_created", "pending"));
    // With 8, 7 and 5 carried and an ack of 7: 5 becomes synced, 7 is rejected and becomes failed,
    // and 8, above the ack, stays pending. 4 lies within the ack and 9 is rejected, but neither
    // was carried, so both stay pending. 6 was failed already, the rejection of 99 names no item,
    // and the order of carried does not matter.
    ASSERT_TRUE(apply_sync_response(
        store.conn,
        answer(R"({"ackSeqInclusive":7,"rejected":[{"localSeq":7,"code":"bad"},{"localSeq":9,"code":"x"},)"
               R"({"localSeq":99,"code":"x"}]})"),
        {.carried = {8, 7, 5}}));
    EXPECT_EQ(outbox_of(store.conn),
              (Rows{"4 registration_cleared pending", "5 registration_created synced", "6 registration_cleared failed",
                    "7 registration_created failed", "8 payment_group_member_added pending",
                    "9 registration_created pending"}));
}

TEST(Apply, AnyFailureRollsBackTheWholeAnswer) {
    struct Case {
        const char* name;
        std::string members;
        ApplyOptions options;
    };
    const std::string events = R"("events":[{"eventId":"E1","name":"a"}],)";
    // Each case breaks a UNIQUE constraint in a different part of the answer; the last also asks
    // for a full register reload, which must be undone with the rest.
    const std::vector<Case> cases = {
        {"two events with one id", R"({"events":[{"eventId":"E1","name":"a"},{"eventId":"E1","name":"b"}]})"},
        {"one member twice in a payment group",
         R"({"paymentGroups":[{"paymentGroupId":"G1","name":"K","competitorIds":[],"competitors":)"
         R"([{"competitorId":"C1"},{"competitorId":"C1"}]}]})"},
        {"two classes with one id in a snapshot",
         "{" + events + R"("eventSnapshots":[)" +
             snapshot(1, R"("event":)" + event_json("E1") + R"(,"classes":[)" + class_json("E1", "A") + "," +
                             class_json("E1", "A") + "]") +
             "]}"},
        {"a full reload whose later part fails",
         R"({"competitorDelta":)" + delta(8, "[" + upsert("C3", "K-3") + "]") +
             R"(,"events":[{"eventId":"E1","name":"a"},{"eventId":"E1","name":"b"}]})",
         {.replace_competitors = true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::Store store;
        exec_sql(store.conn, kPopulated);
        // A full dump before and after the failed apply must match, so no partial change may
        // remain.
        const auto before = testing::dump_of(store.conn);
        auto r = apply_sync_response(store.conn, answer(c.members), c.options);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().find("UNIQUE constraint failed"), std::string::npos) << r.error();
        // Autocommit back at 1 means the failure left no transaction open on the connection.
        EXPECT_EQ(sqlite3_get_autocommit(store.conn.get()), 1);
        EXPECT_EQ(testing::dump_of(store.conn), before);
    }
}

// A sync apply and registration writes on another connection at the same time: every write
// commits (the other waits within the busy timeout) and nothing is lost or half-written. The
// apply is sized to stay well inside that timeout in the slowest build the tests run in (the
// sanitizers' on a busy machine), since a wait past it is what the test must not see.
TEST(Apply, ConcurrentWritersBothCommit) {
    // 8000 upserts make each apply long enough to overlap the writer thread.
    constexpr int kCompetitors = 8000;
    testing::Store store;
    std::string changes = "[";
    for (int i = 0; i < kCompetitors; ++i) changes += (i ? "," : "") + upsert("S" + std::to_string(i), "N" + std::to_string(i));
    changes += "]";
    // Decoded once and applied three times; each round upserts the same 8000 rows.
    const auto big = answer(R"({"events":[{"eventId":"E1","name":"a"}],"competitorDelta":)" + delta(3, changes) + "}");

    // A second connection to the same store, so the two writers contend for the database instead
    // of sharing one connection.
    auto writer = store.second();
    constexpr int kWrites = 40;
    std::vector<std::string> errors;
    std::thread registrations([&] {
        for (int i = 0; i < kWrites; ++i) {
            const std::string competitor = "C" + std::to_string(i);
            const std::string id = "R" + std::to_string(i);
            // Forty registrations, for distinct competitors C0 to C39 with distinct ids.
            auto r = create_registration_tx(
                writer, {.event_id = "E1", .competitor_id = competitor, .course_id = "K1",
                         .competition_group_name = "M21", .payment_method = "cash",
                         .created_at = "2026-01-01T00:00:00Z", .registration_id = id, .device_id = "desk"});
            if (!r) errors.push_back(r.error());
        }
    });
    for (int round = 0; round < 3; ++round) {
        auto r = apply_sync_response(store.conn, big);
        if (!r) errors.push_back("apply: " + r.error());
    }
    registrations.join();
    EXPECT_TRUE(errors.empty()) << errors.front();
    // Numbers 1 to 40, all distinct, show that no registration was lost or numbered twice while
    // the applies ran.
    EXPECT_EQ(one_of(store.conn, "SELECT COUNT(*), COUNT(DISTINCT local_seq), MIN(local_seq), MAX(local_seq) FROM "
                                 "registrations"),
              "40 40 1 40");
    // Every registration has its pending report at the same number, so no report was lost or split
    // from its row.
    EXPECT_EQ(one_of(store.conn, "SELECT COUNT(*) FROM outbox o JOIN registrations r USING (local_seq) WHERE "
                                 "o.status = 'pending'"),
              "40");
    // The register holds every upserted competitor once, after three identical rounds.
    EXPECT_EQ(one_of(store.conn, "SELECT COUNT(*) FROM source_competitors"), std::to_string(kCompetitors));
}

}  // namespace
}  // namespace quillonda
