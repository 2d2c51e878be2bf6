/*
 * Checks the writing side: json::to_json for strings and records, json::to_json_text for parsed
 * json::Value trees, and json::escape_non_ascii for ASCII-only output. Records write every key in
 * declaration order, with absent optionals as null. Maps and Value objects come out with members
 * sorted by the bytes of their keys. Several tests parse what was written and compare it with the
 * original, to show the text reads back to the same value.
 */
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace writer_test {

// count is written as null when empty, as the second leaf shows.
struct Leaf {
    std::string name;
    std::optional<std::int64_t> count;
};

// totals is a std::map, so its keys come out sorted; extra holds a raw json::Value that is written
// as it is.
struct Tree {
    std::string title;
    bool open = false;
    std::vector<Leaf> leaves;
    std::optional<Leaf> best;
    std::map<std::string, std::int32_t> totals;
    quillonda::json::Value extra;
};

}  // namespace writer_test

QUILLONDA_RECORD(writer_test::Leaf, field("name", &writer_test::Leaf::name), field("count", &writer_test::Leaf::count))
QUILLONDA_RECORD(writer_test::Tree,
                 field("title", &writer_test::Tree::title),
                 field("open", &writer_test::Tree::open),
                 field("leaves", &writer_test::Tree::leaves),
                 field("best", &writer_test::Tree::best),
                 field("totals", &writer_test::Tree::totals),
                 field("extra", &writer_test::Tree::extra))

namespace {

using namespace quillonda;
using json::Value;

TEST(Writer, EscapesOnlyWhatJsonRequires) {
    struct Case {
        std::string text;
        std::string written;
    };
    const Case cases[] = {
        {"Tõnis \"Ants\"\n\tÕun", R"("Tõnis \"Ants\"\n\tÕun")"},
        {"a\\b/c", R"("a\\b/c")"},
        {"\b\f\r", R"("\b\f\r")"},
        {std::string("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
        {"", R"("")"},
        {"😀", "\"😀\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(json::to_json(c.text), c.written);
    }
}

TEST(Writer, NonAsciiEscapedKeepsTheValue) {
    struct Case {
        std::string text;
        std::string escaped;
    };
    const Case cases[] = {
        {R"({"a":"Tamm","n":12})", R"({"a":"Tamm","n":12})"},
        {R"(["Õun","šŽ"])", R"(["\u00d5un","\u0161\u017d"])"},
        {R"("€ 😀")", R"("\u20ac \ud83d\ude00")"},
        // Bytes that begin no well-formed character: a lone continuation, an overlong form, a
        // surrogate, a lead byte cut off at the end.
        {"\"a\xb5" "b\"", R"("a\ufffdb")"},
        {"\"\xc0\xaf\"", R"("\ufffd\ufffd")"},
        {"\"\xed\xa0\x80\"", R"("\ufffd\ufffd\ufffd")"},
        {"\"\xe2\x82", "\"\\ufffd\\ufffd"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(json::escape_non_ascii(c.text), c.escaped) << c.text;
    }
    // Reparsing the escaped text gives a value equal to the tree, so escaping changes only the
    // spelling of the text.
    Value tree = Value(json::Object{{"name", Value("Šmidt Õie 😀")}, {"club", Value("OK Põlva")}});
    auto parsed = json::parse_value(json::escape_non_ascii(json::to_json_text(tree)));
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(*parsed, tree);
}

// totals was filled with z before m but is written m first. A default Tree still writes all six
// keys.
TEST(Writer, RecordsWriteEveryKeyInDeclarationOrder) {
    writer_test::Tree tree;
    tree.title = "t";
    tree.leaves = {{"a", 3}, {"b", std::nullopt}};
    tree.totals = {{"z", 1}, {"m", -2}};
    tree.extra = Value(json::Object{{"b", 1}, {"a", json::Array{Value(nullptr), Value(true), Value(0.5)}}});
    EXPECT_EQ(json::to_json(tree),
              R"({"title":"t","open":false,"leaves":[{"name":"a","count":3},{"name":"b","count":null}],)"
              R"("best":null,"totals":{"m":-2,"z":1},"extra":{"a":[null,true,0.5],"b":1}})");
    EXPECT_EQ(json::to_json(writer_test::Tree{}), R"({"title":"","open":false,"leaves":[],"best":null,"totals":{},"extra":null})");

    // What is written reads back the same.
    auto reread = json::read_body<writer_test::Tree>(json::to_json(tree));
    ASSERT_TRUE(reread) << reread.error();
    EXPECT_EQ(json::to_json(*reread), json::to_json(tree));
}

// parse_value keeps the last of duplicate keys, where read_body refuses them. Floating values
// always carry a fraction or an exponent, so -0 becomes -0.0, 1e3 becomes 1000.0 and 2.5E-7
// becomes 2.5e-07, and they reparse as floating point. An integer above the u64 maximum becomes
// floating. Keys sort by bytes, so "" comes before "B", "B" before "a", and "a" before "é".
TEST(Writer, ValuesRoundTripWithSortedMembers) {
    struct Case {
        const char* text;
        const char* written;
    };
    const Case cases[] = {
        {R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
        {R"( { "k" : [ 1 , { "y" : null , "x" : "" } ] } )", R"({"k":[1,{"x":"","y":null}]})"},
        {R"({"a":1,"a":2})", R"({"a":2})"},
        {R"({"B":0,"a":0,"é":0,"":0})", R"({"":0,"B":0,"a":0,"é":0})"},
        {"[12.0,-0,0.1,1e3,1.5e300,2.5E-7]", "[12.0,-0.0,0.1,1000.0,1.5e+300,2.5e-07]"},
        {"[-9223372036854775808,18446744073709551615,18446744073709551616]",
         "[-9223372036854775808,18446744073709551615,18446744073709551616.0]"},
        {R"(["\u0041\n\/","\ud834\udd1e"])", "[\"A\\n/\",\"\xF0\x9D\x84\x9E\"]"},
        {"[true,false,null,{},[]]", "[true,false,null,{},[]]"},
    };
    for (const Case& c : cases) {
        auto value = json::parse_value(c.text);
        ASSERT_TRUE(value) << c.text << ": " << value.error();
        std::string written = json::to_json_text(*value);
        EXPECT_EQ(written, c.written) << c.text;
        auto again = json::parse_value(written);
        ASSERT_TRUE(again) << written;
        EXPECT_EQ(*again, *value) << written;
    }
}

// Signed, unsigned and floating numbers stay distinct kinds: 2.0 compares equal only to a floating
// Value. find returns nullptr both for an absent key and when called on a value that is not an
// object.
TEST(Writer, ParsedValuesKeepNumberKindsAndLookUpMembers) {
    auto value = json::parse_value(R"({"i":-3,"u":18446744073709551615,"f":2.0,"s":"x","n":null})");
    ASSERT_TRUE(value);
    EXPECT_EQ(*value->find("i"), Value(std::int64_t{-3}));
    EXPECT_EQ(*value->find("u"), Value(std::numeric_limits<std::uint64_t>::max()));
    EXPECT_EQ(*value->find("f"), Value(2.0));
    EXPECT_TRUE(value->find("n")->is_null());
    EXPECT_EQ(value->find("absent"), nullptr);
    EXPECT_EQ(value->find("s")->find("x"), nullptr);
    EXPECT_EQ(json::parse_value("[1,]").error(), "trailing comma at line 1 column 4");
    EXPECT_EQ(json::parse_value("{} 1").error(), "trailing characters at line 1 column 4");
}

}  // namespace
