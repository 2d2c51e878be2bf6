/*
 * Exercises the desk's registration commands against a store seeded with kReference, checking both
 * what each command returns and the rows it leaves in registrations and outbox. A command that
 * refuses must leave the whole database unchanged. A payment change or new course over a
 * still-pending report rewrites or replaces that report in place. Over a report the portal has
 * acknowledged or been sent, the command writes a cleared item and then a created item under new
 * numbers. One case holds the write lock from a second connection to show that commands decide on
 * what they find once they get it. Device id resolution is checked against blank and
 * Unicode-whitespace settings.
 */
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "database/registration.hpp"
#include "database/settings.hpp"
#include "outbox_helpers.hpp"

namespace quillonda {
namespace {

using testing::exec_sql;
using testing::one_of;
using testing::outbox_of;
using testing::outbox_sql;
using testing::registration_sql;
using testing::rows_of;
using Rows = std::vector<std::string>;

// Two competition groups and a payment group that covers C1 at 7 units in M21.
const std::string kReference =
    "INSERT INTO events(event_id, name) VALUES ('E1', 'Kevadkross');"
    "INSERT INTO courses(event_id, course_id, class_id, name, price_cents) VALUES ('E1', 'K1', 'C', 'Lühike', 0),"
    " ('E1', 'K2', 'C', 'Pikk', 0);"
    "INSERT INTO competition_groups(name, price_cents) VALUES ('M21', 1500), ('W21', 1400);"
    "INSERT INTO payment_groups(payment_group_id, name) VALUES ('G1', 'Klubi');"
    "INSERT INTO payment_group_members(payment_group_id, competitor_id, price_override_cents) VALUES ('G1', 'C1', 7);"
    "INSERT INTO device_config(config_key, config_value) VALUES ('apiKey', 'desk-key');";

// Builds a request for course K2 in E1, paying 700 by debt. With the default group M21 and
// competitor C1, the price comes from C1's payment-group override: the 7 stored in kReference is
// returned as 700.
DesktopCreateRegistrationRequest create_request(std::string competitor, std::string group = "M21") {
    return {.event_id = "E1", .competitor_id = std::move(competitor), .course_id = "K2",
            .competition_group_name = std::move(group), .paid_price_cents = 700, .payment_method = "debt"};
}

// Every refusal returns its named error and leaves the dump of the whole database exactly as it
// was, outbox included.
TEST(RegistrationCommands, RefusalsWriteNothing) {
    // fixture is SQL appended after the shared seed, and run wraps one command.
    struct Case {
        const char* name;
        std::string fixture;
        std::function<Result<void>(db::Connection&)> run;
        const char* error;
    };
    // Drops each command's success value so that commands with different result types fit one
    // std::function and only their failure is compared.
    auto discard = [](auto result) -> Result<void> {
        QUILLONDA_TRY(result);
        return {};
    };
    // "m21" is refused although M21 exists, so group names must match in letter case.
    const std::vector<Case> cases = {
        {"create names a group only by another letter case", "",
         [&](auto& c) { return discard(create_registration(c, create_request("C1", "m21"))); },
         kCompetitionGroupNotFound},
        {"claim names an unknown group", "",
         [&](auto& c) {
             return discard(claim_reserved_code(c, {.kav_code = "A1", .event_id = "E1", .course_id = "K1",
                                                    .competition_group_name = "M99"}));
         },
         kCompetitionGroupNotFound},
        {"payment change without a registration", "",
         [&](auto& c) { return discard(update_registration_payment(c, {"E1", "C2", 0, "cash"})); },
         kNoExistingRegistration},
        {"member of an unknown payment group", "",
         [&](auto& c) { return discard(add_payment_group_member(c, {"G9", "C1"})); }, kPaymentGroupNotFound},
        {"clear without a registration", "",
         [&](auto& c) { return discard(clear_registration(c, {"E1", "C2"})); }, kNoRegistrationToClear},
    };
    // Each case gets a fresh store holding a synced registration R0 of C1 under number 1, so a
    // command that went wrong would have existing rows to disturb.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::Store store;
        exec_sql(store.conn, kReference + registration_sql("R0", "desk-key", "C1", 1) +
                                 outbox_sql(1, "registration_created", "synced") + c.fixture);
        // Snapshot of everything before the command, compared after it, so any partial write shows
        // up.
        const auto before = testing::dump_of(store.conn);
        auto r = c.run(store.conn);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(testing::dump_of(store.conn), before);
    }
}

TEST(RegistrationCommands, CreateThenChangeThePayment) {
    testing::Store store;
    exec_sql(store.conn, kReference);

    // The first registration of C1, on a store with no registrations.
    auto created = create_registration(store.conn, create_request("C1"));
    ASSERT_TRUE(created) << created.error();
    ASSERT_EQ(created->recent_registrations.size(), 1u);
    const RecentRegistration first = created->recent_registrations.front();
    // The id must have the version-4 UUID form: hex groups of 8-4-4-4-12, with 4 as the version
    // digit and 8, 9, a or b as the variant digit.
    EXPECT_TRUE(std::regex_match(first.registration_id,
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << first.registration_id;
    EXPECT_EQ(created->selected_event_id, "E1");
    // Both courses of E1 from kReference come back in the state.
    EXPECT_EQ(created->courses.size(), 2u);
    EXPECT_EQ(first.price_cents, 700);  // the member override, in whole units
    EXPECT_EQ(first.course_name, "Pikk");
    EXPECT_EQ(created->selected_courses_by_competitor.at("C1"), "K2");
    EXPECT_FALSE(created->push_result);
    // No deviceId is configured, so the device id is the apiKey 'desk-key'.
    EXPECT_EQ(one_of(store.conn, "SELECT device_id FROM registrations"), "desk-key");

    // Still pending: the same registration, its payload rewritten, no new item.
    auto paid = update_registration_payment(store.conn, {"E1", "C1", 1500, "cash"});
    ASSERT_TRUE(paid) << paid.error();
    EXPECT_EQ(paid->recent_registrations.front().registration_id, first.registration_id);
    // Course K2 is kept, and only the paid amount and method change.
    EXPECT_EQ(paid->selected_registrations_by_competitor.at("C1"), (SelectedRegistration{"K2", 1500, "cash"}));
    // Still one item under number 1, still pending, so the existing payload was rewritten rather
    // than a new item added.
    EXPECT_EQ(outbox_of(store.conn), Rows{"1 registration_created pending"});
    EXPECT_EQ(one_of(store.conn, "SELECT json_extract(payload, '$.paidPriceCents') || json_extract(payload, "
                                 "'$.paymentMethod') FROM outbox"),
              "1500cash");

    // Acknowledged: withdrawn and registered anew, priced from the current lists.
    exec_sql(store.conn, "UPDATE outbox SET status = 'synced'; DELETE FROM payment_group_members;");
    auto replaced = update_registration_payment(store.conn, {"E1", "C1", 200, "transfer"});
    ASSERT_TRUE(replaced) << replaced.error();
    const RecentRegistration second = replaced->recent_registrations.front();
    EXPECT_NE(second.registration_id, first.registration_id);
    EXPECT_EQ(second.course_id, "K2");
    EXPECT_EQ(second.competition_group_name, "M21");
    // With C1's override gone, the price is M21's list price of 1500, not 700.
    EXPECT_EQ(second.price_cents, 1500);
    EXPECT_EQ(second.paid_price_cents, 200);
    // The withdrawal takes number 2 and the new report takes 3.
    EXPECT_EQ(outbox_of(store.conn), (Rows{"2 registration_cleared pending", "3 registration_created pending"}));

    // A new course over a pending registration replaces it without a cleared item, under a
    // number of its own.
    auto again = create_registration(store.conn, create_request("C1", "W21"));
    // Pending report 3 is dropped, and the new report takes 4 rather than reusing 3. The cleared
    // item 2 stays.
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->recent_registrations.size(), 1u);
    EXPECT_EQ(outbox_of(store.conn), (Rows{"2 registration_cleared pending", "4 registration_created pending"}));
    // One registration row remains, now in W21.
    EXPECT_EQ(one_of(store.conn, "SELECT competition_group_name FROM registrations"), "W21");
}

// Another desk's registration, which the portal knows: a payment change withdraws it and registers
// anew with the same course and group. A group the current lists price gives the new price; one
// they cannot (empty from a snapshot, a course id from the start-up fix-up, a group since removed)
// keeps the registration's own, and the payment is recorded all the same.
TEST(RegistrationCommands, PaymentChangeOfAnotherDesksRegistration) {
    // group is written into the other desk's row, and price is what the new registration should
    // carry.
    struct Case {
        const char* group;
        const char* price;
    };
    const std::vector<Case> cases = {
        {"M21", "700"},  // the member override, in whole units
        {"", "1500"},
        {"K1", "1500"},
        {"M40", "1500"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.group);
        testing::Store store;
        // P1 comes from another desk under number 1 with no outbox item, so the portal already
        // knows it.
        exec_sql(store.conn, kReference + registration_sql("P1", "other-desk", "C1", 1) +
                                 "UPDATE registrations SET competition_group_name = '" + c.group + "';");
        auto r = update_registration_payment(store.conn, {"E1", "C1", 800, "transfer"});
        ASSERT_TRUE(r) << r.error();
        // Course K1 and the stored group are kept, paid becomes 800 transfer, and the device id
        // becomes this desk's key.
        const std::string kept = std::string("K1 ") + c.group + " " + c.price + " 800 transfer desk-key";
        EXPECT_EQ(rows_of(store.conn, "SELECT course_id, competition_group_name, price_cents, paid_price_cents, "
                                      "payment_method, device_id FROM registrations"),
                  Rows{kept});
        // The cleared item carries no course, group or prices, so each of its extracted fields is
        // NULL.
        EXPECT_EQ(rows_of(store.conn, "SELECT item_type, json_extract(payload, '$.courseId'), json_extract(payload, "
                                      "'$.competitionGroupName'), json_extract(payload, '$.priceCents'), "
                                      "json_extract(payload, '$.paidPriceCents') FROM outbox ORDER BY local_seq"),
                  (Rows{"registration_cleared NULL NULL NULL NULL",
                        std::string("registration_created K1 ") + c.group + " " + c.price + " 800"}));
    }
}

// The competitor's newest registration came from another desk and shares its number with our
// pending report of someone else: the payment change re-registers and that report survives.
TEST(RegistrationCommands, PaymentChangeKeepsAnUnrelatedItemOfTheSameNumber) {
    // Both the other desk's P5 for C1 and this desk's R5 for C2 sit under number 5, and a pending
    // report of C2 holds outbox number 5.
    testing::Store store;
    exec_sql(store.conn, kReference + registration_sql("P5", "other-desk", "C1", 5) +
                             registration_sql("R5", "desk-key", "C2", 5) +
                             outbox_sql(5, "registration_created", "pending", "{\"competitorId\":\"C2\"}"));
    auto r = update_registration_payment(store.conn, {"E1", "C1", 0, "other"});
    ASSERT_TRUE(r) << r.error();
    // Item 5 keeps its payload about C2, so the command did not take it for C1's report.
    EXPECT_EQ(rows_of(store.conn, "SELECT local_seq, item_type, payload FROM outbox ORDER BY local_seq").front(),
              "5 registration_created {\"competitorId\":\"C2\"}");
    // The new items go above the largest existing number, to 6 and 7.
    EXPECT_EQ(outbox_of(store.conn), (Rows{"5 registration_created pending", "6 registration_cleared pending",
                                           "7 registration_created pending"}));
}

// Another connection changes the competitor's registration or its report while the command
// waits for the write lock (held there): the command decides on what it finds once it has the
// lock, and the portal still learns of every change.
TEST(RegistrationCommands, ChangedWhileWaitingForTheWriteLock) {
    // meanwhile is SQL the second connection runs inside its write transaction. registrations
    // lists paid price and method of what remains.
    struct Case {
        const char* name;
        const char* meanwhile;
        std::function<Result<void>(db::Connection&)> run;
        std::string error;
        Rows outbox;
        Rows registrations;  // paid price and method
        std::string fixture = "";
    };
    auto discard = [](auto result) -> Result<void> {
        QUILLONDA_TRY(result);
        return {};
    };
    // Both commands act on C1, whose pending report under number 1 is seeded below.
    auto pay = [&](auto& c) { return discard(update_registration_payment(c, {"E1", "C1", 200, "transfer"})); };
    auto clear = [&](auto& c) { return discard(clear_registration(c, {"E1", "C1"})); };
    // A report that a cycle has sent is treated like an acknowledged one: status stays pending,
    // but sent = 1 is enough to re-register.
    const std::vector<Case> cases = {
        {"acknowledged: the payment change re-registers", "UPDATE outbox SET status = 'synced'", pay, "",
         {"2 registration_cleared pending", "3 registration_created pending"}, {"200 transfer"}},
        {"sent by a cycle: the payment change re-registers", "UPDATE outbox SET sent = 1", pay, "",
         {"2 registration_cleared pending", "3 registration_created pending"}, {"200 transfer"}},
        {"acknowledged: a re-registration that fails leaves the old payment",
         "UPDATE outbox SET status = 'synced'", pay, "forced failure", {"1 registration_created synced"},
         {"1500 cash"},
         "CREATE TRIGGER forced BEFORE INSERT ON registrations BEGIN SELECT RAISE(ABORT, 'forced failure'); END;"},
        {"acknowledged: the clear reports the clear", "UPDATE outbox SET status = 'synced'", clear, "",
         {"2 registration_cleared pending"}, {}},
        {"registration gone: the payment change says so", "DELETE FROM registrations", pay,
         kNoExistingRegistration, {"1 registration_created pending"}, {}},
        {"registration gone: the clear says so", "DELETE FROM registrations", clear, kNoRegistrationToClear,
         {"1 registration_created pending"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::Store store;
        exec_sql(store.conn, kReference + registration_sql("R1", "desk-key", "C1", 1) +
                                 outbox_sql(1, "registration_created", "pending") + c.fixture);
        // A second connection to the same store, used to hold the write lock.
        auto other = store.second();
        // BEGIN IMMEDIATE takes the write lock before the command starts, and the meanwhile change
        // is made under it.
        exec_sql(other, std::string("BEGIN IMMEDIATE; ") + c.meanwhile);
        Result<void> result;
        // The command runs on its own thread so that it can wait on the lock while this thread
        // later commits.
        std::thread command([&] { result = c.run(store.conn); });
        // The pause lets the command reach the lock before the commit releases it.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        exec_sql(other, "COMMIT");
        command.join();
        // An empty string stands for success.
        EXPECT_EQ(result ? "" : result.error(), c.error);
        EXPECT_EQ(outbox_of(store.conn), c.outbox);
        EXPECT_EQ(rows_of(store.conn, "SELECT paid_price_cents, payment_method FROM registrations"), c.registrations);
    }
}

TEST(RegistrationCommands, ClaimsAndMembers) {
    testing::Store store;
    // A0100-style code A100 is seeded as reserved for the claim below.
    exec_sql(store.conn, kReference + "INSERT INTO reserved_codes(code) VALUES ('A100');");

    // A newcomer claim with no group: the code becomes the competitor id, and birth year 1987 is
    // stored as the date of birth 1987-01-01.
    auto newcomer = claim_reserved_code(store.conn, {.kav_code = "A100", .event_id = "E1", .course_id = "K1",
                                                     .birth_year = 1987, .gender = "male"});
    ASSERT_TRUE(newcomer) << newcomer.error();
    EXPECT_EQ(newcomer->recent_registrations.front().competitor_name, "A100");
    EXPECT_EQ(rows_of(store.conn, "SELECT competitor_id, dob, gender FROM source_competitors"),
              Rows{"A100 1987-01-01 male"});
    EXPECT_EQ(rows_of(store.conn, "SELECT price_cents, paid_price_cents, payment_method, competition_group_name "
                                  "FROM registrations"),
              Rows{"0 0 cash "});
    // isManualKav and birthYear are concatenated, so "01987" means 0 and 1987.
    EXPECT_EQ(one_of(store.conn, "SELECT json_extract(payload, '$.isManualKav') || json_extract(payload, "
                                 "'$.birthYear') FROM outbox WHERE item_type = 'reserved_code_claimed'"),
              "01987");

    // Typed by hand for a competitor who already holds the code: priced, no claimed item.
    auto typed = claim_reserved_code(store.conn, {.kav_code = "A100", .event_id = "E1", .course_id = "K2",
                                                  .competition_group_name = "W21"});
    ASSERT_TRUE(typed) << typed.error();
    // Claiming A100 again writes no second claimed item, only a new created report under 3.
    EXPECT_EQ(outbox_of(store.conn), (Rows{"1 reserved_code_claimed pending", "2 registration_created pending",
                                           "3 registration_created pending"}));
    // The new registration is priced from W21's list price, 1400.
    EXPECT_EQ(one_of(store.conn, "SELECT price_cents FROM registrations WHERE local_seq = 3"), "1400");

    // Adding C5 twice keeps the member list free of duplicates, C1 and C5 in that order, yet each
    // call writes its own outbox item.
    for (int i = 0; i < 2; ++i) {
        auto groups = add_payment_group_member(store.conn, {"G1", "C5"});
        ASSERT_TRUE(groups) << groups.error();
        ASSERT_EQ(groups->size(), 1u);
        EXPECT_EQ(groups->front().competitor_ids, (std::vector<std::string>{"C1", "C5"}));
    }
    // Two payment_group_member_added items, one per call.
    EXPECT_EQ(one_of(store.conn, "SELECT COUNT(*) FROM outbox WHERE item_type = 'payment_group_member_added'"), "2");
}

TEST(RegistrationCommands, LocalOnlyWrites) {
    testing::Store store;
    exec_sql(store.conn, kReference + registration_sql("R1", "desk-key", "C1", 1) +
                             outbox_sql(1, "registration_created", "pending") +
                             "INSERT INTO source_competitors(competitor_id, kav_number, first_name, last_name, dob) "
                             "VALUES ('C1', '100', 'Mari', 'Maasikas', '1990-02-03');");
    // An unknown group name is accepted without error, yet the selections table ends with the
    // single row W21.
    ASSERT_TRUE(set_competition_group(store.conn, {"E1", "C1", "no such group"}));
    ASSERT_TRUE(set_competition_group(store.conn, {"E1", "C1", "W21"}));
    // A null date of birth leaves the stored 1990-02-03 as it was. An unknown competitor succeeds
    // without adding a row.
    ASSERT_TRUE(update_competitor_data(store.conn, {"C1", "female", std::nullopt}));
    ASSERT_TRUE(update_competitor_data(store.conn, {"unknown", "male", "2000-01-01"}));
    EXPECT_EQ(rows_of(store.conn, "SELECT competition_group_name FROM competition_group_selections"), Rows{"W21"});
    EXPECT_EQ(rows_of(store.conn, "SELECT gender, dob FROM source_competitors"), Rows{"female 1990-02-03"});

    // Clearing a pending registration withdraws nothing the portal knows: no cleared item.
    auto state = clear_registration(store.conn, {"E1", "C1"});
    ASSERT_TRUE(state) << state.error();
    EXPECT_TRUE(state->recent_registrations.empty());
    EXPECT_EQ(state->selected_event_id, "E1");
    EXPECT_TRUE(outbox_of(store.conn).empty());
}

TEST(RegistrationCommands, DeviceIdResolution) {
    struct Case {
        DeviceConfig settings;
        std::string expected;
    };
    // A blank deviceId falls back to apiKey, and with neither set the result is desktop-local.
    // U+3000, U+00A0, U+2028 and U+0085 count as blank. Non-blank values are returned verbatim,
    // with no trimming of surrounding spaces.
    const std::vector<Case> cases = {
        {{}, "desktop-local"},
        {{{"apiKey", "key-1"}}, "key-1"},
        {{{"deviceId", ""}, {"apiKey", "key-1"}}, "key-1"},
        {{{"deviceId", " \t\n"}, {"apiKey", "key-1"}}, "key-1"},
        {{{"deviceId", "\u3000\u00a0\u2028"}, {"apiKey", "\u0085"}}, "desktop-local"},
        {{{"deviceId", " desk 7 "}, {"apiKey", "key-1"}}, " desk 7 "},
        {{{"deviceId", "\u200b"}}, "\u200b"},  // zero-width space is not White_Space
        {{{"apiKey", " key "}}, " key "},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_device_id(c.settings), c.expected);
}

}  // namespace
}  // namespace quillonda
