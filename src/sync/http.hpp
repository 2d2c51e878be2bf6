#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.hpp"

namespace quillonda {

// Header name and value pairs, sent in this order.
using PortalHeaders = std::vector<std::pair<std::string, std::string>>;

// Time limits of every portal request. A full register pull must fit: 100,000 competitors make
// an answer of about 32 MB (about 320 bytes each; decoded and applied here in about a second),
// while a portal that stops sending must not hold the sync lock for long:
// - connect: 10 s is ample for any reachable portal; an unreachable one fails fast.
// - whole request: 15 min lets 32 MB through at about 36 KB/s (0.3 Mbit/s), slower than any
//   usable link at an event site; it only bounds a portal that trickles.
// - low speed: under 1 byte/s for 30 s aborts, so a portal that accepts and then stalls (before
//   or during its answer) releases the lock after about 35 s (curl averages the speed over the
//   last few seconds); 30 s also leaves the portal time to assemble a large answer before its
//   first byte.
struct PortalTimeouts {
    std::chrono::milliseconds connect{10'000};
    std::chrono::milliseconds whole_request{900'000};
    long low_speed_bytes_per_second = 1;
    std::chrono::seconds low_speed_time{30};
};

// One HTTP client per sync cycle; its heartbeat reuses it (and its connection).
class HttpClient {
public:
    explicit HttpClient(PortalTimeouts timeouts = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    struct Impl;

private:
    friend struct HttpAccess;
    std::unique_ptr<Impl> impl_;
};

// The largest success answer read: a 100,000-competitor answer is about 28 MB, so this holds a
// register of about 900,000; a larger one comes in pages, answer after answer. A larger
// Content-Length is refused before reading, a longer body once it passes the limit.
inline constexpr std::size_t kLargestAnswerBytes = 256 * 1024 * 1024;
inline constexpr const char* kAnswerTooLarge = "Portal answer is larger than 256 MiB";
// Of an answer outside 2xx only this much is kept (it is only ever shown in part); the rest is
// counted.
inline constexpr std::size_t kErrorBodyKeptBytes = 64 * 1024;

// An answer whose status line arrived. The body is the body as UTF-8 text, or the client's
// error text when the transfer broke off after the status line, or kAnswerTooLarge. Of an answer
// outside 2xx the body holds only the first kErrorBodyKeptBytes; `body_size` counts every byte.
struct HttpAnswer {
    int status = 0;
    Result<std::string> body;
    std::size_t body_size = 0;
};

// POSTs the body. Fails with the client's error text when no answer arrived (connection, TLS,
// URL or time-out). With keep_body false the answer's body is received but dropped.
Result<HttpAnswer> http_post(HttpClient& client, const std::string& url, const PortalHeaders& headers,
                             std::string_view body, bool keep_body = true);

// "{code} {reason phrase}", or "{code} <unknown status code>" for a code without one.
std::string status_text(int code);

// Bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string bytes);

}  // namespace quillonda
