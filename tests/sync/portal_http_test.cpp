#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/portal.hpp"
#include "sync/cycle.hpp"
#include "sync/heartbeat.hpp"
#include "sync/http.hpp"

namespace quillonda {
namespace {

using testing::TestPortal;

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
            EXPECT_EQ(*headers, (PortalHeaders{{"content-type", "application/json"}, {"x-device-key", c.key}}));
        } else {
            EXPECT_EQ(headers.error(), "failed to parse header value");
        }
    }
}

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

TEST(ApiKeyMask, EveryOccurrenceRawOrEscaped) {
    struct Case {
        std::string text, key, masked;
    };
    const Case cases[] = {
        {R"({"deviceId":"k-1","x":"k-1k-1"})", "k-1", R"({"deviceId":"***","x":"******"})"},
        {R"({"deviceId":"a\"b"} and a"b)", "a\"b", R"({"deviceId":"***"} and ***)"},
        {"nothing to hide", "k-1", "nothing to hide"},
        {"no key set", "", "no key set"},
    };
    for (const auto& c : cases) EXPECT_EQ(mask_api_key(c.text, c.key), c.masked) << c.text;
}

// Answers are read whole and turned into text, each invalid sequence becoming U+FFFD.
TEST(PortalHttp, AnswerBodiesAreLossyUtf8) {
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
        portal.set_reply("/answer", {207, sent});
        auto answer = http_post(client, portal.base_url() + "/answer", {{"content-type", "application/json"}}, "{}");
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ(answer->status, 207);
        ASSERT_TRUE(answer->body.has_value());
        EXPECT_EQ(*answer->body, read);
    }
    EXPECT_EQ(portal.requests().size(), std::size(cases));
}

TEST(PortalHttp, OnlyThePortalSchemesAreReached) {
    HttpClient client;
    auto answer = http_post(client, "file:///etc/hostname/api/sync/heartbeat", {}, "{}");
    ASSERT_FALSE(answer.has_value());
    EXPECT_NE(answer.error().find("\"file\" not supported"), std::string::npos) << answer.error();
}

}  // namespace
}  // namespace quillonda
