// Through the harness, the desk's search answers byte for byte as the store's statement alone
// does on the same file.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "database/search.hpp"
#include "database/sqlite.hpp"
#include "database/register_writes.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "support/harness_driver.hpp"
#include "support/search_values.hpp"

namespace quillonda {
namespace {

using namespace std::chrono_literals;
using json::Object;
using json::Value;
using testing::HarnessLine;
using testing::HarnessProcess;
using testing::XdgHome;

// Creates the store through the harness's own init_db and fills it with register_sql outside the
// desk, then rebuilds the register index. It sends every generated case without waiting and
// compares each answer's text with what query_competitors gives on the same connection.
void expect_harness_answers_as_the_statement(const std::string& register_sql, std::uint32_t seed) {
    XdgHome home;
    {
        // Scoped so that the first desk has exited before the test writes to the file directly.
        HarnessProcess first(home);
        ASSERT_EQ(first.call("init_db").text, R"({"id":1,"ok":null})");
        ASSERT_EQ(first.finish(), 0);
    }
    auto conn = open_db_connection(home.database().string());
    ASSERT_TRUE(conn) << conn.error();
    ASSERT_TRUE(db::execute_batch(*conn, register_sql));
    ASSERT_TRUE(rebuild_register_index(*conn));
    const auto cases = testing::search_cases(testing::searchable_values(*conn), testing::search_filters(), seed, 400);

    HarnessProcess desk(home);
    // Answers are matched to cases by request id rather than by position.
    std::map<std::int64_t, std::size_t> case_of;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::int64_t id = desk.send(
            "desktop_query_competitors",
            Object{{"request", Object{{"filterId", cases[i].filter_id}, {"query", cases[i].query}}}});
        case_of[id] = i;
    }
    // Found by their text: an answer holding a stored value that is not UTF-8 is no JSON the
    // driver parses, and is compared all the same.
    const auto is_answer = [](const HarnessLine& line) {
        return line.text.starts_with("{\"id\":") && !line.text.starts_with("{\"id\":null");
    };
    const auto answers = desk.wait_for(cases.size(), is_answer, 60s);
    ASSERT_EQ(answers.size(), cases.size());
    std::vector<std::string> differing;
    for (const auto& answer : answers) {
        // The id starts at offset 6, right after {"id":, and stoll stops at the comma that follows
        // it.
        const std::int64_t id = std::stoll(answer.text.substr(6));
        const auto& c = cases[case_of.at(id)];
        auto alone = query_competitors(*conn, {c.filter_id, c.query}, {.narrow = false});
        // Rebuilds the harness framing: either ok with the result's JSON, or error with the
        // message written as a JSON string.
        std::string expected = "{\"id\":" + std::to_string(id);
        if (alone) {
            expected += ",\"ok\":" + json::to_json(*alone) + "}";
        } else {
            expected += ",\"error\":";
            json::write_string(expected, alone.error());
            expected += "}";
        }
        // Collected rather than asserted one by one, so a failure lists every differing case
        // together.
        if (answer.text != expected) differing.push_back("query \"" + c.query + "\" filter \"" + c.filter_id + "\"");
    }
    EXPECT_EQ(differing, std::vector<std::string>{});
    EXPECT_EQ(desk.finish(), 0);
}

TEST(SearchThroughHarness, GeneratedRegisterAnswersAsTheStatementAlone) {
    expect_harness_answers_as_the_statement(testing::generated_register_sql(99, 300), 21);
}

TEST(SearchThroughHarness, AdversarialRegisterAnswersAsTheStatementAlone) {
    expect_harness_answers_as_the_statement(testing::adversarial_register_sql(), 22);
}

}  // namespace
}  // namespace quillonda
