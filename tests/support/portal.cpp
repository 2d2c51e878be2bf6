/*
 * Runs an HTTP server on the test's own thread, where every GET or POST on any path goes through
 * Impl::handle under one mutex: the request is recorded, possibly held, then answered by a
 * responder, a scripted reply or 404, after any stall. The public methods only change the shared
 * maps and hold slots under that mutex. The condition variable wakes waiting handlers on release()
 * or stop(). Streamed bodies are produced by send_streamed as the server asks for each next
 * offset.
 */
#include "portal.hpp"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace quillonda::testing {

namespace {

// True when both are the same length and match byte by byte after std::tolower, so only
// single-byte letters fold.
bool same_name(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// Sends the streamed body from `offset` on, about a mebibyte at a time.
bool send_streamed(const StreamedBody& body, std::size_t offset, httplib::DataSink& sink) {
    // The server calls this again with each new offset, and each call writes one batch; once the
    // offset reaches the total, only done() is signalled.
    const std::size_t total = body.size();
    if (offset >= total) {
        sink.done();
        return true;
    }
    const std::size_t piece_size = body.piece_size();
    const std::size_t pieces_end = body.head.size() + body.count * piece_size;
    std::string batch;
    // Inside the head, only the rest of the head goes out, and pieces start on the next call.
    if (offset < body.head.size()) {
        batch = body.head.substr(offset);
    } else if (offset < pieces_end) {
        // Example: head 10 bytes, 3 pieces of 100, offset 150 gives i = 1, piece 1 from byte 40,
        // then piece 2 appended, 160 bytes; pieces are added while the batch is under 1 MiB.
        std::size_t i = (offset - body.head.size()) / piece_size;
        batch = body.piece(i).substr((offset - body.head.size()) % piece_size);
        while (batch.size() < (1u << 20) && ++i < body.count) batch += body.piece(i);
    } else {
        batch = body.tail.substr(offset - pieces_end);
    }
    return sink.write(batch.data(), batch.size());
}

}  // namespace

std::optional<std::string> PortalRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (same_name(key, name)) return value;
    return std::nullopt;
}

struct TestPortal::Impl {
    httplib::Server server;
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    std::map<std::string, PortalReply, std::less<>> replies;
    std::map<std::string, std::function<PortalReply(const PortalRequest&)>, std::less<>> responders;
    std::vector<PortalRequest> received;

    // One hold at a time: armed until a matching request arrives, then held until released.
    struct Hold {
        std::string path;
        std::function<bool(const PortalRequest&)> when;
        std::optional<PortalRequest> request;
        bool released = false;
    };
    std::shared_ptr<Hold> armed;   // waits for its request
    std::shared_ptr<Hold> held;    // its request waits for the release
    std::shared_ptr<Hold> latest;  // the last one armed, which wait_until_held() waits for

    void handle(const httplib::Request& req, httplib::Response& res) {
        PortalRequest seen{req.method, req.path, {}, req.body};
        for (const auto& [key, value] : req.headers) seen.headers.emplace_back(key, value);

        // Apart from the waits below, the lock is held for the whole answer, so a responder or
        // `when` that called the portal would block on this same mutex.
        std::unique_lock lock(mutex);
        received.push_back(seen);
        // A matching request disarms the hold and fills it, which wakes wait_until_held; the
        // handler then waits, with the mutex released, until release() marks it or stop() runs.
        if (auto h = armed; h && h->path == seen.path && (!h->when || h->when(seen))) {
            armed.reset();
            h->request = std::move(seen);
            held = h;
            changed.notify_all();
            changed.wait(lock, [&] { return h->released || stopping; });
            // A later hold may have taken the held slot meanwhile, so the slot is cleared only
            // while it still holds this one.
            if (held == h) held.reset();
        }
        PortalReply reply;
        // A responder for the path wins over a scripted reply.
        if (auto it = responders.find(req.path); it != responders.end()) reply = it->second(received.back());
        else if (auto it = replies.find(req.path); it != replies.end()) reply = it->second;
        else reply.status = 404;
        if (reply.stall.count() > 0) {
            changed.wait_for(lock, reply.stall, [&] { return stopping; });
        }
        res.status = reply.status;
        if (auto streamed = reply.streamed) {
            // The provider keeps its own shared_ptr, so the body lives on after this handler
            // returns while the server keeps reading it.
            auto provider = [streamed](std::size_t offset, httplib::DataSink& sink) {
                return send_streamed(*streamed, offset, sink);
            };
            // With content_length the size is announced up front; otherwise the body is chunked
            // and ends when send_streamed calls done().
            if (streamed->content_length) {
                res.set_content_provider(streamed->size(), "application/json",
                                         [provider](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                             return provider(offset, sink);
                                         });
            } else {
                res.set_chunked_content_provider("application/json", provider);
            }
        } else if (!reply.body.empty()) {
            res.set_content(reply.body, "application/json");
        }
    }
};

TestPortal::TestPortal() : impl_(std::make_unique<Impl>()) {
    // The handlers keep a raw Impl pointer, which stays valid because the destructor's stop()
    // joins the server thread before impl_ goes.
    auto handler = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) { impl->handle(req, res); };
    impl_->server.Post(".*", handler);
    impl_->server.Get(".*", handler);
    impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
    if (impl_->port <= 0) throw std::runtime_error("test portal could not bind 127.0.0.1");
    // The constructor then spins until the server runs, so base_url() works as soon as it returns.
    impl_->thread = std::thread([impl = impl_.get()] { impl->server.listen_after_bind(); });
    while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestPortal::~TestPortal() { stop(); }

void TestPortal::stop() {
    {
        std::lock_guard lock(impl_->mutex);
        // Set under the lock and notified, so every held or stalled handler returns before the
        // server stops; a second call finds the thread no longer joinable.
        impl_->stopping = true;
    }
    impl_->changed.notify_all();
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::string TestPortal::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }
int TestPortal::port() const { return impl_->port; }

void TestPortal::set_reply(const std::string& path, PortalReply reply) {
    std::lock_guard lock(impl_->mutex);
    impl_->replies[path] = std::move(reply);
}

void TestPortal::set_responder(const std::string& path, std::function<PortalReply(const PortalRequest&)> answer) {
    std::lock_guard lock(impl_->mutex);
    impl_->responders[path] = std::move(answer);
}

void TestPortal::hold(const std::string& path, std::function<bool(const PortalRequest&)> when) {
    std::lock_guard lock(impl_->mutex);
    // Replaces any hold still armed. latest keeps this hold even after it becomes the held one.
    impl_->armed = std::make_shared<Impl::Hold>(Impl::Hold{path, std::move(when), std::nullopt, false});
    impl_->latest = impl_->armed;
}

std::optional<PortalRequest> TestPortal::wait_until_held(std::chrono::milliseconds timeout) {
    std::unique_lock lock(impl_->mutex);
    // Only the hold latest at the time of this call is waited for; with none ever armed the result
    // is empty.
    const auto h = impl_->latest;
    if (!h || !impl_->changed.wait_for(lock, timeout, [&] { return h->request.has_value(); })) return std::nullopt;
    return h->request;
}

void TestPortal::release() {
    {
        std::lock_guard lock(impl_->mutex);
        // Marks only the hold now in the held slot; with none held this does nothing.
        if (impl_->held) impl_->held->released = true;
    }
    impl_->changed.notify_all();
}

std::vector<PortalRequest> TestPortal::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->received;
}

std::vector<PortalRequest> TestPortal::requests_to(std::string_view path) const {
    std::vector<PortalRequest> out;
    for (auto& r : requests())
        if (r.path == path) out.push_back(std::move(r));
    return out;
}

int refused_port() {
    // A socket bound but never listening: connections to its port are refused, and no other
    // program can take the port while the test process lives.
    static const int port = [] {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("could not bind a refused port");
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        return static_cast<int>(ntohs(addr.sin_port));
    }();
    return port;
}

}  // namespace quillonda::testing
