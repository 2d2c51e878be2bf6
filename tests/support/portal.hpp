#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillonda::testing {

// One request as the portal received it.
struct PortalRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;  // names as received, sorted by name
    std::string body;

    // The value of the first header of that name (names compared without letter case).
    std::optional<std::string> header(std::string_view name) const;
};

// A body made while it is sent, so a test can answer with more than it would want to hold:
// `head`, then `count` pieces made by `piece(i)` (all of one length), then `tail`.
struct StreamedBody {
    std::string head;
    std::size_t count = 0;
    std::function<std::string(std::size_t)> piece;
    std::string tail;
    bool content_length = true;  // false: sent in chunks, with no Content-Length

    std::size_t piece_size() const { return count == 0 ? 0 : piece(0).size(); }
    std::size_t size() const { return head.size() + count * piece_size() + tail.size(); }
};

// What the portal answers on one path. A stall holds the answer back (the portal keeps the
// connection open and sends nothing) until the time has passed or the portal stops. A streamed
// body is sent in place of `body`.
struct PortalReply {
    int status = 200;
    std::string body;
    std::chrono::milliseconds stall{0};
    std::shared_ptr<const StreamedBody> streamed;
};

// An HTTP server on 127.0.0.1 on a free port, run by the test itself: it records every request
// and answers with the reply scripted for its path (404 with an empty body when none is).
class TestPortal {
public:
    TestPortal();
    ~TestPortal();
    TestPortal(const TestPortal&) = delete;
    TestPortal& operator=(const TestPortal&) = delete;

    // "http://127.0.0.1:{port}"
    std::string base_url() const;
    int port() const;

    // Answers every later request to the path with the reply.
    void set_reply(const std::string& path, PortalReply reply);
    // Answers every later request to the path with what `answer` makes of it, in place of a
    // scripted reply: a portal with a mind of its own. It runs on the portal's thread, for one
    // request at a time, and must not call the portal.
    void set_responder(const std::string& path, std::function<PortalReply(const PortalRequest&)> answer);

    // Holds the answer to the next request on the path for which `when` is true (any request
    // when it is empty): the portal has received it and sends nothing until `release()` or
    // `stop()`. The next hold may be armed while one is held. `when` runs on the portal's thread
    // and must not call the portal.
    void hold(const std::string& path, std::function<bool(const PortalRequest&)> when = {});
    // Waits until the request of the last hold armed has arrived and gives it; empty if none
    // arrives in time.
    std::optional<PortalRequest> wait_until_held(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Lets the held request go: it is answered with the reply scripted for its path now.
    void release();

    std::vector<PortalRequest> requests() const;
    std::vector<PortalRequest> requests_to(std::string_view path) const;

    // Stops serving (also ends stalls at once); the destructor calls it.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A TCP port on 127.0.0.1 on which nothing listens (connections are refused).
int refused_port();

}  // namespace quillonda::testing
