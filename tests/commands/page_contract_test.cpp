// The answers of the desk commands and the status event, checked against what the page's result
// checks will demand of them: keys present, JSON types, nulls, non-empty texts, non-negative
// integers, the word lists and the forms of date-times, ids and colours. One bad key anywhere makes
// the page drop a whole answer, so every answer of a desk session is walked in full.
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "database/sqlite.hpp"
#include "database/register_writes.hpp"
#include "json/value.hpp"
#include "lib/dispatch.hpp"
#include "support/desk_seed.hpp"
#include "support/harness_driver.hpp"

namespace quillonda {
namespace {

using namespace std::chrono_literals;
using json::Object;
using json::Value;

// ---- what the page accepts ----

struct Shape;
using ShapeRef = std::shared_ptr<const Shape>;

struct Shape {
    enum class Kind {
        Null, Text, NonEmptyText, Integer, NonNegative, NonNegativeNumber, Boolean,
        DateTime, RegistrationId, Colour, Gender, StatusWord, Nullable, List, Map, Record,
    };
    Kind kind;
    ShapeRef inner;  // Nullable, List, Map
    struct Key {
        std::string name;
        ShapeRef shape;
        // Only absence is tolerated: a key that is present must still match its shape, so null
        // passes only where the shape is nullable. For example, eventsAttended is absent_or with
        // kCount, so leaving it out passes but sending null fails.
        bool may_be_absent = false;
    };
    std::vector<Key> keys;  // Record
};

// Leaf shapes carry no inner shape and no keys. Shapes are held by shared_ptr, so one constant
// such as kText can be reused inside many records.
ShapeRef simple(Shape::Kind kind) { return std::make_shared<Shape>(Shape{kind, nullptr, {}}); }
ShapeRef wrap(Shape::Kind kind, ShapeRef inner) { return std::make_shared<Shape>(Shape{kind, std::move(inner), {}}); }
ShapeRef nullable(ShapeRef inner) { return wrap(Shape::Kind::Nullable, std::move(inner)); }
ShapeRef list(ShapeRef inner) { return wrap(Shape::Kind::List, std::move(inner)); }
ShapeRef map(ShapeRef inner) { return wrap(Shape::Kind::Map, std::move(inner)); }
// Keys are kept in the given order, and Checker walks and reports them in that order.
ShapeRef record(std::vector<Shape::Key> keys) {
    return std::make_shared<Shape>(Shape{Shape::Kind::Record, nullptr, std::move(keys)});
}
// This is the only helper that sets may_be_absent; keys written as plain braces keep the default
// and are required.
Shape::Key absent_or(std::string name, ShapeRef shape) { return {std::move(name), std::move(shape), true}; }

// These constants are initialised in order of definition, so the leaf shapes exist before the
// records below refer to them.
const ShapeRef kNull = simple(Shape::Kind::Null);
const ShapeRef kText = simple(Shape::Kind::Text);
const ShapeRef kName = simple(Shape::Kind::NonEmptyText);
const ShapeRef kInt = simple(Shape::Kind::Integer);
const ShapeRef kCount = simple(Shape::Kind::NonNegative);
const ShapeRef kAmount = simple(Shape::Kind::NonNegativeNumber);
const ShapeRef kBool = simple(Shape::Kind::Boolean);
const ShapeRef kTime = simple(Shape::Kind::DateTime);
const ShapeRef kRegistrationId = simple(Shape::Kind::RegistrationId);
const ShapeRef kColour = simple(Shape::Kind::Colour);
const ShapeRef kGender = simple(Shape::Kind::Gender);

const ShapeRef kSyncStatus = record({{"status", simple(Shape::Kind::StatusWord)},
                                     {"lastSuccessfulSyncAt", nullable(kTime)},
                                     {"lastError", nullable(kText)},
                                     absent_or("lastErrorDetail", nullable(kText)),
                                     {"pendingRegistrations", kCount}});
const ShapeRef kCourse =
    record({{"courseId", kName}, {"eventId", kName}, {"classId", kName}, {"name", kName}, {"priceCents", kCount}});
const ShapeRef kRecent = record({{"registrationId", kRegistrationId}, {"competitorId", kName},
                                 {"competitorName", kName}, {"courseId", kName}, {"courseName", kName},
                                 {"competitionGroupName", kName}, {"priceCents", kCount},
                                 {"paidPriceCents", kCount}, {"paymentMethod", kText},
                                 {"createdAtDevice", kTime}});
// The keys are returned as a vector rather than a record so that kMutation can extend the same
// list. The event-state answer and the mutation answer therefore share every base key.
std::vector<Shape::Key> event_state_keys() {
    return {{"selectedEventId", kText},
            {"courses", list(kCourse)},
            {"selectedCoursesByCompetitor", map(kText)},
            {"selectedRegistrationsByCompetitor",
             map(record({{"courseId", kText}, {"paidPriceCents", kCount}, {"paymentMethod", kText}}))},
            {"recentRegistrations", list(kRecent)}};
}
const ShapeRef kEventState = record(event_state_keys());
// This lambda runs once at initialisation and gives the event-state keys plus pushResult. That
// member may be absent, null, or a record with an ack sequence, an accepted count and a list of
// rejections.
const ShapeRef kMutation = [] {
    auto keys = event_state_keys();
    const ShapeRef rejected = record({{"localSeq", kCount}, {"code", kName}});
    keys.push_back(absent_or(
        "pushResult",
        nullable(record({{"ackSeqInclusive", kCount}, {"acceptedCount", kCount}, {"rejected", list(rejected)}}))));
    return record(std::move(keys));
}();
// minYear and maxYear use kInt rather than kCount, so negative integers pass; only a fractional or
// non-number value fails.
const ShapeRef kCompetitionGroup = record({{"name", kName}, {"gender", nullable(kGender)}, {"minYear", nullable(kInt)},
                                           {"maxYear", nullable(kInt)}, {"priceCents", kCount}});
// globalPriceOverride is kAmount, so a fraction such as 2.5 passes, while priceOverrideCents must
// be whole. sortOrder is kInt, so the -1 written by the portal data passes.
const ShapeRef kPaymentGroup = record(
    {{"paymentGroupId", kName}, {"name", kName}, {"colorHex", nullable(kColour)},
     {"globalPriceOverride", nullable(kAmount)}, absent_or("sortOrder", kInt), {"competitorIds", list(kName)},
     {"competitors", list(record({{"competitorId", kName}, {"priceOverrideCents", nullable(kCount)},
                                  absent_or("compensatedEvents", nullable(kCount)),
                                  absent_or("eventsAttended", kCount)}))}});
// Each row's availableCompetitionGroups reuses kCompetitionGroup. The three counts at the end must
// be non-negative integers.
const ShapeRef kQuery = record(
    {{"rows", list(record({{"competitorId", kName}, {"kavNumber", kName}, {"firstName", kText}, {"lastName", kText},
                           {"gender", nullable(kGender)}, {"dob", nullable(kText)}, {"club", nullable(kText)},
                           {"siCard", nullable(kText)}, {"availableCompetitionGroups", list(kCompetitionGroup)},
                           {"selectedCompetitionGroupName", nullable(kText)}, {"priceCents", nullable(kCount)}}))},
     {"groupedCount", kCount}, {"indexedCount", kCount}, {"visibleCount", kCount}});
// Bootstrap nests most other shapes, so one bootstrap answer reaches most of the paths the session
// test requires at its end.
const ShapeRef kBootstrap = record(
    {{"events", list(record({{"eventId", kName}, {"name", kName}, {"startDate", nullable(kText)}}))},
     {"paymentGroups", list(kPaymentGroup)},
     {"mapPreferences", list(record({{"competitorId", kName}, {"courseName", kText}, {"waterproofMap", kBool}}))},
     {"competitionGroups", list(kCompetitionGroup)},
     {"syncStatus", kSyncStatus},
     {"eventState", kEventState},
     {"queryResult", kQuery},
     {"infoPages", list(record({{"id", kName}, {"title", kName}, {"content", kText}, {"updatedAt", kTime}}))}});
// The top level is a list, so paths under this shape begin with the command name followed by [].
const ShapeRef kAllRegistrations =
    list(record({{"registrationId", kRegistrationId}, {"competitorId", kName}, {"kavNumber", kText},
                 {"firstName", kText}, {"lastName", kText}, {"courseId", kName}, {"courseName", kName},
                 {"paidPriceCents", kCount}, {"createdAtDevice", kTime}}));

// Gregorian rule: 2024 and 2000 are leap years, but 2100 is not, being divisible by 100 and not by
// 400.
bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The pattern allows only a Z suffix, with seconds and a fraction both optional, so an offset such
// as +00:00 is refused before any range check. Tracing 2100-02-29T00:00:00Z: month 2 gives days[1]
// = 28, leap(2100) is false, and 29 > 28 returns false.
bool date_time(const std::string& text) {
    static const std::regex form(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(:(\d{2})(\.\d+)?)?Z$)");
    std::smatch m;
    if (!std::regex_match(text, m, form)) return false;
    // The regex has already required digits in these groups, so stoi reads plain numbers here.
    const int year = std::stoi(m[1]), month = std::stoi(m[2]), day = std::stoi(m[3]);
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1) return false;
    if (day > days[month - 1] + (month == 2 && leap(year) ? 1 : 0)) return false;
    // m[7] is the seconds group and is matched only when seconds were written. Hours are capped at
    // 23 and minutes and seconds at 59, so a second value of 60 is refused; a fraction's digits
    // are not range-checked.
    return std::stoi(m[4]) <= 23 && std::stoi(m[5]) <= 59 && (!m[7].matched || std::stoi(m[7]) <= 59);
}

// The whole value is walked and every fault kept with its key path; visited paths are noted with
// list positions and map keys folded to [] and {} so a test can see what it reached.
struct Checker {
    // Each entry reads as a path, a colon and the rule that failed, or the word missing for an
    // absent required key.
    std::vector<std::string> faults;
    // Because list positions and map keys are folded, a list with any number of elements adds one
    // path per member, not one per element.
    std::set<std::string> reached;

    // At the root the path is empty. The session test instead passes the command name as the root,
    // so its paths read like desktop_bootstrap.eventState.courses[].
    void check(const Shape& shape, const Value& value, const std::string& path) {
        // The path is noted before any check, so a value that faults still counts as reached.
        reached.insert(path);
        using K = Shape::Kind;
        // fault only appends; each case returns right after it, so a leaf yields at most one
        // fault.
        const auto fault = [&](std::string_view rule) { faults.push_back(path + ": " + std::string(rule)); };
        const std::string* text = value.as_string();
        // Any of the three numeric alternatives of the variant counts as a number; strings,
        // booleans and null give nullopt.
        const auto number = [&]() -> std::optional<double> {
            if (auto* i = std::get_if<std::int64_t>(&value.data)) return static_cast<double>(*i);
            if (auto* u = std::get_if<std::uint64_t>(&value.data)) return static_cast<double>(*u);
            if (auto* d = std::get_if<double>(&value.data)) return *d;
            return std::nullopt;
        }();
        // whole is false for non-numbers, so Integer and NonNegative refuse text and null, and
        // their *number is read only after whole has proved a number exists. Here 3.0 counts as
        // whole and 1.5 does not.
        const bool whole = number && std::floor(*number) == *number;
        switch (shape.kind) {
            case K::Null: if (!value.is_null()) fault("null"); return;
            case K::Text: if (!text) fault("text"); return;
            case K::NonEmptyText: if (!text || text->empty()) fault("non-empty text"); return;
            case K::Integer: if (!whole) fault("integer"); return;
            case K::NonNegative: if (!whole || *number < 0) fault("integer, not negative"); return;
            // Unlike NonNegative, any non-negative fraction such as 2.5 passes here.
            case K::NonNegativeNumber: if (!number || *number < 0) fault("number, not negative"); return;
            case K::Boolean: if (!std::holds_alternative<bool>(value.data)) fault("true or false"); return;
            case K::DateTime: if (!text || !date_time(*text)) fault("date-time"); return;
            // The id must be five hex groups of 8, 4, 4, 4 and 12 characters in either case.
            // Moving a hyphen so the first group has 9 digits fails the match.
            case K::RegistrationId: {
                static const std::regex id("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$");
                if (!text || !std::regex_match(*text, id)) fault("registration id");
                return;
            }
            // Exactly six hex digits after #, so a three-digit form like #abc is refused.
            case K::Colour: {
                static const std::regex colour("^#[0-9A-Fa-f]{6}$");
                if (!text || !std::regex_match(*text, colour)) fault("colour");
                return;
            }
            case K::Gender: if (!text || (*text != "male" && *text != "female")) fault("gender"); return;
            case K::StatusWord:
                if (!text || (*text != "idle" && *text != "syncing" && *text != "online" && *text != "offline")) {
                    fault("status word");
                }
                return;
            // A null passes with no further check. Otherwise the inner shape is checked under the
            // same path, so its faults name the inner rule.
            case K::Nullable: if (!value.is_null()) check(*shape.inner, value, path); return;
            // Every element is checked under path + "[]". An empty list checks nothing and adds no
            // member paths, which is why the portal data fills every list.
            case K::List: {
                const json::Array* items = value.as_array();
                if (!items) return fault("list");
                for (const Value& item : *items) check(*shape.inner, item, path + "[]");
                return;
            }
            // Only the member values are checked, under path + "{}"; the map's key strings
            // themselves are not checked.
            case K::Map: {
                const json::Object* members = value.as_object();
                if (!members) return fault("map");
                for (const auto& [key, member] : *members) check(*shape.inner, member, path + "{}");
                return;
            }
            // Keys the shape does not name are ignored. A missing required key is faulted, but its
            // path is never added to reached because check is not entered for it.
            case K::Record: {
                if (!value.as_object()) return fault("record");
                for (const Shape::Key& key : shape.keys) {
                    const Value* member = value.find(key.name);
                    // At the root the key name stands alone, so top-level paths have no leading
                    // dot.
                    const std::string inner = path.empty() ? key.name : path + "." + key.name;
                    if (!member) {
                        if (!key.may_be_absent) faults.push_back(inner + ": missing");
                        continue;
                    }
                    check(*key.shape, *member, inner);
                }
                return;
            }
        }
    }
};

// A fresh Checker with an empty root path gives the faults of one value in isolation, leaving no
// reached paths behind.
std::vector<std::string> faults_of(const ShapeRef& shape, const Value& value) {
    Checker checker;
    checker.check(*shape, value, "");
    return checker.faults;
}

// The checks themselves must refuse what the page refuses, or the session below proves nothing.
TEST(PageContract, TheChecksRefuseWhatThePageRefuses) {
    // This builds a valid idle status and overwrites only the given keys. For example,
    // status({{"status", "degraded"}}) changes the status word and keeps every other member valid.
    const auto status = [](Object changes) {
        Object base{{"status", "idle"}, {"lastSuccessfulSyncAt", nullptr}, {"lastError", nullptr},
                    {"pendingRegistrations", 0}};
        for (auto& [key, value] : changes) base[key] = std::move(value);
        return Value(std::move(base));
    };
    struct Case {
        const char* name;
        ShapeRef shape;
        Value value;
        bool passes;
    };
    // A case passes exactly when faults_of finds nothing. The null attendance case fails because
    // eventsAttended is present as null against a non-nullable kCount.
    const Case cases[] = {
        {"status without detail", kSyncStatus, status({}), true},
        {"time without seconds", kSyncStatus, status({{"lastSuccessfulSyncAt", "2026-05-09T10:15Z"}}), true},
        {"time with a fraction", kSyncStatus, status({{"lastSuccessfulSyncAt", "2024-02-29T23:59:59.125Z"}}), true},
        {"time with an offset", kSyncStatus, status({{"lastSuccessfulSyncAt", "2026-05-09T10:15:00+00:00"}}), false},
        {"29 February of a common year", kSyncStatus, status({{"lastSuccessfulSyncAt", "2100-02-29T00:00:00Z"}}), false},
        {"unknown status word", kSyncStatus, status({{"status", "degraded"}}), false},
        {"fractional pending count", kSyncStatus, status({{"pendingRegistrations", 1.5}}), false},
        {"pending count missing", kSyncStatus,
         Value(Object{{"status", "idle"}, {"lastSuccessfulSyncAt", nullptr}, {"lastError", nullptr}}), false},
        {"upper-case registration id", kRegistrationId, Value("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"), true},
        {"registration id with moved hyphens", kRegistrationId, Value("0a1b2c3d4-e5f-4a6b-8c7d-9e0f1a2b3c4d"), false},
        {"three-digit colour", kColour, Value("#abc"), false},
        {"member whose attendance is null", kPaymentGroup,
         Value(Object{{"paymentGroupId", "g"}, {"name", "G"}, {"colorHex", nullptr}, {"globalPriceOverride", 2.5},
                      {"competitorIds", json::Array{}},
                      {"competitors", json::Array{Value(Object{{"competitorId", "p"}, {"priceOverrideCents", nullptr},
                                                               {"eventsAttended", nullptr}})}}}),
         false},
        {"competitor row with an empty member code", kQuery,
         Value(Object{{"rows", json::Array{Value(Object{{"competitorId", "p"}, {"kavNumber", ""}})}},
                      {"groupedCount", 0}, {"indexedCount", 0}, {"visibleCount", 0}}),
         false},
    };
    // Only the emptiness of the faults is compared; the case name is streamed so a failing case
    // can be identified.
    for (const Case& c : cases) {
        EXPECT_EQ(faults_of(c.shape, c.value).empty(), c.passes) << c.name;
    }
}

// ---- a desk session as the page will run it ----

// Reference data as the portal would send it, so that every list of the answers has elements.
constexpr const char* kPortalData = R"sql(
UPDATE source_competitors SET gender = 'female' WHERE competitor_id = 'p1';
UPDATE source_competitors SET gender = 'male' WHERE competitor_id = 'p2';
UPDATE payment_groups SET color_hex = '#1976d2', global_price_override = 12, sort_order = -1;
INSERT INTO payment_group_members(payment_group_id, competitor_id, price_override_cents, compensated_events,
                                  events_attended) VALUES ('g1', 'p1', NULL, 3, 1);
INSERT INTO competition_groups(name, gender, min_year, max_year, price_cents) VALUES ('W21', 'female', 1960, 2008, 1200);
INSERT INTO map_preferences(competitor_id, course_name, waterproof_map) VALUES ('p1', 'Course A', 1);
INSERT INTO info_pages(id, title, content, updated_at) VALUES ('i1', 'Juhend', '', '2026-05-01T08:00:00Z');
INSERT INTO reserved_codes(code, is_reserved) VALUES ('R100', 1);
)sql";

// The session runs against a fresh database under the test's home directory, with events gathered
// through app.emit.
struct Desk {
    Desk() {
        app.state = std::make_shared<AppState>();
        app.tasks = std::make_shared<TaskRunner>();
        // The emit callback appends under mutex, and the test takes the same lock before reading
        // events.
        app.emit = [this](std::string_view event, const std::string& payload) {
            std::lock_guard lock(mutex);
            events.emplace_back(std::string(event), payload);
        };
        // init_db must answer before the seed and the portal batches run on their own connection.
        // rebuild_register_index runs last, after both batches.
        const auto path = (home.root / "quillonda.sqlite").string();
        EXPECT_TRUE(app.state->db_path.set(path));
        // value_or turns a failed call into a string mismatch, so the error shows in the
        // expectation instead of aborting.
        EXPECT_EQ(call("init_db", {}).value_or("<failed>"), "null");
        auto conn = open_db_connection(path);
        EXPECT_TRUE(conn && db::execute_batch(*conn, testing::kDeskSeed) && db::execute_batch(*conn, kPortalData) &&
                    rebuild_register_index(*conn));
    }
    // Members are destroyed after this body, so waiting here lets background tasks end while
    // emit's mutex and events still exist.
    ~Desk() { app.tasks->wait_idle(); }

    // The answer arrives through a callback. The promise is shared with the callback so it
    // outlives this call even when the 20-second wait gives up and returns the <no answer>
    // failure.
    Result<std::string> call(std::string_view command, Object args) {
        auto answered = std::make_shared<std::promise<Result<std::string>>>();
        auto future = answered->get_future();
        invoke_handler(app, command, Value(std::move(args)),
                       [answered](Result<std::string> answer) { answered->set_value(std::move(answer)); });
        if (future.wait_for(20s) != std::future_status::ready) return fail("<no answer>");
        return future.get();
    }

    // home is declared first, so it is destroyed last, after app and the event storage.
    testing::XdgHome home;
    AppHandle app;
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> events;
};

TEST(PageContract, EveryAnswerOfADeskSessionPassesThePagesChecks) {
    struct Case {
        const char* command;
        Object args;  // as the page sends them: keys it leaves out are absent, never null
        ShapeRef shape;
    };
    // Commands that take a request get their fields wrapped under a single request key; the others
    // get their arguments at the top level.
    const auto request = [](Object fields) { return Object{{"request", std::move(fields)}}; };
    // The order matters. The payment update follows the create for p1, and the clear follows the
    // create for p2. The final bootstrap sees every earlier write, so its registration and group
    // lists have elements.
    const Case session[] = {
        {"set_device_config", {{"key", "textScale"}, {"value", "1.5"}}, kNull},
        {"get_device_config", {}, map(kText)},
        {"desktop_bootstrap", {}, kBootstrap},
        {"desktop_select_event", {{"eventId", "ev1"}}, kEventState},
        {"desktop_query_competitors", request({{"filterId", "all"}, {"query", ""}}), kQuery},
        {"desktop_set_competition_group",
         request({{"eventId", "ev1"}, {"competitorId", "p1"}, {"competitionGroupName", "W21"}}), kNull},
        {"desktop_create_registration",
         request({{"eventId", "ev1"}, {"competitorId", "p1"}, {"courseId", "c1"}, {"competitionGroupName", "W21"},
                  {"paidPriceCents", 0}, {"paymentMethod", "cash"}}),
         kMutation},
        {"desktop_update_registration_payment",
         request({{"eventId", "ev1"}, {"competitorId", "p1"}, {"paidPriceCents", 1200},
                  {"paymentMethod", "other(Club pays)"}}),
         kMutation},
        {"desktop_create_registration",
         request({{"eventId", "ev1"}, {"competitorId", "p2"}, {"courseId", "?"}, {"competitionGroupName", "Open"},
                  {"paidPriceCents", 1500}, {"paymentMethod", "debt"}}),
         kMutation},
        {"desktop_clear_registration", request({{"eventId", "ev1"}, {"competitorId", "p2"}}), kEventState},
        {"desktop_update_competitor_data", request({{"competitorId", "p2"}, {"gender", "male"}}), kNull},
        // A reserved code with what the newcomer dialog knows, then a typed member code without it.
        {"desktop_claim_reserved_code",
         request({{"kavCode", "R100"}, {"eventId", "ev1"}, {"courseId", "c1"}, {"competitionGroupName", "Open"},
                  {"birthYear", 1990}, {"gender", "female"}}),
         kMutation},
        {"desktop_claim_reserved_code",
         request({{"kavCode", "55555"}, {"eventId", "ev1"}, {"courseId", "?"}, {"competitionGroupName", "Open"}}),
         kMutation},
        {"desktop_add_payment_group_member", request({{"paymentGroupId", "g1"}, {"competitorId", "p2"}}),
         list(kPaymentGroup)},
        {"desktop_query_competitors", request({{"filterId", "g1"}, {"query", "kask"}}), kQuery},
        {"desktop_get_all_registrations", {{"eventId", "ev1"}}, kAllRegistrations},
        {"desktop_get_all_registrations", {{"eventId", ""}}, kAllRegistrations},
        {"desktop_bootstrap", {}, kBootstrap},
    };
    // One Checker serves the whole session, so reached gathers paths across commands, while faults
    // are cleared before each answer.
    Desk desk;
    Checker checker;
    for (const Case& c : session) {
        SCOPED_TRACE(c.command);
        auto answer = desk.call(c.command, c.args);
        // ASSERT stops at the first failed command, since later steps build on the writes of
        // earlier ones.
        ASSERT_TRUE(answer) << answer.error();
        auto value = json::parse_value(*answer);
        ASSERT_TRUE(value) << *answer;
        checker.faults.clear();
        // The command name is the root path, so repeated commands, such as the two bootstraps, add
        // to the same reached paths.
        checker.check(*c.shape, *value, c.command);
        EXPECT_TRUE(checker.faults.empty()) << ::testing::PrintToString(checker.faults) << "\n" << *answer;
        // Background cycles fail at once without portal settings; let them end between steps.
        desk.app.tasks->wait_idle();
    }

    // The session must have reached the members the page is strictest about.
    for (const char* path : {"desktop_bootstrap.eventState.recentRegistrations[].createdAtDevice",
                             "desktop_bootstrap.eventState.selectedRegistrationsByCompetitor{}.paidPriceCents",
                             "desktop_bootstrap.paymentGroups[].competitors[].eventsAttended",
                             "desktop_bootstrap.paymentGroups[].colorHex",
                             "desktop_bootstrap.queryResult.rows[].availableCompetitionGroups[].gender",
                             "desktop_bootstrap.mapPreferences[].waterproofMap",
                             "desktop_bootstrap.infoPages[].updatedAt",
                             "desktop_claim_reserved_code.recentRegistrations[].courseName",
                             "desktop_get_all_registrations[].registrationId"}) {
        // Each listed path must have been visited by some answer, proving those lists and maps
        // held elements when checked.
        EXPECT_TRUE(checker.reached.contains(path)) << path;
    }

    // Every status the page heard: the writes' and each background cycle's start and end.
    std::lock_guard lock(desk.mutex);
    // statuses counts the events whose payloads were checked, and the total is compared after the
    // loop.
    std::size_t statuses = 0;
    for (const auto& [event, payload] : desk.events) {
        // Every event the desk emitted during the session must be the sync-status event.
        ASSERT_EQ(event, "desktop://sync-status");
        auto value = json::parse_value(payload);
        ASSERT_TRUE(value) << payload;
        EXPECT_TRUE(faults_of(kSyncStatus, *value).empty()) << payload;
        ++statuses;
    }
    // Seven writes publish; six of them start a cycle, which reports its start and its end.
    EXPECT_EQ(statuses, 7u + 6u * 2u);
}

}  // namespace
}  // namespace quillonda
