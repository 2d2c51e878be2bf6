/*
 * Table-driven checks of the portal helpers. Header building, status lines, heartbeat bodies,
 * API-key masking and excerpts are pure functions, each compared against exact expected strings.
 * The two PortalHttp tests go through http_post: one posts to a local TestPortal whose canned
 * reply is set per path before each request, and the other posts to a file URL that must be
 * refused.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/portal.hpp"
#include "sync/excerpt.hpp"
#include "sync/heartbeat.hpp"
#include "sync/http.hpp"

namespace quillonda {
namespace {

using testing::TestPortal;

// Every byte below 0x20 except the tab, and also 0x7f, makes a key unusable as a header value.
// Bytes from 0x80 up, a trailing space and the tilde all pass. The NUL case is built with an
// explicit length so that the string keeps its final byte.
TEST(PortalHeaders, RefuseControlBytesButTheTab) {
    struct Case {
        std::string key;
        bool accepted;
    };
    const Case cases[] = {
        {"plain-key", true},       {"tab\tinside", true},  {"space inside ", true},
        {"high\x80\xff bytes", true}, {"~last printable~", true},
        {std::string("nul\0", 4), false}, {"bs\x08", false}, {"lf\n", false},
        {"cr\r", false},           {"us\x1f", false},     {"del\x7f", false},
    };
    for (const auto& c : cases) {
        auto headers = build_portal_headers(c.key);
        ASSERT_EQ(headers.has_value(), c.accepted) << c.key;
        if (c.accepted) {
            // An accepted key comes back unchanged inside exactly these two headers, compared as
            // one whole value, so their order is checked as well.
            EXPECT_EQ(*headers, (PortalHeaders{{"content-type", "application/json"}, {"x-device-key", c.key}}));
        } else {
            // Every rejected key gives the same fixed message, whichever byte caused the refusal.
            EXPECT_EQ(headers.error(), "failed to parse header value");
        }
    }
}

// A code with a standard reason phrase gets that phrase after the number. 299 and 599 fall inside
// valid ranges but have no phrase, so they get the placeholder text instead.
TEST(PortalStatusText, CodeAndStandardReason) {
    const std::pair<int, std::string> cases[] = {
        {200, "200 OK"},
        {404, "404 Not Found"},
        {500, "500 Internal Server Error"},
        {503, "503 Service Unavailable"},
        {429, "429 Too Many Requests"},
        {299, "299 <unknown status code>"},
        {599, "599 <unknown status code>"},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(status_text(code), text);
}

// The expected bodies pin exact bytes. Keys are sorted by byte order at both levels, an empty
// event id is written as "global" and a missing last error as null. In the third case the quote
// and the newline are escaped as \" and \n.
TEST(HeartbeatBody, KeysInByteOrderWithoutWhiteSpace) {
    struct Case {
        std::string event_id, status;
        std::optional<std::string> last_error;
        std::string body;
    };
    const Case cases[] = {
        {"", "online", std::nullopt,
         R"({"appVersion":"0.1.0","eventId":"global","metadata":{"lastError":null,"source":"device-cycle"},"platform":"windows","status":"online"})"},
        {"E1", "degraded", "database is locked",
         R"({"appVersion":"0.1.0","eventId":"E1","metadata":{"lastError":"database is locked","source":"device-cycle"},"platform":"windows","status":"degraded"})"},
        {"E\"2", "degraded", "line\nbreak",
         R"({"appVersion":"0.1.0","eventId":"E\"2","metadata":{"lastError":"line\nbreak","source":"device-cycle"},"platform":"windows","status":"degraded"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(heartbeat_body(c.event_id, c.status, c.last_error), c.body);
}

// The key in every spelling JSON allows, character by character, and as the reader's error
// texts quote it.
TEST(ApiKeyMask, EveryOccurrenceInAnySpelling) {
    struct Case {
        std::string text, key, masked;
    };
    // A slash, a quote, a backslash, a letter outside ASCII and one outside the BMP.
    const std::string key = "k/\"\\\u00e9\U0001F600";
    const Case cases[] = {
        {R"({"deviceId":"k-1","x":"k-1k-1"})", "k-1", R"({"deviceId":"***","x":"******"})"},
        {R"({"deviceId":"a\"b"} and a"b)", "a\"b", R"({"deviceId":"***"} and ***)"},
        {"raw: " + key, key, "raw: ***"},
        {R"(short escapes: k\/\"\\)" "\u00e9\U0001F600", key, "short escapes: ***"},
        {R"(lower: \u006b\u002f\u0022\u005c\u00e9\ud83d\ude00)", key, "lower: ***"},
        {R"(upper and mixed: \u006B\u002F\u0022\u005C\u00E9\uD83D\uDe00)", key, "upper and mixed: ***"},
        {R"(some escaped: k\u002F"\\)" "\u00e9" R"(\uD83D\uDE00)", key, "some escaped: ***"},
        {R"(invalid type: string "k/\"\\)" "\u00e9\U0001F600\", expected i64", key,
         R"(invalid type: string "***", expected i64)"},
        {R"(quoted controls: a\tb\0c\u{1f}d\u{7f})", std::string("a\tb\0c\x1f" "d\x7f", 8), "quoted controls: ***"},
        {R"(json controls: a\u0009b\u0000c\u001Fd\u007f)", std::string("a\tb\0c\x1f" "d\x7f", 8),
         "json controls: ***"},
        {R"(a lone half: \ud83d k/)", key, R"(a lone half: \ud83d k/)"},
        {"nothing to hide", "k-1", "nothing to hide"},
        {"no key set", "", "no key set"},
    };
    for (const auto& c : cases) EXPECT_EQ(mask_api_key(c.text, c.key), c.masked) << c.text;
}

// Masked first, then cut at a character boundary, with the original size told.
TEST(Excerpt, CutAfterMaskingWithTheSizeInAll) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t limit;
        std::optional<std::size_t> total;
        std::string shown;
    };
    const std::string key = "sec/ret";
    // Worked through: "abcdefghij" at limit 4 keeps "abcd". "ab" plus two two-byte letters is 6
    // bytes, and a cut at 3 would split the first letter, so only 2 bytes are kept. "abc sec/ret
    // def" masks to "abc *** def" and keeps 6 bytes, yet the size told is the 15 of the original.
    // With a larger total the text is only a prefix, so its tail is withheld: 10 bytes leave
    // nothing and 103 bytes leave 20.
    const Case cases[] = {
        {"fits whole", "a sec/ret b", 16, {}, "a *** b"},
        {"fits once masked", "sec\\/ret sec\\/ret", 8, {}, "*** ***"},
        {"cut", "abcdefghij", 4, {}, "abcd… (10 bytes in all)"},
        {"cut before a character it would split", "ab\u00e9\u00e9", 3, {}, "ab… (6 bytes in all)"},
        {"a key across the cut is masked, not shown in part", "abc sec/ret def", 6, {}, "abc **… (15 bytes in all)"},
        {"only the start of a longer original", "0123456789", 64, 5000, "… (5000 bytes in all)"},
        {"its end could hold a key's start", std::string(100, 'x') + "sec", 1000, 200,
         // Up to 12 bytes a character: the last 7 * 12 - 1 are left out.
         std::string(103 - (7 * 12 - 1), 'x') + "… (200 bytes in all)"},
    };
    for (const auto& c : cases) EXPECT_EQ(excerpt(c.text, key, c.limit, c.total), c.shown) << c.name;
}

// Answers are read whole and turned into text, each invalid sequence becoming U+FFFD.
TEST(PortalHttp, AnswerBodiesAreLossyUtf8) {
    // Valid two-byte text passes unchanged. A stray 0xff and a three-byte sequence cut off at the
    // end each give one replacement character, and the overlong pair C0 AF gives two.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"J\xc3\xa4rva", "J\xc3\xa4rva"},
        {"bad\xff!", "bad\xef\xbf\xbd!"},
        {"cut \xe2\x82", "cut \xef\xbf\xbd"},
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
    };
    TestPortal portal;
    HttpClient client;  // one client for every request, as in a cycle
    for (const auto& [sent, read] : cases) {
        // A 207 reply checks that the status is passed through as sent and that the body is still
        // read.
        portal.set_reply("/answer", {207, sent});
        auto answer = http_post(client, portal.base_url() + "/answer", {{"content-type", "application/json"}}, "{}");
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ(answer->status, 207);
        ASSERT_TRUE(answer->body.has_value());
        EXPECT_EQ(*answer->body, read);
    }
    // The portal counts one request per case, which shows that reusing one client neither dropped
    // nor repeated a post.
    EXPECT_EQ(portal.requests().size(), std::size(cases));
}

TEST(PortalHttp, OnlyThePortalSchemesAreReached) {
    HttpClient client;
    // The path looks like a portal endpoint, so only the scheme can cause the refusal, and the
    // error must name that scheme in quotes.
    auto answer = http_post(client, "file:///etc/hostname/api/sync/heartbeat", {}, "{}");
    ASSERT_FALSE(answer.has_value());
    EXPECT_NE(answer.error().find("\"file\" not supported"), std::string::npos) << answer.error();
}

}  // namespace
}  // namespace quillonda
