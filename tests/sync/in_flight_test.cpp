/*
 * Checks what the sync cycle sends after the operator edits registrations while a cycle's request
 * is held at the test portal. Each case creates C1's registration and starts run_sync_cycle on a
 * thread. Once the portal holds that request, the case applies a row's writes and releases either
 * a 200 answer, which acknowledges and snapshots the registration, or a 500. A second cycle then
 * runs, and the test compares the registrations table, the outbox when the row gives one, and the
 * items of the second request against the row.
 */
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "database/registration.hpp"
#include "desk.hpp"
#include "json/value.hpp"
#include "support/portal.hpp"
#include "sync/cycle.hpp"

namespace quillonda {
namespace {

using testing::Desk;
using testing::TestPortal;
using Rows = std::vector<std::string>;

// Only this path is held and given scripted answers; the heartbeat path gets a fixed empty 200
// reply.
constexpr const char* kCyclePath = "/api/sync/device-cycle";

// Seeds event E1, courses K1 and K2, group M21 at 1500 cents, competitors C1 and C2, and reserved
// code A100, which the rows' writes and the scripted answers refer to.
const char* kReference = R"sql(
INSERT INTO events(event_id, name) VALUES ('E1', 'Kevadkross');
INSERT INTO courses(event_id, course_id, class_id, name, price_cents) VALUES ('E1', 'K1', 'C', 'Lühike', 0),
    ('E1', 'K2', 'C', 'Pikk', 0);
INSERT INTO competition_groups(name, price_cents) VALUES ('M21', 1500);
INSERT INTO source_competitors(competitor_id, kav_number, first_name, last_name) VALUES ('C1', '101', 'Mari', 'Tamm'),
    ('C2', '102', 'Jaan', 'Kask');
INSERT INTO reserved_codes(code, is_reserved) VALUES ('A100', 1);
)sql";

// The portal's reference data, unchanged by any answer here.
const std::string kReferenceAnswer =
    R"("events":[{"eventId":"E1","name":"Kevadkross"}],"paymentGroups":[],"mapPreferences":[],)"
    R"("competitionGroups":[{"name":"M21","priceCents":1500}],"reservedCodes":[{"code":"A100","isReserved":true}],)"
    R"("competitorDelta":{"currentVersion":0,"latestRowVersion":0,"nextSinceRowVersion":0,)"
    R"("nextAfterCompetitorId":"","hasMore":false,"changes":[]})";

// Builds a cycle answer from the fixed reference part. For example, answer(0, "[]", "")
// acknowledges nothing, rejects nothing and carries no snapshot.
std::string answer(int ack, const std::string& rejected, const std::string& snapshot_registrations) {
    std::string snapshots = "[]";
    // A non-empty argument is inserted verbatim as the registrations array of one E1 snapshot, so
    // the caller passes already-serialised registration objects.
    if (!snapshot_registrations.empty()) {
        snapshots = R"([{"version":1,"mode":"snapshot","data":{"event":{"eventId":"E1","name":"Kevadkross"},)"
                    R"("competitors":[],"classes":[],"filters":[],"pricing":[],"courses":[)"
                    R"({"eventId":"E1","courseId":"K1","classId":"C","name":"Lühike","priceCents":0},)"
                    R"({"eventId":"E1","courseId":"K2","classId":"C","name":"Pikk","priceCents":0}],)"
                    R"("registrations":[)" + snapshot_registrations + "]}}]";
    }
    return R"({"ackSeqInclusive":)" + std::to_string(ack) + R"(,"acceptedCount":0,"rejected":)" + rejected + "," +
           kReferenceAnswer + R"(,"eventSnapshots":)" + snapshots + "}";
}

// Lets write helpers that return a value fit Row::meanwhile's Result<void> signature.
Result<void> written(auto result) {
    QUILLONDA_TRY(result);
    return {};
}

// The group and price match the seeded M21 group, so only competitor and course vary between
// calls.
DesktopCreateRegistrationRequest registration_of(std::string competitor, std::string course) {
    return {.event_id = "E1", .competitor_id = std::move(competitor), .course_id = std::move(course),
            .competition_group_name = "M21", .paid_price_cents = 1500, .payment_method = "cash"};
}

// Claims the seeded reserved code A100 for course K1, so the claim is followed by a registration
// under the code.
const DesktopClaimReservedCodeRequest kNewcomer{
    .kav_code = "A100", .event_id = "E1", .course_id = "K1", .competition_group_name = "M21"};

// "type seq competitor-or-code [course paid]" of every item a request carries; each must go out
// as "pending".
Rows items_of(const std::string& body) {
    // An unparsable body yields a single descriptive line, so the comparing assertion fails with a
    // readable message.
    auto request = json::parse_value(body);
    if (!request) return {"not JSON: " + request.error()};
    Rows out;
    for (const auto& item : *request->find("pendingRegistrations")->as_array()) {
        const json::Value& payload = *item.find("payload");
        const std::string type = *item.find("type")->as_string();
        // Reserved-code claims are identified by their code; all other item types are identified
        // by competitorId.
        std::string line = type + " " + json::to_json_text(*item.find("localSeq")) + " " +
                           *payload.find(type == "reserved_code_claimed" ? "code" : "competitorId")->as_string();
        if (type == "registration_created") {
            line += " " + *payload.find("courseId")->as_string() + " " +
                    json::to_json_text(*payload.find("paidPriceCents"));
        }
        // Appending the marker makes a non-pending item fail the comparison visibly.
        if (*item.find("status") != json::Value("pending")) line += " not pending";
        out.push_back(std::move(line));
    }
    return out;
}

struct Row {
    const char* name;
    // The operator's writes while the first registration's request is on its way.
    std::function<Result<void>(db::Connection&)> meanwhile;
    // Expected items of the second request, as items_of formats them.
    Rows next_request;
    Rows registrations;  // "seq competitor course paid"
    // Of the held answer, when it is 200: what it acknowledges and rejects.
    int ack = 1;
    std::string rejected = "[]";
    Rows outbox_after = {};  // when given, "seq status" after the held answer
    // When the held answer fails: the next request, when it differs.
    Rows next_request_after_failure = {};
};

// One row paired with the HTTP status the held request is answered with.
struct Case {
    Row row;
    int held_status;
};

// Gives each parameterised case a readable name in gtest output.
void PrintTo(const Case& c, std::ostream* os) { *os << c.row.name << " / held answer " << c.held_status; }

class InFlight : public ::testing::TestWithParam<Case> {};

// C1's first registration (number 1) goes out; while the portal holds its answer the operator
// changes things; the answer acknowledges 1 and brings a snapshot that still holds that
// registration (or fails with 500); then the next request goes out.
TEST_P(InFlight, TheNextRequestCarriesExactlyWhatThePortalStillMustLearn) {
    const Row& row = GetParam().row;
    const bool held_fails = GetParam().held_status == 500;
    Desk desk;
    TestPortal portal;
    portal.set_reply("/api/sync/heartbeat", {200, "{}"});
    {
        auto conn = desk.connect();
        ASSERT_TRUE(db::execute_batch(conn, kReference));
    }
    desk.config("portalBaseUrl", portal.base_url());
    desk.config("apiKey", "desk-key");
    {
        auto conn = desk.connect();
        auto first = create_registration(conn, registration_of("C1", "K1"));
        ASSERT_TRUE(first) << first.error();
    }

    // The cycle must run on its own thread because its request blocks at the portal until release.
    portal.hold(kCyclePath);
    Result<void> held_cycle;
    std::thread cycle([&] { held_cycle = run_sync_cycle(desk.app); });
    const auto held = portal.wait_until_held();
    // Stopping the portal lets the blocked request end, and the join must come before FAIL, since
    // destroying a joinable std::thread calls std::terminate.
    if (!held) {
        portal.stop();
        cycle.join();
        FAIL() << "the cycle's request never reached the portal";
    }
    ASSERT_EQ(items_of(held->body), Rows{"registration_created 1 C1 K1 1500"});
    // The held request's own payload becomes the snapshot's registration, so the answer describes
    // exactly what went out.
    const auto held_request = json::parse_value(held->body);
    const std::string first_registration =
        json::to_json_text(*held_request->find("pendingRegistrations")->as_array()->front().find("payload"));

    Result<void> writes;
    {
        auto conn = desk.connect();
        // The writes run on a separate connection while the cycle is blocked. Their result is
        // asserted only after the join, so a failing assertion cannot leave the thread joinable.
        writes = row.meanwhile(conn);
    }
    // The reply must be set before release, because release lets the held request take whatever
    // reply is current.
    if (held_fails) {
        portal.set_reply(kCyclePath, {500, "try later"});
    } else {
        portal.set_reply(kCyclePath, {200, answer(row.ack, row.rejected, first_registration)});
    }
    portal.release();
    cycle.join();
    ASSERT_TRUE(writes) << writes.error();
    if (held_fails) {
        // Success maps to an empty string, so a cycle that wrongly succeeds shows up as a mismatch
        // instead of an unchecked error.
        EXPECT_EQ(held_cycle ? "" : held_cycle.error(), "Sync failed with status 500 Internal Server Error");
    } else {
        ASSERT_TRUE(held_cycle) << held_cycle.error();
        // In the ack-3 row the expected outbox still marks only seq 1 as synced, because seqs 2
        // and 3 were not in the held request.
        if (!row.outbox_after.empty()) {
            EXPECT_EQ(desk.column("SELECT local_seq || ' ' || status FROM outbox ORDER BY local_seq"), row.outbox_after);
        }
    }
    // The same registrations are expected whether the held answer succeeded or failed.
    EXPECT_EQ(desk.column("SELECT local_seq || ' ' || competitor_id || ' ' || course_id || ' ' || paid_price_cents "
                          "FROM registrations ORDER BY local_seq"),
              row.registrations);

    // The second answer acknowledges nothing and carries no snapshot; only its request is
    // examined.
    portal.set_reply(kCyclePath, {200, answer(0, "[]", "")});
    auto next = run_sync_cycle(desk.app);
    ASSERT_TRUE(next) << next.error();
    const auto requests = portal.requests_to(kCyclePath);
    // Two requests reached this path: the held one and the second cycle's.
    ASSERT_EQ(requests.size(), 2u);
    // A row's separate after-failure expectation is used only when the held answer failed and the
    // row gives one. In the newcomer rows that expectation includes seq 1 again.
    EXPECT_EQ(items_of(requests.back().body),
              held_fails && !row.next_request_after_failure.empty() ? row.next_request_after_failure
                                                                   : row.next_request);
}

// Each row lists its writes, the second request's items, the registrations table after the held
// answer, and the optional held-answer, outbox and after-failure fields.
const Row kRows[] = {
    {"course corrected",
     [](auto& c) { return written(create_registration(c, registration_of("C1", "K2"))); },
     {"registration_cleared 2 C1", "registration_created 3 C1 K2 1500"},
     {"3 C1 K2 1500"}},
    {"cleared", [](auto& c) { return written(clear_registration(c, {"E1", "C1"})); },
     {"registration_cleared 2 C1"}, {}},
    {"cleared, then another competitor registered",
     [](auto& c) -> Result<void> {
         // The clear is numbered 2 and the new registration 3, matching the expected items.
         QUILLONDA_TRY(clear_registration(c, {"E1", "C1"}));
         return written(create_registration(c, registration_of("C2", "K1")));
     },
     {"registration_cleared 2 C1", "registration_created 3 C2 K1 1500"},
     {"3 C2 K1 1500"}},
    {"payment changed", [](auto& c) { return written(update_registration_payment(c, {"E1", "C1", 700, "debt"})); },
     {"registration_cleared 2 C1", "registration_created 3 C1 K1 700"},
     {"3 C1 K1 700"}},
    {"newcomer claimed", [](auto& c) { return written(claim_reserved_code(c, kNewcomer)); },
     {"reserved_code_claimed 2 A100", "registration_created 3 A100 K1 1500"},
     {"1 C1 K1 1500", "3 A100 K1 1500"},
     1, "[]", {"1 synced", "2 pending", "3 pending"},
     {"registration_created 1 C1 K1 1500", "reserved_code_claimed 2 A100", "registration_created 3 A100 K1 1500"}},
    {"newcomer claimed, the answer acknowledging 3 and rejecting 2",
     [](auto& c) { return written(claim_reserved_code(c, kNewcomer)); },
     {"reserved_code_claimed 2 A100", "registration_created 3 A100 K1 1500"},
     {"1 C1 K1 1500", "3 A100 K1 1500"},
     3, R"([{"localSeq":2,"code":"unknown"}])", {"1 synced", "2 pending", "3 pending"},
     {"registration_created 1 C1 K1 1500", "reserved_code_claimed 2 A100", "registration_created 3 A100 K1 1500"}},
};

// Pairs every row with 200 and with 500, which gives twelve cases from six rows.
std::vector<Case> all_cases() {
    std::vector<Case> cases;
    for (int status : {200, 500}) {
        for (const auto& row : kRows) cases.push_back({row, status});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Interleavings, InFlight, ::testing::ValuesIn(all_cases()));

}  // namespace
}  // namespace quillonda
