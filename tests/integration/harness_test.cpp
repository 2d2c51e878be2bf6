#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "database/sqlite.hpp"
#include "database/register_writes.hpp"
#include "support/desk_seed.hpp"
#include "support/harness_driver.hpp"
#include "json/value.hpp"
#include "support/portal.hpp"

namespace quillonda {
namespace {

using namespace std::chrono_literals;
using json::Object;
using json::Value;
using testing::HarnessLine;
using testing::HarnessProcess;
using testing::XdgHome;
namespace fs = std::filesystem;

// Plain SQL on the desk's file from outside the process, as an operator's tool would see it.
struct Sql {
    explicit Sql(const fs::path& path) {
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) ADD_FAILURE() << "cannot open " << path;
        sqlite3_busy_timeout(db, 5000);
    }
    ~Sql() { sqlite3_close(db); }

    void exec(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << (error ? error : "?");
            sqlite3_free(error);
        }
    }

    // Every row, its columns joined by "|" (NULL as "NULL").
    std::vector<std::string> rows(const std::string& sql) {
        std::vector<std::string> out;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
            return out;
        }
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                if (i > 0) row += '|';
                const auto* text = sqlite3_column_text(stmt, i);
                row += text ? reinterpret_cast<const char*>(text) : "NULL";
            }
            out.push_back(std::move(row));
        }
        sqlite3_finalize(stmt);
        return out;
    }

    std::string one(const std::string& sql) {
        auto all = rows(sql);
        return all.empty() ? "<none>" : all.front();
    }

    sqlite3* db = nullptr;
};

// Starts once so the schema exists, stops, and fills in the reference data a sync would bring.
void prepare_desk(const XdgHome& home, const std::string& extra_sql = "") {
    HarnessProcess first(home);
    ASSERT_EQ(first.call("init_db").text, R"({"id":1,"ok":null})");
    ASSERT_EQ(first.finish(), 0);
    Sql sql(home.database());
    sql.exec(testing::kDeskSeed);
    sql.exec("INSERT INTO reserved_codes(code, is_reserved) VALUES ('R001', 1);");
    if (!extra_sql.empty()) sql.exec(extra_sql);
    // The register was written past the desk's writers: its index is built as they would keep it.
    auto conn = open_db_connection(home.database().string());
    ASSERT_TRUE(conn) << conn.error();
    auto indexed = rebuild_register_index(*conn);
    ASSERT_TRUE(indexed) << indexed.error();
}

std::string word(const Value& status) {
    const Value* s = status.find("status");
    return s && s->is_string() ? *s->as_string() : "<none>";
}

Object create_request(const std::string& competitor) {
    return Object{{"request", Object{{"eventId", "ev1"},
                                     {"competitorId", competitor},
                                     {"courseId", "c1"},
                                     {"competitionGroupName", "Open"},
                                     {"paidPriceCents", 1500},
                                     {"paymentMethod", "cash"}}}};
}

TEST(Startup, FirstStartCreatesEverythingAndALaterStartAppendsAndLoadsTheStoredStatus) {
    XdgHome home;
    ASSERT_FALSE(fs::exists(home.data_home));
    ASSERT_FALSE(fs::exists(home.state_home));
    const std::vector<std::string> startup = {
        "[INFO] Backend logger initialized at " + home.log_file().string(),
        "[INFO] Using application data directory " + home.data_dir().string(),
        "[INFO] Using sqlite database " + home.database().string(),
        "[INFO] Database schema ready and sync status loaded",
        "[INFO] Background sync loop started",
    };
    auto messages = [&] {
        std::vector<std::string> out;
        for (const auto& line : testing::split_lines(testing::read_file(home.log_file()))) {
            out.push_back(line.substr(line.find(' ') + 1));
        }
        return out;
    };

    {
        HarnessProcess desk(home);
        // The initial cycle finds no portal settings and records that.
        auto offline = desk.wait_for(1, [](const HarnessLine& l) { return l.is_event() && word(*l.value.find("payload")) == "offline"; });
        ASSERT_EQ(offline.size(), 1u) << desk.stderr_text();
        ASSERT_EQ(desk.finish(), 0);
    }
    EXPECT_TRUE(fs::is_directory(home.data_dir()));
    EXPECT_TRUE(fs::is_regular_file(home.database()));
    const auto first_run = messages();
    ASSERT_GE(first_run.size(), startup.size());
    EXPECT_EQ(std::vector<std::string>(first_run.begin(), first_run.begin() + 5), startup);
    EXPECT_EQ(first_run[5], "[INFO] Running initial sync on startup");

    {
        HarnessProcess desk(home);
        auto status = desk.call("desktop_get_sync_status");
        ASSERT_NE(status.ok(), nullptr) << status.text;
        EXPECT_EQ(word(*status.ok()), "offline");
        EXPECT_EQ(*status.ok()->find("lastError"), Value("Missing portalBaseUrl or apiKey in local device config."));
        ASSERT_EQ(desk.finish(), 0);
    }
    const auto both_runs = messages();
    ASSERT_GT(both_runs.size(), first_run.size());
    EXPECT_EQ(std::vector<std::string>(both_runs.begin(), both_runs.begin() + first_run.size()), first_run)
        << "earlier lines stay";
    const auto second_start = std::find(both_runs.begin() + first_run.size(), both_runs.end(), startup[0]);
    ASSERT_NE(second_start, both_runs.end());
    EXPECT_EQ(std::vector<std::string>(second_start, second_start + 5), startup);
}

TEST(Startup, AFailingStepEndsStartUpWithItsTextAndRunsNothingAfterIt) {
    struct Case {
        const char* name;
        // Prepares the homes; returns the extra environment and the expected text of the failure.
        std::function<std::pair<HarnessProcess::Environment, std::string>(const XdgHome&)> arrange;
        std::size_t log_lines;  // start-up lines written before the failure
    };
    const std::vector<Case> cases = {
        {"no folder can be resolved",
         [](const XdgHome&) {
             return std::pair{HarnessProcess::Environment{{"XDG_DATA_HOME", std::nullopt}, {"HOME", std::nullopt}},
                              std::string("unknown path")};
         },
         0},
        {"the log folder cannot be created",
         [](const XdgHome& home) {
             fs::create_directories(home.root);
             std::ofstream(home.root / "plain-file") << "x";
             return std::pair{HarnessProcess::Environment{{"XDG_STATE_HOME", (home.root / "plain-file").string()}},
                              std::string("Not a directory")};
         },
         0},
        {"the log file cannot be opened",
         [](const XdgHome& home) {
             fs::create_directories(home.log_file());
             return std::pair{HarnessProcess::Environment{},
                              "Failed to open log file " + home.log_file().string() + ": Is a directory"};
         },
         0},
        {"the database cannot be opened",
         [](const XdgHome& home) {
             fs::create_directories(home.database());
             return std::pair{HarnessProcess::Environment{}, std::string("unable to open database file")};
         },
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XdgHome home;
        auto [env, text] = c.arrange(home);
        HarnessProcess desk(home, env);
        EXPECT_NE(desk.finish(), 0);
        EXPECT_EQ(desk.stderr_text(), "Failed to setup app: error encountered during setup hook: " + text + "\n");
        EXPECT_EQ(testing::split_lines(testing::read_file(home.log_file())).size(), c.log_lines);
        EXPECT_FALSE(fs::is_regular_file(home.database())) << "nothing past the failing step runs";
        EXPECT_TRUE(desk.lines().empty());
    }
}

// The folders, the database with its journal files and the log are their owner's only, on a
// first start and after a start on a desk whose files were made with wider modes. The desk runs
// with no umask, so nothing but its own modes keeps them private.
TEST(Startup, TheDesksFoldersAndFilesAreItsOwnersOnly) {
    struct Case {
        const char* name;
        bool earlier_desk;  // files left by an earlier run with wide modes, journal files included
    };
    const std::vector<Case> cases = {{"first start", false}, {"files made with wider modes", true}};
    auto mode_of = [](const fs::path& path) {  // as chmod writes it
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) return std::string("missing");
        char text[8];
        std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(info.st_mode & 07777));
        return std::string(text);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XdgHome home;
        std::optional<Sql> open_connection;  // keeps the journal files in place while the desk starts
        if (c.earlier_desk) {
            prepare_desk(home);
            open_connection.emplace(home.database());
            open_connection->exec("CREATE TABLE IF NOT EXISTS scratch(x); INSERT INTO scratch VALUES (1);");
            for (const auto& dir : {home.data_dir(), home.log_dir().parent_path(), home.log_dir()})
                fs::permissions(dir, fs::perms::all);
            for (const char* suffix : {"", "-wal", "-shm"}) {
                const fs::path file = home.database().string() + suffix;
                ASSERT_TRUE(fs::exists(file)) << file;
                fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_all |
                                          fs::perms::others_read | fs::perms::others_write);
            }
            fs::permissions(home.log_file(), fs::perms::owner_read | fs::perms::owner_write |
                                                  fs::perms::group_read | fs::perms::others_read);
        }

        const mode_t umask_before = ::umask(0);
        HarnessProcess desk(home);
        ::umask(umask_before);
        ASSERT_NE(desk.call("init_db").ok(), nullptr) << desk.stderr_text();

        std::vector<std::pair<fs::path, std::string>> expected = {
            {home.data_dir(), "700"}, {home.log_dir().parent_path(), "700"}, {home.log_dir(), "700"},
            {home.database(), "600"}, {home.log_file(), "600"}};
        if (c.earlier_desk) {
            expected.emplace_back(home.database().string() + "-wal", "600");
            expected.emplace_back(home.database().string() + "-shm", "600");
        }
        for (const auto& [path, mode] : expected) EXPECT_EQ(mode_of(path), mode) << path;
        ASSERT_EQ(desk.finish(), 0);
    }
}

TEST(LineProtocol, AnswersEveryLineWithItsIdOrSaysWhyNot) {
    struct Case {
        std::string line;
        std::string expected;  // whole answer line, or its prefix when it ends with "*"
    };
    const std::vector<Case> cases = {
        {R"({"id":1,"cmd":"init_db"})", R"({"id":1,"ok":null})"},
        {R"({"id":"a-7","cmd":"init_db","args":{"extra":[1,2]}})", R"({"id":"a-7","ok":null})"},
        {R"({"id":2,"cmd":"Init_db"})", R"({"id":2,"error":"Command Init_db not found"})"},
        {R"({"id":3,"cmd":"desktop_Force_sync"})", R"({"id":3,"error":"Command desktop_Force_sync not found"})"},
        {R"({"id":4,"cmd":"desktop_select_event"})",
         R"({"id":4,"error":"invalid args `eventId` for command `desktop_select_event`: command desktop_select_event missing required key eventId"})"},
        {R"({"id":5,"cmd":"desktop_get_all_registrations","args":{"eventId":7}})",
         R"({"id":5,"error":"invalid args `eventId` for command `desktop_get_all_registrations`: invalid type: integer `7`, expected a string"})"},
        {R"({"id":6,"cmd":"desktop_add_payment_group_member","args":{"request":{"paymentGroupId":"g1"}}})",
         R"({"id":6,"error":"invalid args `request` for command `desktop_add_payment_group_member`: missing field `competitorId`"})"},
        {R"({"id":7,"cmd":"desktop_claim_reserved_code","args":{"request":null}})",
         R"({"id":7,"error":"invalid args `request` for command `desktop_claim_reserved_code`: invalid type: null, expected struct DesktopClaimReservedCodeRequest"})"},
        {R"({"id":8,"cmd":"desktop_refresh_competitors","args":[]})", R"({"id":null,"error":"request \"args\" must be an object"})"},
        {"this is not json", R"({"id":null,"error":"request is not valid JSON: *)"},
        {"[1,2]", R"({"id":null,"error":"request is not a JSON object"})"},
        {R"({"cmd":"init_db"})", R"({"id":null,"error":"request needs an \"id\" that is a number or a string"})"},
        {R"({"id":true,"cmd":"init_db"})", R"({"id":null,"error":"request needs an \"id\" that is a number or a string"})"},
        {R"({"id":9,"cmd":5})", R"({"id":null,"error":"request needs a \"cmd\" string"})"},
    };
    XdgHome home;
    HarnessProcess desk(home);
    for (const auto& c : cases) desk.send_line(c.line);
    ASSERT_EQ(desk.call("init_db", Object{}).ok() != nullptr, true) << "the driver goes on after bad lines";
    ASSERT_EQ(desk.finish(), 0);

    std::vector<std::string> answers;
    for (const auto& l : desk.lines()) {
        if (!l.is_event()) answers.push_back(l.text);
    }
    ASSERT_EQ(answers.size(), cases.size() + 1);
    for (const auto& c : cases) {
        const bool prefix = c.expected.ends_with('*');
        const std::string want = prefix ? c.expected.substr(0, c.expected.size() - 1) : c.expected;
        const auto found = std::find_if(answers.begin(), answers.end(), [&](const std::string& a) {
            return prefix ? a.starts_with(want) : a == want;
        });
        EXPECT_NE(found, answers.end()) << "no answer " << c.expected << " for " << c.line;
        if (found != answers.end()) answers.erase(found);
    }
}

TEST(DeskFlow, EveryWritePublishesOnceAndThePendingCountFollowsTheOutbox) {
    XdgHome home;
    prepare_desk(home);
    HarnessProcess desk(home);
    auto ok = [&](std::string_view cmd, const Value& args) {
        HarnessLine answer = desk.call(cmd, args);
        EXPECT_NE(answer.ok(), nullptr) << cmd << ": " << answer.text;
        return answer.ok() ? *answer.ok() : Value();
    };

    ok("set_device_config", Object{{"key", "textScale"}, {"value", "1.25"}});
    EXPECT_EQ(*ok("get_device_config", Object{}).find("textScale"), Value("1.25"));
    EXPECT_EQ(*ok("desktop_select_event", Object{{"eventId", "ev1"}}).find("selectedEventId"), Value("ev1"));
    const Value found = ok("desktop_query_competitors", Object{{"request", Object{{"filterId", "all"}, {"query", "Tamm"}}}});
    ASSERT_NE(found.find("rows"), nullptr) << json::to_json_text(found);
    ASSERT_EQ(found.find("rows")->as_array()->size(), 1u);
    EXPECT_EQ(*found.find("rows")->as_array()->front().find("competitorId"), Value("p1"));

    std::size_t writes = 0;
    auto write = [&](std::string_view cmd, const Value& args) {
        ++writes;
        return ok(cmd, args);
    };
    const Value created = write("desktop_create_registration", create_request("p1"));
    EXPECT_EQ(*created.find("pushResult"), Value());
    write("desktop_update_registration_payment",
          Object{{"request", Object{{"eventId", "ev1"}, {"competitorId", "p1"}, {"paidPriceCents", 0},
                                    {"paymentMethod", "debt"}}}});
    write("desktop_create_registration", create_request("p2"));
    write("desktop_clear_registration", Object{{"request", Object{{"eventId", "ev1"}, {"competitorId", "p2"}}}});
    write("desktop_claim_reserved_code",
          Object{{"request", Object{{"kavCode", "R001"}, {"eventId", "ev1"}, {"courseId", "c1"}, {"birthYear", 2001},
                                    {"gender", "F"}}}});
    const Value groups = write("desktop_add_payment_group_member",
                               Object{{"request", Object{{"paymentGroupId", "g1"}, {"competitorId", "p2"}}}});
    ASSERT_TRUE(groups.is_array());
    EXPECT_EQ(*groups.as_array()->front().find("competitorIds"), Value(json::Array{Value("p2")}));

    // The forced sync joins the cycle that waits, or waits last, so every background cycle has
    // ended here.
    EXPECT_EQ(desk.call("desktop_force_sync").error_text(), "Missing local sync config.");
    const Value status = ok("desktop_get_sync_status", Object{});
    ASSERT_EQ(desk.finish(), 0);

    // Each cycle publishes "syncing" and then its outcome; everything else is one per write.
    std::size_t syncing = 0;
    std::size_t others = 0;
    for (const auto& e : desk.status_events()) (word(e) == "syncing" ? syncing : others) += 1;
    const auto events = desk.status_events();
    const std::size_t unfinished = !events.empty() && word(events.back()) == "syncing" ? 1 : 0;
    EXPECT_EQ(others + unfinished - syncing, writes);

    Sql sql(home.database());
    const std::string pending = sql.one("SELECT COUNT(*) FROM outbox WHERE status = 'pending'");
    EXPECT_EQ(std::to_string(std::get<std::int64_t>(status.find("pendingRegistrations")->data)), pending);
    EXPECT_NE(pending, "0");
    EXPECT_EQ(sql.rows("SELECT competitor_id FROM registrations ORDER BY local_seq"),
              (std::vector<std::string>{"p1", "R001"}));
    EXPECT_EQ(sql.one("SELECT paid_price_cents || ' ' || payment_method FROM registrations WHERE competitor_id = 'p1'"),
              "0 debt");
}

TEST(CrashSafety, EveryAnsweredRegistrationSurvivesAKillWithItsOutboxRow) {
    XdgHome home;
    std::string competitors = "INSERT INTO source_competitors(competitor_id, kav_number, first_name, last_name) VALUES ";
    for (int i = 0; i < 300; ++i) {
        const std::string n = std::to_string(i);
        competitors += std::string(i ? "," : "") + "('k" + n + "', '9" + n + "', 'First" + n + "', 'Last" + n + "')";
    }
    prepare_desk(home, competitors);

    std::set<std::string> answered;
    {
        HarnessProcess desk(home);
        std::map<std::int64_t, std::string> competitor_of;
        for (int i = 0; i < 300; ++i) {
            const std::string competitor = "k" + std::to_string(i);
            competitor_of[desk.send("desktop_create_registration", create_request(competitor))] = competitor;
            if (i % 20 == 19) std::this_thread::sleep_for(20ms);
        }
        desk.wait_for(100, [](const HarnessLine& l) { return l.ok() != nullptr; }, 60s);
        desk.kill_hard();
        for (const auto& l : desk.lines()) {
            if (l.ok() != nullptr) answered.insert(competitor_of[std::get<std::int64_t>(l.id()->data)]);
            EXPECT_EQ(l.error(), nullptr) << "no write may fail under load: " << l.text;
        }
    }
    ASSERT_GE(answered.size(), 100u);

    {
        HarnessProcess again(home);  // opens the file after the kill, as the next start would
        ASSERT_EQ(again.call("init_db").ok() != nullptr, true) << again.stderr_text();
        ASSERT_EQ(again.finish(), 0);
    }
    Sql sql(home.database());
    std::set<std::string> stored;
    for (const auto& c : sql.rows("SELECT competitor_id FROM registrations")) stored.insert(c);
    for (const auto& c : answered) EXPECT_TRUE(stored.contains(c)) << "answered but lost: " << c;
    // No half-written change: registrations and their outbox rows come and go together.
    EXPECT_EQ(sql.rows("SELECT r.local_seq FROM registrations r LEFT JOIN outbox o ON o.local_seq = r.local_seq "
                       "AND o.item_type = 'registration_created' WHERE o.local_seq IS NULL"),
              std::vector<std::string>{});
    EXPECT_EQ(sql.rows("SELECT o.local_seq FROM outbox o LEFT JOIN registrations r ON r.local_seq = o.local_seq "
                       "WHERE r.local_seq IS NULL"),
              std::vector<std::string>{});
    EXPECT_EQ(sql.one("PRAGMA integrity_check"), "ok");
}

TEST(ExternalLinks, TheAddressReachesTheDefaultHandlerAsOneArgument) {
    XdgHome home;
    const fs::path record = home.root / "handler-args.txt";
    const fs::path script = home.root / "handler.sh";
    std::ofstream(script) << "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } >> '"
                          << record.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    fs::create_directories(home.data_home / "applications");
    std::ofstream(home.data_home / "applications" / "quillonda-test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
    std::ofstream(home.config_home / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=quillonda-test-browser.desktop\n"
           "x-scheme-handler/https=quillonda-test-browser.desktop\n";

    const std::string url = R"(HTTPS://example.org/a b?q="x"&r='y';$(touch pwned)`id`)";
    HarnessProcess desk(home);
    EXPECT_EQ(desk.call("open_external_url", Object{{"url", url}}).text, R"({"id":1,"ok":null})");
    EXPECT_EQ(desk.call("open_external_url", Object{{"url", "file:///etc/passwd"}}).error_text(),
              "Only http and https addresses can be opened");
    ASSERT_EQ(desk.finish(), 0);
    for (int i = 0; i < 200 && testing::read_file(record).empty(); ++i) std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(testing::read_file(record), "1\n[" + url + "]\n");
    EXPECT_FALSE(fs::exists(home.root / "pwned"));
}

// The portal's register holds one competitor, p9, at version 7.
const std::string kPortalAnswer =
    R"({"ackSeqInclusive":0,"acceptedCount":0,"rejected":[],"events":[],"paymentGroups":[],)"
    R"("mapPreferences":[],"competitionGroups":[],"competitorDelta":{"currentVersion":7,)"
    R"("latestRowVersion":7,"nextSinceRowVersion":7,"nextAfterCompetitorId":"","hasMore":false,)"
    R"("changes":[{"rowVersion":7,"competitorId":"p9","changeType":"upsert","competitor":)"
    R"({"competitorId":"p9","kavNumber":"1009","firstName":"Uus","lastName":"Tulija","gender":null,)"
    R"("dob":null,"club":null,"siCard":null},"changedAt":"2026-05-01T10:00:00Z"}]},)"
    R"("eventSnapshots":[],"reservedCodes":[],"infoPages":[]})";

// The portal settings are in place before start, so every cycle talks to `base_url`.
std::string portal_settings(const std::string& base_url, int cursor) {
    return "INSERT INTO device_config(config_key, config_value) VALUES ('portalBaseUrl', '" + base_url +
           "'), ('apiKey', 'key-1'); UPDATE sync_meta SET last_competitor_version = " + std::to_string(cursor) +
           " WHERE singleton = 1;";
}

// How often the log tells of a build of the index that found no room.
std::size_t builds_failed_for_want_of_room(const XdgHome& home) {
    const std::string log = testing::read_file(home.log_file());
    const std::string line = "Competitor search index not built; searching without it: The disk is full; nothing was saved.";
    std::size_t count = 0;
    for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
    return count;
}

// With the disk full the desk goes on answering what it can read, refuses each write with one
// plain text, and starts again as it is; once there is room, everything it answered is there.
TEST(FullDisk, ReadsGoOnAndEveryWriteSaysTheDiskIsFull) {
    testing::TestPortal portal;
    portal.set_reply("/api/sync/heartbeat", {200, "{}"});
    // The desk's own reference data back, everything sent acknowledged.
    portal.set_reply("/api/sync/device-cycle",
                     {200, R"({"ackSeqInclusive":100,"acceptedCount":0,"rejected":[],)"
                           R"("events":[{"eventId":"ev1","name":"Spring Cup","startDate":"2026-05-09"}],)"
                           R"("paymentGroups":[],"mapPreferences":[],"competitionGroups":[{"name":"Open",)"
                           R"("priceCents":1500}],"competitorDelta":{"currentVersion":0,"latestRowVersion":0,)"
                           R"("nextSinceRowVersion":0,"nextAfterCompetitorId":"","hasMore":false,"changes":[]},)"
                           R"("eventSnapshots":[],"reservedCodes":[]})"});
    XdgHome home;
    prepare_desk(home, portal_settings(portal.base_url(), 0));
    const fs::path full = home.root / "the-disk-is-full";
    const HarnessProcess::Environment disk = {
        {"LD_PRELOAD", QUILLONDA_NO_SPACE_LIBRARY},
        {"QUILLONDA_TEST_NO_SPACE_FLAG", full.string()},
        {"QUILLONDA_TEST_NO_SPACE_DIRS", home.data_home.string() + ":" + home.state_home.string()},
    };
    const std::string refused = "The disk is full; nothing was saved.";
    const auto reads_answer = [](HarnessProcess& desk) {
        const HarnessLine found = desk.call("desktop_query_competitors",
                                            Object{{"request", Object{{"filterId", "all"}, {"query", "Tamm"}}}});
        ASSERT_NE(found.ok(), nullptr) << found.text;
        EXPECT_EQ(found.ok()->find("rows")->as_array()->size(), 1u);
        const HarnessLine bootstrap = desk.call("desktop_bootstrap");
        ASSERT_NE(bootstrap.ok(), nullptr) << bootstrap.text;
    };
    {
        HarnessProcess desk(home, disk);
        ASSERT_EQ(desk.call("desktop_create_registration", create_request("p1")).error_text(), "");
        // Waits for the write's own cycle too.
        EXPECT_EQ(desk.call("desktop_force_sync").error_text(), "");

        std::ofstream(full) << "full";
        const auto log_size = fs::file_size(home.log_file());
        reads_answer(desk);
        EXPECT_EQ(desk.call("desktop_create_registration", create_request("p2")).error_text(), refused);
        // A cycle cannot record its end: the page is told from memory.
        EXPECT_EQ(desk.call("desktop_force_sync").error_text(), refused);
        const Value last = desk.status_events().back();
        EXPECT_EQ(word(last), "offline");
        EXPECT_EQ(json::to_json_text(*last.find("lastError")), json::to_json_text(Value(refused)));
        EXPECT_EQ(fs::file_size(home.log_file()), log_size) << "a line that cannot be written is dropped";
        ASSERT_EQ(desk.finish(), 0);
    }
    {
        // Start-up on the full disk, with the store as the last run left it.
        HarnessProcess desk(home, disk);
        EXPECT_EQ(desk.call("init_db").error_text(), "") << desk.stderr_text();
        reads_answer(desk);
        EXPECT_EQ(desk.call("desktop_create_registration", create_request("p2")).error_text(), refused);
        fs::remove(full);
        EXPECT_EQ(desk.call("desktop_create_registration", create_request("p2")).error_text(), "");
        ASSERT_EQ(desk.finish(), 0);
    }
    Sql sql(home.database());
    EXPECT_EQ(sql.one("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(sql.rows("SELECT local_seq || ' ' || competitor_id FROM registrations ORDER BY local_seq"),
              (std::vector<std::string>{"1 p1", "2 p2"}));
    EXPECT_EQ(sql.rows("SELECT local_seq || ' ' || item_type FROM outbox ORDER BY local_seq"),
              (std::vector<std::string>{"1 registration_created", "2 registration_created"}));
}

// The first start of this build on a file the build before the register index wrote, on a disk
// with room for the desk's writes but not for the index: the desk starts, finds everyone through
// its statement and saves; the index's build fails once, and the answers that follow neither fail
// nor try it again (each try would hold the write lock and fill the disk). The next start, with
// room, builds it.
TEST(FullDisk, AnIndexThatFindsNoRoomIsNotTriedAgainByEveryAnswer) {
    testing::TestPortal portal;
    portal.set_reply("/api/sync/heartbeat", {200, "{}"});
    // The desk's own reference data back, with p9 added to the register.
    std::string answer = kPortalAnswer;
    answer.replace(answer.find(R"("events":[],)"), 12, R"("events":[{"eventId":"ev1","name":"Spring Cup","startDate":"2026-05-09"}],)");
    answer.replace(answer.find(R"("competitionGroups":[],)"), 23, R"("competitionGroups":[{"name":"Open","priceCents":1500}],)");
    portal.set_reply("/api/sync/device-cycle", {200, answer});
    XdgHome home;
    prepare_desk(home, portal_settings(portal.base_url(), 0));
    {
        Sql sql(home.database());
        // Its journal files stay in place, as the earlier build's kept connection leaves them.
        int persist = 1;
        sqlite3_file_control(sql.db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
        // A register the earlier build wrote: no index, none of its columns or marks.
        std::string older;
        for (const auto mark : kStaleMarks) older += "DROP TRIGGER " + std::string(mark) + ";";
        sql.exec(older + R"sql(
            DROP TABLE competitor_terms;
            ALTER TABLE sync_meta DROP COLUMN competitor_terms_rule;
            ALTER TABLE sync_meta DROP COLUMN competitor_count;
            WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)
            INSERT INTO source_competitors(competitor_id, kav_number, first_name, last_name, club, si_card)
            SELECT 'v' || i, 'V' || i, 'Vana', 'Kirjutaja' || i, 'Klubi ' || (i % 50), (1000000 + i) || ', ' || (2000000 + i)
            FROM n;
            PRAGMA wal_checkpoint(TRUNCATE);
        )sql");
        // The room left: 6 MB of free pages in the file and a log of that size to write again,
        // far less than the index of 100,000 competitors takes. The last write starts the log
        // over, so the room lies past its end. (Reopened, a log counts every frame up to its end
        // as not yet copied into the file: room among them opens only after a checkpoint, which
        // SQLite runs after a commit that fits, and which a read under way at that moment keeps
        // from finishing.)
        sql.exec(R"sql(
            CREATE TABLE room (b BLOB);
            WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500)
            INSERT INTO room SELECT zeroblob(4000) FROM n;
            PRAGMA wal_checkpoint(RESTART);
            DROP TABLE room;
            PRAGMA wal_checkpoint(RESTART);
            PRAGMA user_version = 0;
        )sql");
    }
    const fs::path full = home.root / "the-disk-is-full";
    // The log is kept elsewhere, so that it tells every build that failed.
    const HarnessProcess::Environment disk = {
        {"LD_PRELOAD", QUILLONDA_NO_SPACE_LIBRARY},
        {"QUILLONDA_TEST_NO_SPACE_FLAG", full.string()},
        {"QUILLONDA_TEST_NO_SPACE_DIRS", home.data_home.string()},
    };
    const auto finds = [](HarnessProcess& desk, const std::string& query, const std::string& competitor,
                          const char* register_size) {
        const HarnessLine found =
            desk.call("desktop_query_competitors", Object{{"request", Object{{"filterId", "all"}, {"query", query}}}});
        ASSERT_NE(found.ok(), nullptr) << found.text;
        const auto& rows = *found.ok()->find("rows")->as_array();
        ASSERT_EQ(rows.size(), 1u) << query;
        EXPECT_EQ(json::to_json_text(*rows.front().find("competitorId")), "\"" + competitor + "\"") << query;
        EXPECT_EQ(json::to_json_text(*found.ok()->find("indexedCount")), register_size);
    };
    const auto failed_builds = [&] { return builds_failed_for_want_of_room(home); };
    std::ofstream(full) << "full";
    {
        HarnessProcess desk(home, disk);
        EXPECT_EQ(desk.call("init_db").error_text(), "") << desk.stderr_text();
        // Waits for the start's own cycle: its answer is applied; then for the sync lock, which
        // its build of the index holds until it fails.
        EXPECT_EQ(desk.call("desktop_force_sync").error_text(), "");
        EXPECT_EQ(desk.call("harness:index_build_tries").error_text(), "");
        EXPECT_EQ(failed_builds(), 1u);
        finds(desk, "Tamm", "p1", "100003");
        finds(desk, "1000017", "v17", "100003");
        finds(desk, "2000017", "v17", "100003");  // the card after ", "
        const HarnessLine bootstrap = desk.call("desktop_bootstrap");
        ASSERT_NE(bootstrap.ok(), nullptr) << bootstrap.text;
        for (const char* competitor : {"p1", "p2"}) {
            // Waits for the write's own cycle too: each applies an answer.
            EXPECT_EQ(desk.call("desktop_create_registration", create_request(competitor)).error_text(), "");
            EXPECT_EQ(desk.call("desktop_force_sync").error_text(), "");
        }
        EXPECT_EQ(failed_builds(), 1u) << "built again after an answer";
        EXPECT_EQ(Sql(home.database()).one("SELECT COUNT(*) FROM sqlite_master WHERE name = 'competitor_terms'"), "0");
        finds(desk, "uus", "p9", "100003");
        // Every cycle applied its answer, the start's own too: only the index found no room.
        for (const Value& status : desk.status_events()) EXPECT_NE(word(status), "offline") << json::to_json_text(status);
        ASSERT_EQ(desk.finish(), 0);
    }
    fs::remove(full);
    {
        HarnessProcess desk(home, disk);
        // Waits for the start's own cycle, and its build.
        EXPECT_EQ(desk.call("desktop_force_sync").error_text(), "");
        EXPECT_EQ(desk.call("harness:index_build_tries").error_text(), "");
        finds(desk, "2000017", "v17", "100003");
        ASSERT_EQ(desk.finish(), 0);
    }
    EXPECT_EQ(failed_builds(), 1u);
    Sql sql(home.database());
    EXPECT_EQ(sql.one("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(sql.rows("SELECT competitor_id FROM registrations ORDER BY local_seq"),
              (std::vector<std::string>{"p1", "p2"}));
    EXPECT_EQ(sql.one("SELECT competitor_terms_rule || '|' || competitor_count FROM sync_meta"),
              std::to_string(kTermRule) + "|100003");
    EXPECT_EQ(sql.rows("SELECT term FROM competitor_terms WHERE competitor_id = 'v17' ORDER BY term"),
              (std::vector<std::string>{"1000017", "2000017", "kirjutaja17", "klubi 17", "v17", "vana"}));
    EXPECT_EQ(sql.one("SELECT COUNT(DISTINCT competitor_id) FROM competitor_terms"), "100003");
}

// A first pull of `count` competitors n0, n1, ... at version 7 for a desk that asks since 0; an
// answer with no change for one that asks since 7.
std::function<testing::PortalReply(const testing::PortalRequest&)> first_pull_of(int count) {
    std::string changes;
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        if (i > 0) changes += ',';
        changes += R"({"rowVersion":7,"competitorId":"n)" + n + R"(","changeType":"upsert","competitor":)" +
                   R"({"competitorId":"n)" + n + R"(","kavNumber":")" + std::to_string(500000 + i) +
                   R"(","firstName":"Uus","lastName":"Tulija)" + n + R"(","club":"Klubi )" + std::to_string(i % 50) +
                   R"(","siCard":")" + std::to_string(3000000 + i) + R"("},"changedAt":"2026-05-01T10:00:00Z"})";
    }
    const auto answer = [](const std::string& changes) {
        return R"({"ackSeqInclusive":0,"acceptedCount":0,"rejected":[],"events":[],"paymentGroups":[],)"
               R"("mapPreferences":[],"competitionGroups":[],"competitorDelta":{"currentVersion":7,)"
               R"("latestRowVersion":7,"nextSinceRowVersion":7,"nextAfterCompetitorId":"","hasMore":false,)"
               R"("changes":[)" + changes + R"(]},"eventSnapshots":[],"reservedCodes":[],"infoPages":[]})";
    };
    return [pull = answer(changes), none = answer("")](const testing::PortalRequest& request) {
        const bool first = request.body.find(R"("sinceCompetitorVersion":0)") != std::string::npos;
        return testing::PortalReply{200, first ? pull : none};
    };
}

// A first pull on a disk with room for the register but not for its index: the register is
// kept and found through the search's statement, the index waits as after a failed build, and
// once there is room and the wait is over it is built, the searches finding the same rows.
TEST(FullDisk, AFirstPullWhoseIndexFindsNoRoomKeepsTheRegister) {
    constexpr int kCompetitors = 20000;
    testing::TestPortal portal;
    portal.set_reply("/api/sync/heartbeat", {200, "{}"});
    portal.set_responder("/api/sync/device-cycle", first_pull_of(kCompetitors));
    XdgHome home;
    {
        HarnessProcess first(home);
        ASSERT_EQ(first.call("init_db").error_text(), "");
        ASSERT_EQ(first.finish(), 0);
        Sql sql(home.database());
        sql.exec("INSERT INTO device_config(config_key, config_value) VALUES ('portalBaseUrl', '" +
                 portal.base_url() + "'), ('apiKey', 'key-1')");
    }
    {
        // An empty register and its index, as the desk's first cycle leaves them.
        auto conn = open_db_connection(home.database().string());
        ASSERT_TRUE(conn && rebuild_register_index(*conn));
    }
    const fs::path full = home.root / "the-disk-is-full";
    // 4 MB left: room for the register of 20,000 competitors (about 2.9 MB of log) but not for it
    // and its terms (about 5 MB).
    const HarnessProcess::Environment disk = {
        {"LD_PRELOAD", QUILLONDA_NO_SPACE_LIBRARY},
        {"QUILLONDA_TEST_NO_SPACE_FLAG", full.string()},
        {"QUILLONDA_TEST_NO_SPACE_DIRS", home.data_home.string()},
        {"QUILLONDA_TEST_NO_SPACE_ROOM", "4000000"},
    };
    const auto search = [](HarnessProcess& desk, const std::string& query) {
        const HarnessLine found =
            desk.call("desktop_query_competitors", Object{{"request", Object{{"filterId", "all"}, {"query", query}}}});
        EXPECT_NE(found.ok(), nullptr) << found.text;
        std::vector<std::string> ids;
        if (found.ok() == nullptr) return ids;
        for (const auto& row : *found.ok()->find("rows")->as_array()) ids.push_back(*row.find("competitorId")->as_string());
        return ids;
    };
    const std::vector<std::string> queries = {"tulija1999", "3012345", "uus tulija12", "5000", "klubi 7"};
    // Waits for the sync lock: for every cycle, and every build of the index, under way.
    const auto tries = [](HarnessProcess& desk, bool end_wait) {
        const HarnessLine line = desk.call("harness:index_build_tries", Object{{"endWait", end_wait}});
        return line.ok() ? json::to_json_text(*line.ok()) : line.text;
    };
    const auto no_room_lines = [&] { return builds_failed_for_want_of_room(home); };

    std::ofstream(full) << "full";
    HarnessProcess desk(home, disk);
    ASSERT_EQ(desk.call("desktop_force_sync").error_text(), "") << desk.stderr_text();
    // The index that found no room waits as after a failed build.
    EXPECT_EQ(tries(desk, false), R"({"failures":1,"waiting":true})");
    EXPECT_EQ(no_room_lines(), 1u);
    {
        Sql sql(home.database());
        EXPECT_EQ(sql.one("SELECT COUNT(*) FROM source_competitors"), std::to_string(kCompetitors));
        EXPECT_EQ(sql.one("SELECT last_competitor_version || ' ' || IFNULL(competitor_terms_rule, 'stale') FROM sync_meta"),
                  "7 stale");
        EXPECT_EQ(sql.one("SELECT COUNT(*) FROM competitor_terms"), "0");
    }
    std::vector<std::vector<std::string>> found;
    for (const auto& query : queries) found.push_back(search(desk, query));
    EXPECT_EQ(found[0].size(), 11u);  // Tulija1999 and Tulija19990 to Tulija19999
    EXPECT_EQ(found[1], (std::vector<std::string>{"n12345"}));
    EXPECT_EQ(found[2].size(), 1111u);
    EXPECT_EQ(found[3].size(), 100u);  // KAV numbers 500000 to 500099
    EXPECT_EQ(found[4].size(), 0u);    // "7" begins none of a competitor's fields

    // Room again: the wait holds the build back until it is over.
    fs::remove(full);
    ASSERT_EQ(desk.call("desktop_force_sync").error_text(), "");
    EXPECT_EQ(tries(desk, true), R"({"failures":1,"waiting":false})");
    EXPECT_EQ(Sql(home.database()).one("SELECT IFNULL(competitor_terms_rule, 'stale') FROM sync_meta"), "stale");
    ASSERT_EQ(desk.call("desktop_force_sync").error_text(), "");
    EXPECT_EQ(tries(desk, false), R"({"failures":0,"waiting":false})");
    {
        Sql sql(home.database());
        EXPECT_EQ(sql.one("SELECT competitor_terms_rule || ' ' || competitor_count FROM sync_meta"),
                  std::to_string(kTermRule) + " " + std::to_string(kCompetitors));
        EXPECT_EQ(sql.one("SELECT COUNT(DISTINCT competitor_id) FROM competitor_terms"), std::to_string(kCompetitors));
        EXPECT_EQ(sql.one("PRAGMA integrity_check"), "ok");
    }
    for (std::size_t i = 0; i < queries.size(); ++i) EXPECT_EQ(search(desk, queries[i]), found[i]) << queries[i];
    EXPECT_EQ(no_room_lines(), 1u);
    ASSERT_EQ(desk.finish(), 0);
}

TEST(RefreshCompetitors, AFailedCycleLeavesTheRegisterAndItsCursorAsTheyWere) {
    XdgHome home;
    prepare_desk(home, portal_settings("http://127.0.0.1:" + std::to_string(testing::refused_port()), 5));
    HarnessProcess desk(home);
    const HarnessLine answer = desk.call("desktop_refresh_competitors");
    EXPECT_FALSE(answer.error_text().empty()) << answer.text;
    ASSERT_EQ(desk.finish(), 0);
    Sql sql(home.database());
    EXPECT_EQ(sql.rows("SELECT competitor_id FROM source_competitors ORDER BY competitor_id"),
              (std::vector<std::string>{"p1", "p2"}));
    EXPECT_EQ(sql.one("SELECT last_competitor_version FROM sync_meta"), "5");
}

TEST(RefreshCompetitors, ASuccessfulCycleReplacesTheRegisterWithThePortals) {
    testing::TestPortal portal;
    portal.set_reply("/api/sync/heartbeat", {200, "{}"});
    portal.set_reply("/api/sync/device-cycle", {200, kPortalAnswer});
    XdgHome home;
    prepare_desk(home, portal_settings(portal.base_url(), 5));
    HarnessProcess desk(home);
    EXPECT_EQ(desk.call("desktop_refresh_competitors").text, R"({"id":1,"ok":null})");
    ASSERT_EQ(desk.finish(), 0);

    Sql sql(home.database());
    EXPECT_EQ(sql.rows("SELECT competitor_id FROM source_competitors ORDER BY competitor_id"),
              (std::vector<std::string>{"p9"}));
    EXPECT_EQ(sql.one("SELECT last_competitor_version FROM sync_meta"), "7");
    // Only the refresh asks from 0; the start-up cycle may run before or after it and asks from its cursor.
    const auto cycles = portal.requests_to("/api/sync/device-cycle");
    EXPECT_EQ(std::count_if(cycles.begin(), cycles.end(),
                            [](const auto& r) { return r.body.find("\"sinceCompetitorVersion\":0,") != std::string::npos; }),
              1);
}

TEST(ForceSync, AnswersOnlyAfterTheRunningCycleAndItsOwnHaveEnded) {
    testing::TestPortal portal;
    portal.set_reply("/api/sync/heartbeat", {200, "{}"});
    portal.set_reply("/api/sync/device-cycle", {200, kPortalAnswer, 600ms});
    XdgHome home;
    prepare_desk(home, portal_settings(portal.base_url(), 0));
    HarnessProcess desk(home);
    // The start-up cycle is under way (held at the portal) when the force sync arrives.
    ASSERT_EQ(desk.wait_for(1, [](const HarnessLine& l) { return l.is_event() && word(*l.value.find("payload")) == "syncing"; }).size(), 1u);
    const HarnessLine answer = desk.call("desktop_force_sync");
    EXPECT_EQ(answer.text, R"({"id":1,"ok":null})");
    EXPECT_EQ(portal.requests_to("/api/sync/device-cycle").size(), 2u);

    std::vector<std::string> before_answer;
    for (const auto& l : desk.lines()) {
        if (l.text == answer.text) break;
        if (l.is_event()) before_answer.push_back(word(*l.value.find("payload")));
    }
    EXPECT_EQ(before_answer, (std::vector<std::string>{"syncing", "online", "syncing", "online"}));
    ASSERT_EQ(desk.finish(), 0);
}

}  // namespace
}  // namespace quillonda
