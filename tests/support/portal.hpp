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

// What the portal answers on one path. A stall holds the answer back (the portal keeps the
// connection open and sends nothing) until the time has passed or the portal stops.
struct PortalReply {
    int status = 200;
    std::string body;
    std::chrono::milliseconds stall{0};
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
