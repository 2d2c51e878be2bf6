/*
 * Checks json::read_body, which parses a whole body text straight into a record and reports each
 * fault with a line and column. Body mixes a required integer, a list of nested Row records, an
 * optional integer, a raw json::Value and a list declared with field_or_default, so one record
 * exercises each decode path. outcome reads a body and writes the decoded record back, which turns
 * every case into a string comparison. Three tables cover syntax faults, type and key checks, and
 * the array form. They show that members with unknown keys are still syntax-checked but are
 * neither range-checked nor depth-limited.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace body_test {

// club may be absent or null, while year and deleted are required keys. In the array form all four
// elements are still needed, as the "optional keys need their element" case shows.
struct Row {
    std::string id;
    std::optional<std::string> club;
    std::int32_t year = 0;
    bool deleted = false;
};

// payload holds any JSON text, null included, yet its key is required. pages, declared with
// field_or_default, becomes an empty vector when its key is absent and is written as [].
struct Body {
    std::int64_t seq = 0;
    std::vector<Row> rows;
    std::optional<std::int64_t> next;
    quillonda::json::Value payload;
    std::vector<std::string> pages;
};

}  // namespace body_test

// The field order seq, rows, next, payload, pages is the order the array form's elements are taken
// in and the order keys are written. That is why kMinimalOut places next between rows and payload.
QUILLONDA_RECORD(body_test::Row,
                 field("id", &body_test::Row::id),
                 field("club", &body_test::Row::club),
                 field("year", &body_test::Row::year),
                 field("deleted", &body_test::Row::deleted))
QUILLONDA_RECORD(body_test::Body,
                 field("seq", &body_test::Body::seq),
                 field("rows", &body_test::Body::rows),
                 field("next", &body_test::Body::next),
                 field("payload", &body_test::Body::payload),
                 field_or_default("pages", &body_test::Body::pages))

namespace {

using namespace quillonda;

// The decoded body written back, or the error text.
std::string outcome(std::string_view body) {
    // Errors from read_body already end with " at line N column M", so the expected strings
    // include the position.
    auto decoded = json::read_body<body_test::Body>(body);
    return decoded ? json::to_json(*decoded) : "error: " + decoded.error();
}

// The prefix is 29 characters long, so the payload text starts at column 30. For example, in the
// 400-digit case the '[' sits at column 30 and the digits at 31 to 430, and the range fault is
// reported at column 430, the last digit.
std::string with_payload(std::string_view payload) {
    return R"({"seq":1,"rows":[],"payload":)" + std::string(payload) + "}";
}

// body and expected are std::string because some cases are built at run time by concatenation.
struct Case {
    const char* name;
    std::string body;
    std::string expected;  // the body written back, or "error: " and the text
};

// kMinimal holds only the three required keys. kMinimalOut shows next filled in as null and pages
// as [].
const std::string kMinimal = R"({"seq":1,"rows":[],"payload":null})";
const std::string kMinimalOut = R"({"seq":1,"rows":[],"next":null,"payload":null,"pages":[]})";

// Positions are counted from 1 on the current line, and a line break starts a new line; an empty
// body reports column 0. Skipped members still reject misspelt literals, bad UTF-8 and trailing
// commas. A trailing comma inside a skipped member yields the generic "key must be a string" or
// "expected value" text instead of "trailing comma". Depth is counted with the body object as one
// level: with 126 nested lists inside it there are 127 levels and the body decodes. With 127 lists
// the fault is reported at column 156 (29 + 127), the innermost '['. Skipped members nest 5000
// deep without hitting the limit.
std::vector<Case> syntax_cases() {
    return {
        {"empty body", "", "error: EOF while parsing a value at line 1 column 0"},
        {"only whitespace", "  \n \t", "error: EOF while parsing a value at line 2 column 2"},
        {"object ends", R"({"seq":1)", "error: EOF while parsing an object at line 1 column 8"},
        {"list ends", R"({"seq":1,"rows":[)", "error: EOF while parsing a list at line 1 column 17"},
        {"string ends", R"({"seq":1,"pages":["ab)", "error: EOF while parsing a string at line 1 column 21"},
        {"value missing at the end", R"({"seq":)", "error: EOF while parsing a value at line 1 column 7"},
        {"no colon", R"({"seq" 1})", "error: expected `:` at line 1 column 8"},
        {"no comma in object", R"({"seq":1 "rows":[]})", "error: expected `,` or `}` at line 1 column 10"},
        {"no comma in list", R"({"pages":["a" "b"]})", "error: expected `,` or `]` at line 1 column 15"},
        {"misspelt null", R"({"seq":nul})", "error: expected ident at line 1 column 11"},
        {"misspelt true in a skipped member", R"({"x":tru})", "error: expected ident at line 1 column 9"},
        {"no value", R"({"x":@})", "error: expected value at line 1 column 6"},
        {"byte-order mark", "\xEF\xBB\xBF{}", "error: expected value at line 1 column 1"},
        {"key not a string", R"({1:2})", "error: key must be a string at line 1 column 2"},
        {"comma before brace", R"({"seq":1,})", "error: trailing comma at line 1 column 10"},
        {"comma before bracket", R"({"pages":["a",]})", "error: trailing comma at line 1 column 15"},
        {"comma before brace, skipped", R"({"x":{"a":1,}})", "error: key must be a string at line 1 column 13"},
        {"comma before bracket, skipped", R"({"x":[1,]})", "error: expected value at line 1 column 9"},
        {"skipped object ends", R"({"x":{"a":1)", "error: EOF while parsing an object at line 1 column 11"},
        {"after the body", kMinimal + " x", "error: trailing characters at line 1 column 36"},
        {"second body", kMinimal + "\n{}", "error: trailing characters at line 2 column 1"},
        {"leading zero", R"({"seq":01})", "error: invalid number at line 1 column 9"},
        {"bare minus", R"({"seq":-})", "error: invalid number at line 1 column 9"},
        {"fraction without digits", R"({"seq":1.})", "error: invalid number at line 1 column 10"},
        {"exponent without digits", R"({"seq":1e+})", "error: invalid number at line 1 column 11"},
        {"number too large", R"({"seq":1e400})", "error: number out of range at line 1 column 12"},
        {"long number too large", with_payload("[" + std::string(400, '9') + "]"),
         "error: number out of range at line 1 column 430"},
        {"unknown escape", R"({"pages":["\x"]})", "error: invalid escape at line 1 column 13"},
        {"short unicode escape", R"({"pages":["\u12G4"]})", "error: invalid escape at line 1 column 16"},
        {"raw tab in a string", "{\"pages\":[\"a\tb\"]}",
         "error: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 13"},
        {"invalid UTF-8 byte", "{\"pages\":[\"\xFF\"]}", "error: invalid unicode code point at line 1 column 12"},
        {"overlong UTF-8", "{\"pages\":[\"\xC0\xAF\"]}", "error: invalid unicode code point at line 1 column 12"},
        {"cut UTF-8 sequence", "{\"pages\":[\"\xC3(\"]}", "error: invalid unicode code point at line 1 column 13"},
        {"invalid UTF-8 in a skipped member", "{\"x\":\"\xED\xA0\x80\"}", "error: invalid unicode code point at line 1 column 8"},
        {"trailing surrogate alone", R"({"pages":["\udc00"]})", "error: lone leading surrogate in hex escape at line 1 column 17"},
        {"leading surrogate alone", R"({"pages":["\ud800x"]})", "error: unexpected end of hex escape at line 1 column 18"},
        {"leading surrogate with a letter", R"({"pages":["\ud800\u0041"]})",
         "error: lone leading surrogate in hex escape at line 1 column 23"},
        {"127 levels decode", with_payload(std::string(126, '[') + std::string(126, ']')),
         R"({"seq":1,"rows":[],"next":null,"payload":)" + std::string(126, '[') + std::string(126, ']') +
             R"(,"pages":[]})"},
        {"128 levels fail", with_payload(std::string(127, '[') + std::string(127, ']')),
         "error: recursion limit exceeded at line 1 column 156"},
        {"skipped members nest without limit",
         R"({"x":)" + std::string(5000, '[') + "{\"y\":" + std::string(5000, '[') + std::string(5000, ']') + "}" +
             std::string(5000, ']') + R"(,"seq":1,"rows":[],"payload":null})",
         kMinimalOut},
    };
}

// Every syntax case goes through the same outcome call as the typed cases, so the error text and
// position are compared exactly.
TEST(BodyReader, SyntaxFaultsEndWithTheirMessageAndPosition) {
    for (const Case& c : syntax_cases()) {
        EXPECT_EQ(outcome(c.body), c.expected) << c.name;
    }
}

TEST(BodyReader, KeysAndValuesAreCheckedByTheirType) {
    const Case cases[] = {
        {"minimal body", kMinimal, kMinimalOut},
        {"whitespace around the body", " \r\n\t" + kMinimal + "\n  ", kMinimalOut},
        {"null read as a record", "null", "error: invalid type: null, expected struct Body at line 1 column 4"},
        {"number read as a record", " 12 ", "error: invalid type: integer `12`, expected struct Body at line 1 column 3"},
        {"string read as a record", R"("x")", "error: invalid type: string \"x\", expected struct Body at line 1 column 3"},
        {"required key absent", R"({"rows":[],"payload":null})", "error: missing field `seq` at line 1 column 26"},
        {"first absent key named", "{}", "error: missing field `seq` at line 1 column 2"},
        {"key with other capitals", R"({"Seq":1,"rows":[],"payload":null})", "error: missing field `seq` at line 1 column 34"},
        {"JSON value key is required", R"({"seq":1,"rows":[]})", "error: missing field `payload` at line 1 column 19"},
        {"duplicate key", R"({"seq":1,"seq":1,"rows":[],"payload":null})", "error: duplicate field `seq` at line 1 column 14"},
        {"duplicate after null", R"({"next":null,"next":2})", "error: duplicate field `next` at line 1 column 19"},
        {"key with escapes", R"({"s\u0065q":7,"rows":[],"payload":null})",
         R"({"seq":7,"rows":[],"next":null,"payload":null,"pages":[]})"},
        {"unknown keys of every kind", R"({"a":{"b":[1,{"c":null}],"d":"\u00e9"},"seq":1,"e":-1.5e-3,"rows":[],"payload":null,"f":true})",
         kMinimalOut},
        {"skipped number is not range-checked", R"({"x":1e400,"seq":1,"rows":[],"payload":null})", kMinimalOut},
        {"integer as a fraction", R"({"seq":12.0})", "error: invalid type: floating point `12.0`, expected i64 at line 1 column 11"},
        {"integer as an exponent", R"({"seq":1e2})", "error: invalid type: floating point `100.0`, expected i64 at line 1 column 10"},
        {"integer as minus zero", R"({"seq":-0})", "error: invalid type: floating point `-0.0`, expected i64 at line 1 column 9"},
        {"integer as a string", R"({"seq":"12"})", "error: invalid type: string \"12\", expected i64 at line 1 column 11"},
        {"integer as a boolean", R"({"seq":true})", "error: invalid type: boolean `true`, expected i64 at line 1 column 11"},
        {"integer as an array", R"({"seq":[1]})", "error: invalid type: sequence, expected i64 at line 1 column 7"},
        {"integer as an object", R"({"seq": {}})", "error: invalid type: map, expected i64 at line 1 column 8"},
        {"integer as null", R"({"seq":null})", "error: invalid type: null, expected i64 at line 1 column 11"},
        {"smallest i64", R"({"seq":-9223372036854775808,"rows":[],"payload":null})",
         R"({"seq":-9223372036854775808,"rows":[],"next":null,"payload":null,"pages":[]})"},
        {"largest i64", R"({"seq":9223372036854775807,"rows":[],"payload":null})",
         R"({"seq":9223372036854775807,"rows":[],"next":null,"payload":null,"pages":[]})"},
        {"just above i64", R"({"seq":9223372036854775808})",
         "error: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 26"},
        {"beyond 64 bits", R"({"seq":18446744073709551616})",
         "error: invalid type: floating point `18446744073709551616.0`, expected i64 at line 1 column 27"},
        {"just below i64", R"({"seq":-9223372036854775809})",
         "error: invalid type: floating point `-9223372036854775808.0`, expected i64 at line 1 column 27"},
        {"i32 too large", R"({"seq":1,"rows":[{"id":"a","year":3000000000,"deleted":false}],"payload":null})",
         "error: invalid value: integer `3000000000`, expected i32 at line 1 column 44"},
        {"i32 too small", R"({"seq":1,"rows":[{"id":"a","year":-2147483649,"deleted":false}],"payload":null})",
         "error: invalid value: integer `-2147483649`, expected i32 at line 1 column 45"},
        {"boolean as 1", R"({"seq":1,"rows":[{"id":"a","year":1,"deleted":1}],"payload":null})",
         "error: invalid type: integer `1`, expected a boolean at line 1 column 47"},
        {"boolean as a string", R"({"seq":1,"rows":[{"id":"a","year":1,"deleted":"true"}],"payload":null})",
         "error: invalid type: string \"true\", expected a boolean at line 1 column 52"},
        {"text as a number", R"({"seq":1,"rows":[{"id":5}]})", "error: invalid type: integer `5`, expected a string at line 1 column 24"},
        {"text as null", R"({"seq":1,"rows":[{"id":null}]})", "error: invalid type: null, expected a string at line 1 column 27"},
        {"found text described with escapes", R"({"seq":"a\"b\\c\nd\u0001"})",
         "error: invalid type: string \"a\\\"b\\\\c\\nd\\u{1}\", expected i64 at line 1 column 25"},
        {"list as null", R"({"seq":1,"rows":null})", "error: invalid type: null, expected a sequence at line 1 column 20"},
        {"null in a list of records", R"({"seq":1,"rows":[null]})", "error: invalid type: null, expected struct Row at line 1 column 21"},
        {"nested record lacks a key", "{\"seq\":1,\"rows\":[\n{\"id\":\"a\",\"year\":1}]}",
         "error: missing field `deleted` at line 2 column 19"},
        {"fault in a later list element", R"({"seq":1,"rows":[["a",null,1,false],["b",null,1,0]]})",
         "error: invalid type: integer `0`, expected a boolean at line 1 column 49"},
        {"optional text and integer given", R"({"seq":1,"next":4,"rows":[{"id":"a","club":"OK \u00dcks","year":-5,"deleted":true}],"payload":{"b":[1.5,null],"a":"x"}})",
         R"({"seq":1,"rows":[{"id":"a","club":"OK Üks","year":-5,"deleted":true}],"next":4,"payload":{"a":"x","b":[1.5,null]},"pages":[]})"},
        {"non-BMP escape", R"({"seq":1,"rows":[],"payload":null,"pages":["\ud83d\ude00","/\/"]})",
         R"({"seq":1,"rows":[],"next":null,"payload":null,"pages":["😀","//"]})"},
    };
    // Each case carries its name into the failure message, so a mismatch points to the case.
    for (const Case& c : cases) {
        EXPECT_EQ(outcome(c.body), c.expected) << c.name;
    }
}

// Elements fill fields in declaration order. The trailing field_or_default pages may be left out,
// so 4 elements decode with pages empty, but 3 elements fail, because next has no default in this
// form. After five elements the reader expects the closing bracket, so a sixth value is reported
// as trailing characters at column 17.
TEST(BodyReader, ArrayFormTakesTheValuesInDeclarationOrder) {
    const Case cases[] = {
        {"whole record", R"([1,[["a",null,1990,false]],null,{}])",
         R"({"seq":1,"rows":[{"id":"a","club":null,"year":1990,"deleted":false}],"next":null,"payload":{},"pages":[]})"},
        {"defaulted key given", R"([1,[],5,null,["p"]])", R"({"seq":1,"rows":[],"next":5,"payload":null,"pages":["p"]})"},
        {"too short", R"([1,[],null])", "error: invalid length 3, expected struct Body with 5 elements at line 1 column 11"},
        {"optional keys need their element", R"({"seq":1,"rows":[["a"]],"payload":0})",
         "error: invalid length 1, expected struct Row with 4 elements at line 1 column 22"},
        {"empty array", "[]", "error: invalid length 0, expected struct Body with 5 elements at line 1 column 2"},
        {"too long", R"([1,[],null,0,[],7])", "error: trailing characters at line 1 column 17"},
        {"too long by a comma", R"([1,[],null,0,[],])", "error: trailing comma at line 1 column 17"},
        {"ends inside", R"([1,[],null,0,[])", "error: EOF while parsing a list at line 1 column 15"},
        {"no comma", R"([1 [],null,0])", "error: expected `,` or `]` at line 1 column 4"},
    };
    // The array-form cases run through the same outcome helper and are compared as strings.
    for (const Case& c : cases) {
        EXPECT_EQ(outcome(c.body), c.expected) << c.name;
    }
}

}  // namespace
