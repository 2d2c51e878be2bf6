/*
 * Drives the desk's write transactions (create, replace, payment rewrite, clear, code claim,
 * member add) against fresh stores and checks every row they leave. Wrappers give replace, rewrite
 * and clear the Result shapes the case tables call through std::function. A table of cases pins
 * down the local sequence numbers new outbox items take and when a registration_cleared item is
 * written, deleted or skipped. Further tests check payload contents and the payment rewrite. A
 * last table forces each transaction to fail, either at a trigger or on a lock held by a second
 * connection, and requires the store dump to be unchanged with no transaction left open.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "database/outbox.hpp"
#include "database/transactions.hpp"
#include "outbox_helpers.hpp"

namespace quillonda {
namespace {

using testing::exec_sql;
using testing::one_of;
using testing::outbox_of;
using testing::outbox_sql;
using testing::registration_sql;
using testing::registrations_of;
using testing::rows_of;
using Rows = std::vector<std::string>;

// Device id passed as this desk's own; fixture rows under the device "other" stand for
// registrations pulled from elsewhere.
constexpr std::string_view kDesk = "desk-key";
// Timestamp with a fractional second, which the payload test expects back unchanged in both
// createdAtDevice and the outbox created_at.
constexpr std::string_view kNow = "2026-05-09T07:03:05.5Z";

// The payment change's two ways and the clear, each in a transaction of its own as the command
// runs them.
Result<void> replace_tx(db::Connection& conn, const ReplaceRegistrationInputs& in) {
    // Any error from replace_registration leaves run_transaction with nothing committed, which the
    // failure test checks through the store dump.
    return db::run_transaction(conn, [&] { return replace_registration(conn, in); });
}

// Reports whether a pending payload was rewritten; the flag leaves the body through a captured
// bool because the transaction body returns Result<void>.
Result<bool> rewrite_tx(db::Connection& conn, const UpdateLatestRegistrationPaymentInputs& in) {
    bool rewritten = false;
    auto r = db::run_transaction(conn, [&]() -> Result<void> {
        auto found = update_latest_registration_payment(conn, in);
        QUILLONDA_TRY(found);
        // Reached only when the update succeeded, so a failed run never reports a rewrite.
        rewritten = *found;
        return {};
    });
    QUILLONDA_TRY(r);
    return rewritten;
}

// clear_registration_tx opens its own transaction; its result value is dropped so the clear fits
// the Result<void> signature of Case::run.
Result<void> clear_tx(db::Connection& conn, const ClearRegistrationInputs& in) {
    auto found = clear_registration_tx(conn, in);
    QUILLONDA_TRY(found);
    return {};
}

// The pending item of this number as a cycle has collected it.
std::string sent_sql(int seq) { return "UPDATE outbox SET sent = 1 WHERE local_seq = " + std::to_string(seq) + ";"; }

// Event E1, course K2, group M35, price 1200 with 900 paid by debt, so payload checks can tell
// price, paid amount and method apart.
CreateRegistrationInputs create_for(std::string_view competitor, std::string_view id) {
    return {.event_id = "E1", .competitor_id = competitor, .course_id = "K2", .competition_group_name = "M35",
            .paid_price_cents = 900, .payment_method = "debt", .created_at = kNow, .registration_id = id,
            .device_id = kDesk, .price_cents = 1200};
}

// Each case: a fixture, one transaction, and the whole resulting outbox and registrations,
// plus one further table where the transaction touches it.
struct Case {
    const char* name;
    std::string fixture;
    std::function<Result<void>(db::Connection&)> run;
    // Expected outbox rows as "local_seq item_type status", in number order.
    Rows outbox;
    // Expected registrations as "local_seq competitor_id registration_id".
    Rows registrations;
    // A constant query with its single expected row, so cases that touch no further table still
    // pass the extra comparison.
    std::string extra_sql = "SELECT 'none'";
    Rows extra = {"none"};
};

// Withdrawal rules the cases show: an own registration whose item is still pending and unsent is
// deleted together with its item and no cleared item is written. Once its item was sent or synced,
// or the registration was pulled, a registration_cleared item is written before the new
// registration. An item of another competitor that shares a pulled number is never deleted.
TEST(Transactions, EffectsAndSequenceNumbers) {
    const std::string own = std::string(kDesk);
    // A new item takes one above the largest number held by any registration or outbox item,
    // whatever its device. A number freed by a deleted item is never handed out again. Example:
    // pulled registrations 1, 17 and 40 give 41; an own synced 7 beside a pending 9 gives cleared
    // 10 and registration 11; an own pending 7 deleted on re-create, next to a pulled 6, still
    // gives 8.
    const std::vector<Case> cases = {
        {"first item of an empty store is 1", "",
         [](auto& c) { return add_payment_group_member_tx(c, {"G1", "C1", kNow}); },
         {"1 payment_group_member_added pending"}, {},
         "SELECT payment_group_id, competitor_id, price_override_cents, events_attended FROM payment_group_members",
         {"G1 C1 NULL 0"}},
        {"pulled registrations up to 40 make the next number 41",
         registration_sql("P1", "other", "X1", 1) + registration_sql("P40", "other", "X40", 40) +
             registration_sql("P17", "other", "X17", 17),
         [](auto& c) { return add_payment_group_member_tx(c, {"G1", "C1", kNow}); },
         {"41 payment_group_member_added pending"}, {"1 X1 P1", "17 X17 P17", "40 X40 P40"}},
        {"create without earlier registration: no cleared item",
         "", [](auto& c) { return create_registration_tx(c, create_for("C1", "R1")); },
         {"1 registration_created pending"}, {"1 C1 R1"},
         "SELECT event_id, competitor_id, competition_group_name FROM competition_group_selections", {"E1 C1 M35"}},
        {"create over a pending registration never hands its freed number out again",
         registration_sql("R0", own, "C1", 7) + outbox_sql(7, "registration_created", "pending") +
             registration_sql("P1", "other", "C9", 6),
         [](auto& c) { return create_registration_tx(c, create_for("C1", "R1")); },
         {"8 registration_created pending"}, {"6 C9 P1", "8 C1 R1"}},
        {"create over a registration whose report was sent withdraws it",
         registration_sql("R0", own, "C1", 7) + outbox_sql(7, "registration_created", "pending") + sent_sql(7),
         [](auto& c) { return create_registration_tx(c, create_for("C1", "R1")); },
         {"8 registration_cleared pending", "9 registration_created pending"}, {"9 C1 R1"}},
        {"create over a synced registration: cleared n, registration n + 1",
         registration_sql("R0", own, "C1", 7) + outbox_sql(7, "registration_created", "synced") +
             registration_sql("R9", own, "C2", 9) + outbox_sql(9, "registration_created", "pending"),
         [](auto& c) { return create_registration_tx(c, create_for("C1", "R1")); },
         {"7 registration_created synced", "9 registration_created pending", "10 registration_cleared pending",
          "11 registration_created pending"},
         {"9 C2 R9", "11 C1 R1"}},
        {"create over a registration pulled from the portal writes a cleared item",
         registration_sql("P1", "other", "C1", 4),
         [](auto& c) { return create_registration_tx(c, create_for("C1", "R1")); },
         {"5 registration_cleared pending", "6 registration_created pending"}, {"6 C1 R1"}},
        {"create never deletes another competitor's item that shares a pulled number",
         registration_sql("P1", "other", "C1", 5) + registration_sql("R5", own, "C2", 5) +
             outbox_sql(5, "registration_created", "pending"),
         [](auto& c) { return create_registration_tx(c, create_for("C1", "R1")); },
         {"5 registration_created pending", "6 registration_cleared pending", "7 registration_created pending"},
         {"5 C2 R5", "7 C1 R1"}},
        {"replace deletes the replaced item whatever its status",
         registration_sql("R0", own, "C1", 2) + outbox_sql(2, "registration_created", "failed") +
             registration_sql("R3", own, "C1", 3) + outbox_sql(3, "registration_created", "synced"),
         [](auto& c) {
             // Both earlier registrations of C1 lose their items, the failed 2 and the synced 3
             // alike; cleared item 4 comes before registration 5.
             return replace_tx(c, {.event_id = "E1", .competitor_id = "C1", .paid_price_cents = 0,
                                                .payment_method = "cash", .created_at = kNow,
                                                .registration_id = "R4", .device_id = kDesk, .course_id = "K1",
                                                .competition_group_name = "M21", .price_cents = 1500});
         },
         {"4 registration_cleared pending", "5 registration_created pending"}, {"5 C1 R4"}},
        {"clear without the flag of pending registrations writes no item and deletes their items",
         registration_sql("R0", own, "C1", 1) + outbox_sql(1, "registration_created", "pending") +
             registration_sql("R2", own, "C1", 2) + outbox_sql(2, "registration_created", "pending") +
             outbox_sql(3, "payment_group_member_added", "pending"),
         [](auto& c) { return clear_tx(c, {false, "E1", "C1", kNow, kDesk}); },
         {"3 payment_group_member_added pending"}, {}},
        {"clear of a registration whose report was sent writes the cleared item",
         registration_sql("R0", own, "C1", 1) + outbox_sql(1, "registration_created", "pending") + sent_sql(1),
         [](auto& c) { return clear_tx(c, {false, "E1", "C1", kNow, kDesk}); },
         {"2 registration_cleared pending"}, {}},
        {"clear of a competitor without registration writes nothing",
         registration_sql("R0", own, "C2", 1) + outbox_sql(1, "registration_created", "synced"),
         [](auto& c) { return clear_tx(c, {true, "E1", "C1", kNow, kDesk}); },
         {"1 registration_created synced"}, {"1 C2 R0"}},
        {"clear without the flag writes the cleared item once a report is acknowledged meanwhile",
         registration_sql("R0", own, "C1", 1) + outbox_sql(1, "registration_created", "synced") +
             registration_sql("R2", own, "C1", 2) + outbox_sql(2, "registration_created", "pending") +
             outbox_sql(3, "payment_group_member_added", "pending"),
         [](auto& c) { return clear_tx(c, {false, "E1", "C1", kNow, kDesk}); },
         {"3 payment_group_member_added pending", "4 registration_cleared pending"}, {}},
        {"clear with the flag writes the cleared item first",
         registration_sql("R0", own, "C1", 1) + outbox_sql(1, "registration_created", "synced"),
         [](auto& c) { return clear_tx(c, {true, "E1", "C1", kNow, kDesk}); },
         {"2 registration_cleared pending"}, {}},
        {"clear never deletes another competitor's item that shares a pulled number",
         registration_sql("P1", "other", "C1", 5) + registration_sql("R5", own, "C2", 5) +
             outbox_sql(5, "registration_created", "pending"),
         [](auto& c) { return clear_tx(c, {true, "E1", "C1", kNow, kDesk}); },
         {"5 registration_created pending", "6 registration_cleared pending"}, {"5 C2 R5"}},
        {"claim creating a competitor under a typed code: claimed n, registration n + 1", "",
         [](auto& c) {
             // Unreserved code 9001 for a new competitor: the claimed item (1) comes before the
             // registration (2). The new source_competitors row has empty names and a NULL club.
             return claim_reserved_code_tx(
                 c, {.create_competitor = true, .competitor_id = "9001", .code = "9001", .event_id = "E1",
                     .course_id = "K1", .birth_year = 1987, .gender = "female", .dob = "1987-01-01",
                     .code_was_reserved = false, .created_at = kNow, .competition_group_name = "W21",
                     .registration_id = "R1", .device_id = kDesk, .price_cents = 800});
         },
         {"1 reserved_code_claimed pending", "2 registration_created pending"}, {"2 9001 R1"},
         "SELECT competitor_id, kav_number, '[' || first_name || last_name || ']', gender, dob, club FROM "
         "source_competitors",
         {"9001 9001 [] female 1987-01-01 NULL"}},
        {"claim of a reserved code for an existing competitor releases the code",
         "INSERT INTO source_competitors(competitor_id, kav_number, first_name, last_name) VALUES ('C1', 'A100', "
         "'Mari', 'Maasikas'); INSERT INTO reserved_codes(code, is_reserved) VALUES ('A100', 1), ('A101', 1);",
         [](auto& c) {
             // A reserved code claimed for an existing competitor clears is_reserved on that code
             // only; A101 stays reserved.
             return claim_reserved_code_tx(
                 c, {.create_competitor = false, .competitor_id = "C1", .code = "A100", .event_id = "E1",
                     .course_id = "K1", .code_was_reserved = true, .created_at = kNow,
                     .competition_group_name = "W21", .registration_id = "R1", .device_id = kDesk,
                     .price_cents = 800});
         },
         {"1 reserved_code_claimed pending", "2 registration_created pending"}, {"2 C1 R1"},
         "SELECT code, is_reserved FROM reserved_codes ORDER BY code", {"A100 0", "A101 1"}},
        {"claim for an existing competitor under an unreserved code: no claimed item, no group",
         "INSERT INTO source_competitors(competitor_id, kav_number, first_name, last_name) VALUES ('C1', '500', "
         "'Mari', 'Maasikas');",
         [](auto& c) {
             // No new competitor and no reserved code, so no claimed item. An empty group name
             // adds no competition_group_selections row, and the registration stores 0 paid by
             // cash.
             return claim_reserved_code_tx(
                 c, {.create_competitor = false, .competitor_id = "C1", .code = "500", .event_id = "E1",
                     .course_id = "K1", .code_was_reserved = false, .created_at = kNow,
                     .competition_group_name = "", .registration_id = "R1", .device_id = kDesk,
                     .price_cents = 0});
         },
         {"1 registration_created pending"}, {"1 C1 R1"},
         "SELECT '[' || competition_group_name || ']', price_cents, paid_price_cents, payment_method FROM "
         "registrations UNION ALL SELECT COUNT(*), '', '', '' FROM competition_group_selections",
         {"[] 0 0 cash", "0   "}},
        {"adding a present member keeps its row and writes another item",
         "INSERT INTO payment_group_members(payment_group_id, competitor_id, price_override_cents, events_attended) "
         "VALUES ('G1', 'C1', 5, 2);" + outbox_sql(1, "payment_group_member_added", "synced"),
         [](auto& c) { return add_payment_group_member_tx(c, {"G1", "C1", kNow}); },
         {"1 payment_group_member_added synced", "2 payment_group_member_added pending"}, {},
         "SELECT payment_group_id, competitor_id, price_override_cents, events_attended FROM payment_group_members",
         {"G1 C1 5 2"}},
    };
    // Each case gets a store of its own, so numbering starts from its fixture alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::Store store;
        exec_sql(store.conn, c.fixture);
        auto r = c.run(store.conn);
        ASSERT_TRUE(r) << r.error();
        // Whole tables are compared, so a stray item or leftover registration fails the case as
        // surely as a missing one.
        EXPECT_EQ(outbox_of(store.conn), c.outbox);
        EXPECT_EQ(registrations_of(store.conn), c.registrations);
        EXPECT_EQ(rows_of(store.conn, c.extra_sql), c.extra);
        // Autocommit 1 means no BEGIN is still open on the connection after the call returns.
        EXPECT_EQ(sqlite3_get_autocommit(store.conn.get()), 1) << "transaction left open";
    }
}

TEST(Transactions, PayloadsCarryWhatTheRowsHold) {
    testing::Store store;
    // A competitor id holding a double quote checks that payloads escape it. The synced R0 at 1
    // makes the create write cleared item 2 before registration 3.
    exec_sql(store.conn, registration_sql("R0", "desk-key", "C\"1", 1) +
                             outbox_sql(1, "registration_created", "synced"));
    ASSERT_TRUE(create_registration_tx(store.conn, create_for("C\"1", "R1")));
    // Then a claim of unreserved code 9001 for a new competitor gives claimed item 4, with
    // isManualKav true and null personal fields, and registration 5, with an empty group and zero
    // prices.
    ASSERT_TRUE(claim_reserved_code_tx(store.conn, {.create_competitor = true, .competitor_id = "9001", .code = "9001",
                                                    .event_id = "E1", .course_id = "K1", .code_was_reserved = false,
                                                    .created_at = kNow, .competition_group_name = "",
                                                    .registration_id = "R2", .device_id = kDesk, .price_cents = 0}));
    // Keys here come out in the order the transaction writes them, not sorted; each created_at
    // mirrors kNow with its fraction intact.
    EXPECT_EQ(rows_of(store.conn, "SELECT local_seq, payload, created_at FROM outbox WHERE status = 'pending' ORDER BY "
                                  "local_seq"),
              (Rows{
                  R"(2 {"eventId":"E1","competitorId":"C\"1","createdAtDevice":"2026-05-09T07:03:05.5Z","localSeq":2} 2026-05-09T07:03:05.5Z)",
                  R"(3 {"registrationId":"R1","deviceId":"desk-key","eventId":"E1","competitorId":"C\"1","courseId":"K2","competitionGroupName":"M35","priceCents":1200,"paidPriceCents":900,"paymentMethod":"debt","createdAtDevice":"2026-05-09T07:03:05.5Z","localSeq":3} 2026-05-09T07:03:05.5Z)",
                  R"(4 {"code":"9001","competitorId":"9001","kavNumber":"9001","firstName":null,"lastName":null,"gender":null,"dob":null,"club":null,"siCard":null,"county":null,"email":null,"isManualKav":true,"birthYear":null} 2026-05-09T07:03:05.5Z)",
                  R"(5 {"registrationId":"R2","deviceId":"desk-key","eventId":"E1","competitorId":"9001","courseId":"K1","competitionGroupName":"","priceCents":0,"paidPriceCents":0,"paymentMethod":"cash","createdAtDevice":"2026-05-09T07:03:05.5Z","localSeq":5} 2026-05-09T07:03:05.5Z)",
              }));
    EXPECT_EQ(rows_of(store.conn, "SELECT created_at_device, device_id FROM registrations WHERE registration_id = 'R1'"),
              Rows{"2026-05-09T07:03:05.5Z desk-key"});
}

TEST(Transactions, PaymentRewriteOfThePendingPayload) {
    // Payload of a pending registration_created item as first written: keys unsorted, 1500 paid by
    // cash.
    const std::string written =
        R"({"registrationId":"R1","deviceId":"desk-key","eventId":"E1","competitorId":"C1","courseId":"K1","competitionGroupName":"M21","priceCents":1500,"paidPriceCents":1500,"paymentMethod":"cash","createdAtDevice":"2026-01-01T00:00:00Z","localSeq":2})";
    struct PaymentCase {
        const char* name;
        std::string fixture;
        Rows outbox_payloads;
        // Expected return of the rewrite; the cases set false where the item was sent or the
        // newest registration of C1 came from another device.
        bool rewritten = true;
    };
    const std::vector<PaymentCase> cases = {
        {"sorted compact keys with the new values",
         registration_sql("R1", "desk-key", "C1", 2) + outbox_sql(2, "registration_created", "pending", written),
         {R"(2 {"competitionGroupName":"M21","competitorId":"C1","courseId":"K1","createdAtDevice":"2026-01-01T00:00:00Z","deviceId":"desk-key","eventId":"E1","localSeq":2,"paidPriceCents":0,"paymentMethod":"transfer","priceCents":1500,"registrationId":"R1"} pending)"}},
        {"a payload that is not JSON stays byte for byte",
         registration_sql("R1", "desk-key", "C1", 2) + outbox_sql(2, "registration_created", "pending", "{not json"),
         {"2 {not json pending"}},
        {"a report that was sent is not rewritten",
         registration_sql("R1", "desk-key", "C1", 2) + outbox_sql(2, "registration_created", "pending", written) +
             sent_sql(2),
         {"2 " + written + " pending"}, false},
        {"the newest registration pulled from another desk leaves our item of that number alone",
         registration_sql("R1", "desk-key", "C1", 1) + registration_sql("P2", "other", "C1", 2) +
             registration_sql("R2", "desk-key", "C2", 2) + outbox_sql(2, "registration_created", "pending", written),
         {"2 " + written + " pending"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::Store store;
        exec_sql(store.conn, c.fixture);
        // Every case asks to change C1's payment to 0 by transfer. A rewrite reserialises the
        // payload with sorted compact keys. A payload that is not JSON is left byte for byte, yet
        // the call still reports a rewrite and updates R1.
        auto rewritten = rewrite_tx(store.conn, {"E1", "C1", 0, "transfer", kDesk});
        ASSERT_TRUE(rewritten) << rewritten.error();
        EXPECT_EQ(*rewritten, c.rewritten);
        EXPECT_EQ(rows_of(store.conn, "SELECT local_seq, payload, status FROM outbox"), c.outbox_payloads);
        // Only the registration that carries the rewritten report changes; nothing otherwise.
        EXPECT_EQ(rows_of(store.conn, "SELECT registration_id FROM registrations WHERE payment_method = 'transfer'"),
                  c.rewritten ? Rows{"R1"} : Rows{});
    }
}

// A failure at the last statement of each transaction (forced with a trigger), or a write lock
// held by another connection, leaves every table as it was.
TEST(Transactions, FailureLeavesNothingBehind) {
    // A synced own registration gives create, replace and clear something to withdraw; reserved
    // code A100 serves the claim, and group G1 the member add.
    const std::string fixture =
        registration_sql("R0", "desk-key", "C1", 1) + outbox_sql(1, "registration_created", "synced") +
        "INSERT INTO reserved_codes(code, is_reserved) VALUES ('A100', 1);"
        "INSERT INTO payment_groups(payment_group_id, name) VALUES ('G1', 'Club');";
    struct FailCase {
        const char* name;
        std::string trigger;  // "" = lock the database from another connection instead
        std::function<Result<void>(db::Connection&)> run;
        // SQL run after the shared fixture; the payment case uses it to make the synced item
        // pending, so the rewrite reaches its UPDATE on the outbox and fires the trigger.
        std::string extra_fixture = "";
    };
    const std::vector<FailCase> cases = {
        {"create", "BEFORE INSERT ON outbox WHEN NEW.item_type = 'registration_created'",
         [](auto& c) { return create_registration_tx(c, create_for("C1", "R1")); }},
        {"replace", "BEFORE INSERT ON registrations",
         [](auto& c) {
             return replace_tx(c, {.event_id = "E1", .competitor_id = "C1", .payment_method = "cash",
                                                .created_at = kNow, .registration_id = "R2", .device_id = kDesk,
                                                .course_id = "K1", .competition_group_name = "M21"});
         }},
        {"clear", "BEFORE DELETE ON registrations",
         [](auto& c) { return clear_tx(c, {true, "E1", "C1", kNow, kDesk}); }},
        {"payment update", "BEFORE UPDATE ON outbox",
         [](auto& c) -> Result<void> {
             // Paid 5 by debt for C1, whose only registration R0 carries the now pending item 1.
             QUILLONDA_TRY(rewrite_tx(c, {"E1", "C1", 5, "debt", kDesk}));
             return {};
         },
         "UPDATE outbox SET status = 'pending'"},
        {"claim", "BEFORE INSERT ON registrations",
         [](auto& c) {
             // Claims reserved A100 for a new competitor of that id, with a registration after it,
             // which the trigger stops.
             return claim_reserved_code_tx(c, {.create_competitor = true, .competitor_id = "A100", .code = "A100",
                                               .event_id = "E1", .course_id = "K1", .code_was_reserved = true,
                                               .created_at = kNow, .competition_group_name = "M21",
                                               .registration_id = "R3", .device_id = kDesk});
         }},
        {"add member", "BEFORE INSERT ON outbox",
         [](auto& c) { return add_payment_group_member_tx(c, {"G1", "C7", kNow}); }},
        {"create while another connection holds the write lock", "",
         [](auto& c) { return create_registration_tx(c, create_for("C1", "R1")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::Store store;
        exec_sql(store.conn, fixture + c.extra_fixture);
        auto other = store.second();
        std::string expected_error = "forced failure";
        if (c.trigger.empty()) {
            // A 50 ms busy timeout makes the blocked write give up quickly with SQLite's "database
            // is locked" message instead of waiting longer.
            exec_sql(store.conn, "PRAGMA busy_timeout = 50");
            // BEGIN IMMEDIATE takes the write lock on the second connection before the transaction
            // under test starts.
            exec_sql(other, "BEGIN IMMEDIATE");
            expected_error = "database is locked";
        } else {
            // RAISE(ABORT) fails the triggering statement with this message, which the transaction
            // must return as its own error.
            exec_sql(store.conn, "CREATE TRIGGER forced " + c.trigger + " BEGIN SELECT RAISE(ABORT, 'forced failure'); END;");
        }
        // Taken after the trigger or lock is in place, so the comparison covers only what the
        // transaction itself might leave.
        const auto before = testing::dump_of(store.conn);
        auto r = c.run(store.conn);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), expected_error);
        // Even a failed transaction must not leave BEGIN open, or later writes on this connection
        // would join it.
        EXPECT_EQ(sqlite3_get_autocommit(store.conn.get()), 1) << "transaction left open";
        if (c.trigger.empty()) exec_sql(other, "ROLLBACK");
        EXPECT_EQ(testing::dump_of(store.conn), before);
    }
}

}  // namespace
}  // namespace quillonda
