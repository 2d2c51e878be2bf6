/*
 * Implements the serial-port plugin behind the bridge: listing system ports, opening and
 * configuring tty devices, reading, writing, modem lines and background listening. post runs every
 * operation but cancel_read on one worker thread in the order posted, while cancel_read runs at
 * once on the caller's thread so it reaches reads still queued or running. Open ports live in
 * ports_ under mutex_ as shared Port objects; each Port's io mutex orders writes, setting changes
 * and closing, and a listener thread per port emits data and disconnect events through the
 * emitter. A port opens only if the last listing showed its path, so available_ports must run
 * before open.
 */
#include "shell/serial.hpp"

#include <fcntl.h>
#include <glib.h>
#include <libserialport.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <tuple>

#include "runtime/guarded.hpp"
#include "text.hpp"

namespace quillonda {

// State of one open device, shared through shared_ptr by the worker, a listener thread and whoever
// closes it; the line fields hold the settings last applied by apply_settings.
struct SerialPlugin::Port {
    std::string path;
    int fd = -1;
    std::mutex io;  // writes, configuration and closing
    std::int64_t baud_rate = 9600;
    std::int64_t data_bits = 8;
    std::string flow_control = "none";
    std::string parity = "none";
    std::int64_t stop_bits = 1;
    // Wait in milliseconds for room when writing, and the default wait for reads and listener
    // turns.
    std::int64_t timeout_ms = 200;
    std::atomic<bool> closing{false};  // ends a read that runs on it
    std::atomic<bool> stop_listening{false};
    std::atomic<bool> lost{false};     // its listener found it gone
    int wake_fd = -1;                  // wakes the listener when it is to stop
    std::thread listener;
};

// One thread that runs the posted operations in the order they came.
class SerialPlugin::Worker {
public:
    // The thread starts in the member initialiser and runs loop() until the destructor ends it.
    Worker() : thread_([this] { loop(); }) {}
    // Ends once the jobs posted before have run.
    ~Worker() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        ready_.notify_all();
        thread_.join();
    }
    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        ready_.notify_one();
    }

private:
    void loop() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return done_ || !jobs_.empty(); });
                // Returns only once the queue is empty, so jobs still queued when done_ is set are
                // run before the thread ends.
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // The job runs outside the lock, so posting from another thread, or from the job
            // itself, does not wait for it.
            job();
        }
    }
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    bool done_ = false;
    // Declared last: members are built in declaration order, so the lock, queue and flag exist
    // before loop() starts on this thread.
    std::thread thread_;
};

namespace {

std::string os_error(int err) { return std::strerror(err); }

// Largest read buffer a listener allocates, whatever size the page asks for.
constexpr std::int64_t kListenerChunkBytes = 64 * 1024;

// Vendor and product ids are reported as decimal text.
std::string decimal_id(int id) { return std::to_string(id); }

// Only the listed rates map to termios constants; any other rate, 14400 for example, fails rather
// than being rounded to a near one.
Result<speed_t> speed_for(std::int64_t baud) {
    static const std::pair<std::int64_t, speed_t> speeds[] = {
        {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
        {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
        {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
        {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
        {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
        {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
    };
    for (auto [rate, speed] : speeds) {
        if (rate == baud) return speed;
    }
    return fail(cat("Unsupported baud rate ", baud));
}

// Applies the port's settings to the line: raw bytes, no echo, no line discipline.
Result<void> apply_settings(const SerialPlugin::Port& port) {
    termios tio{};
    if (tcgetattr(port.fd, &tio) != 0) return fail(cat("Failed to read port settings: ", os_error(errno)));
    // cfmakeraw turns off echo, canonical mode and input translation; the control flags below are
    // then set from the port fields.
    cfmakeraw(&tio);
    auto speed = speed_for(port.baud_rate);
    if (!speed) return fail(speed.error());
    cfsetispeed(&tio, *speed);
    cfsetospeed(&tio, *speed);
    // Size, parity, stop-bit and hardware flow bits are cleared first, so only the chosen ones
    // remain set.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    // CLOCAL ignores modem control lines, and CREAD turns the receiver on.
    tio.c_cflag |= CLOCAL | CREAD;
    switch (port.data_bits) {
        case 5: tio.c_cflag |= CS5; break;
        case 6: tio.c_cflag |= CS6; break;
        case 7: tio.c_cflag |= CS7; break;
        case 8: tio.c_cflag |= CS8; break;
        default: return fail(cat("Unsupported data bits ", port.data_bits));
    }
    // Parity is "none", "odd" or "even"; any other text fails before tcsetattr, leaving the line
    // as it was.
    if (port.parity == "odd") tio.c_cflag |= PARENB | PARODD;
    else if (port.parity == "even") tio.c_cflag |= PARENB;
    else if (port.parity != "none") return fail(cat("Unsupported parity ", port.parity));
    if (port.stop_bits == 2) tio.c_cflag |= CSTOPB;
    else if (port.stop_bits != 1) return fail(cat("Unsupported stop bits ", port.stop_bits));
    // Software flow bits are cleared before one of "none", "software" or "hardware" is chosen.
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    if (port.flow_control == "software") tio.c_iflag |= IXON | IXOFF;
    else if (port.flow_control == "hardware") tio.c_cflag |= CRTSCTS;
    else if (port.flow_control != "none") return fail(cat("Unsupported flow control ", port.flow_control));
    // VMIN and VTIME of zero make read() return at once with whatever is there; all waiting is
    // done by poll() in the callers.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(port.fd, TCSANOW, &tio) != 0) return fail(cat("Failed to set port settings: ", os_error(errno)));
    return {};
}

// Argument readers: a missing or mistyped argument is the page's fault and fails the call.
Result<const json::Value*> arg(const json::Value& args, std::string_view key, bool required) {
    const json::Value* v = args.find(key);
    if ((!v || v->is_null()) && required) return fail(cat("missing required argument `", key, "`"));
    return v && !v->is_null() ? v : nullptr;
}

// With a fallback the argument is optional: text_arg(args, "parity", "none") gives "none" when
// parity is absent or null, and fails only on a non-text value.
Result<std::string> text_arg(const json::Value& args, std::string_view key, std::optional<std::string> fallback = {}) {
    auto v = arg(args, key, !fallback);
    if (!v) return fail(v.error());
    if (!*v) return *fallback;
    if (!(*v)->is_string()) return fail(cat("argument `", key, "` must be a text"));
    return *(*v)->as_string();
}

Result<std::int64_t> int_arg(const json::Value& args, std::string_view key, std::optional<std::int64_t> fallback = {}) {
    auto v = arg(args, key, !fallback);
    if (!v) return fail(v.error());
    if (!*v) return *fallback;
    if (auto* i = std::get_if<std::int64_t>(&(*v)->data)) return *i;
    // An unsigned value is accepted only while it fits in int64; a larger one fails as not an
    // integer.
    if (auto* u = std::get_if<std::uint64_t>(&(*v)->data); u && *u <= INT64_MAX) return static_cast<std::int64_t>(*u);
    return fail(cat("argument `", key, "` must be an integer"));
}

// A wait in milliseconds. Zero or less would make a listener spin or a wait never end, and a
// port that never stops would hold up every later serial call; more than poll() takes would be
// cut to a negative or a wrong wait.
Result<std::int64_t> timeout_arg(const json::Value& args, std::optional<std::int64_t> fallback = {}) {
    const json::Value* given = args.find("timeout");
    // A value stored as uint64 is reported as too large rather than as not an integer.
    if (given && std::holds_alternative<std::uint64_t>(given->data)) return fail("argument `timeout` is too large");
    auto v = int_arg(args, "timeout", fallback);
    // The fallback goes through the same range checks as a given value, and a failed read of the
    // argument passes straight through.
    if (v && *v <= 0) return fail("argument `timeout` must be positive");
    if (v && *v > kLongestSerialWaitMs) return fail("argument `timeout` is too large");
    return v;
}

Result<bool> bool_arg(const json::Value& args, std::string_view key) {
    auto v = arg(args, key, true);
    if (!v) return fail(v.error());
    if (auto* b = std::get_if<bool>(&(*v)->data)) return *b;
    return fail(cat("argument `", key, "` must be true or false"));
}

// Each item must be an int64 from 0 to 255: [0, 255] gives two bytes, while 256, -1 or a
// non-integer item fails the whole call.
Result<std::string> bytes_arg(const json::Value& args, std::string_view key) {
    auto v = arg(args, key, true);
    if (!v) return fail(v.error());
    const json::Array* items = (*v)->as_array();
    if (!items) return fail(cat("argument `", key, "` must be a list of bytes"));
    std::string out;
    out.reserve(items->size());
    for (const json::Value& item : *items) {
        auto* i = std::get_if<std::int64_t>(&item.data);
        if (!i || *i < 0 || *i > 255) return fail(cat("argument `", key, "` must be a list of bytes"));
        out.push_back(static_cast<char>(*i));
    }
    return out;
}

std::string payload_text(json::Object payload) { return json::to_json_text(json::Value(std::move(payload))); }

// Each byte goes out as a number from 0 to 255; reading it as unsigned char keeps bytes above 127
// from turning negative.
json::Value byte_list(const std::string& bytes) {
    json::Array out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) out.emplace_back(static_cast<std::int64_t>(c));
    return out;
}

// Writes all bytes, waiting up to the timeout for room each time.
Result<std::int64_t> write_all(const SerialPlugin::Port& port, std::string_view bytes) {
    // Partial writes advance `done`, EINTR retries, and EAGAIN waits in poll() up to timeout_ms
    // for room. A poll timeout fails the call even though bytes written before it have already
    // gone to the device.
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(port.fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{port.fd, POLLOUT, 0};
            int r = ::poll(&p, 1, static_cast<int>(port.timeout_ms));
            if (r == 0) return fail(cat("Write to ", port.path, " timed out"));
            continue;
        }
        return fail(cat("Failed to write to ", port.path, ": ", os_error(errno)));
    }
    return static_cast<std::int64_t>(done);
}

// Reads what arrives within the timeout, up to `size` bytes; a cancelled read returns what it
// has, early.
template <class Cancelled>
Result<std::string> read_some(SerialPlugin::Port& port, std::int64_t size, std::int64_t timeout_ms, Cancelled cancelled) {
    std::string out;
    bool was_cancelled = false;
    // The deadline is fixed once, so retries after EINTR or EAGAIN do not stretch the total wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (static_cast<std::int64_t>(out.size()) < size) {
        // Checked before every poll, so a close or a cancel is noticed within one poll step.
        if (port.closing || cancelled()) {
            was_cancelled = true;
            break;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{port.fd, POLLIN, 0};
        // Polls in steps of at most 50 ms: a 200 ms timeout gives four polls with cancel checks in
        // between.
        int r = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 50)));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) continue;
        char buf[4096];
        // Never asks for more than the bytes still wanted nor more than the 4096-byte stack buffer
        // holds.
        ssize_t n = ::read(port.fd, buf, static_cast<std::size_t>(std::min<std::int64_t>(size - static_cast<std::int64_t>(out.size()), sizeof buf)));
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        // A read of zero bytes after poll reported data is treated as the device's end of file.
        return fail(cat("Failed to read from ", port.path, ": ", n == 0 ? "end of file" : os_error(errno)));
    }
    // Nothing by the deadline fails as a timeout; partial data at the deadline is returned, and a
    // cancelled read returns what it had, even if empty.
    if (out.empty() && !was_cancelled) return fail(cat("Read from ", port.path, " timed out"));
    return out;
}

bool is_read(std::string_view op) { return op == "read" || op == "read_binary"; }

// Stops the port's listener, if it runs, and waits for it.
void stop_listener(SerialPlugin::Port& port) {
    // The flag is set and the eventfd written before joining, so a listener blocked in poll()
    // wakes at once instead of after its wait.
    port.stop_listening = true;
    if (port.wake_fd >= 0) ::eventfd_write(port.wake_fd, 1);
    if (!port.listener.joinable()) return;
    // Called on the listener's own thread, join would wait on itself, so the thread is detached
    // instead.
    if (port.listener.get_id() == std::this_thread::get_id()) port.listener.detach();
    else port.listener.join();
}

// Delivers what the port receives, a chunk per read, until it is stopped or the port is lost.
void listen_to(const std::shared_ptr<SerialPlugin::Port>& port, std::size_t size, std::int64_t wait_ms,
               const SerialEmitter& emit) {
    // The buffer is allocated once at the chunk size and reused for every read.
    std::string buf(size, '\0');
    while (!port->stop_listening) {
        pollfd p[2] = {{port->fd, POLLIN, 0}, {port->wake_fd, POLLIN, 0}};
        // wait_ms only bounds how often stop_listening is checked again; a write to the wake
        // eventfd ends the wait early.
        int r = ::poll(p, 2, static_cast<int>(wait_ms));
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) continue;
        // A failed poll, or POLLERR or POLLNVAL on the port, counts as the port lost.
        bool lost = r < 0 || (p[0].revents & (POLLERR | POLLNVAL));
        // POLLHUP also leads to a read, so the read's result decides whether the port is gone.
        if (!lost && (p[0].revents & (POLLIN | POLLHUP))) {
            ssize_t n = ::read(port->fd, buf.data(), buf.size());
            if (n > 0) {
                emit(kSerialDataEvent,
                     payload_text({{"path", port->path}, {"data", byte_list(buf.substr(0, static_cast<std::size_t>(n)))}}));
                continue;
            }
            // A read of zero bytes, or an error other than EAGAIN or EINTR, marks the port lost.
            lost = n == 0 || (errno != EAGAIN && errno != EINTR);
        }
        // A lost port emits one disconnect event and the thread ends; `lost` stays set, so
        // close_port does not report it again and start_listening refuses the port.
        if (lost) {
            port->lost = true;
            emit(kSerialDisconnectedEvent, payload_text({{"path", port->path}}));
            return;
        }
    }
}

Result<void> modem_line(const SerialPlugin::Port& port, int line, bool level, std::string_view name) {
    int bits = line;
    // TIOCMBIS raises and TIOCMBIC lowers only the given line bits, leaving the other modem lines
    // as they are.
    if (::ioctl(port.fd, level ? TIOCMBIS : TIOCMBIC, &bits) != 0) {
        return fail(cat("Failed to set ", name, ": ", os_error(errno)));
    }
    return {};
}

Result<bool> read_modem_line(const SerialPlugin::Port& port, int line, std::string_view name) {
    int bits = 0;
    // TIOCMGET reads every modem line at once; the result is true when the asked-for bit is set.
    if (::ioctl(port.fd, TIOCMGET, &bits) != 0) return fail(cat("Failed to read ", name, ": ", os_error(errno)));
    return (bits & line) != 0;
}

}  // namespace

// Lists every system port through libserialport; on failure its last error message, if any,
// becomes the failure text.
Result<std::vector<SerialPortInfo>> list_system_serial_ports() {
    sp_port** list = nullptr;
    if (sp_list_ports(&list) != SP_OK) {
        char* message = sp_last_error_message();
        std::string text = message ? message : "Failed to list serial ports";
        sp_free_error_message(message);
        return fail(text);
    }
    std::vector<SerialPortInfo> ports;
    for (sp_port** p = list; *p; ++p) {
        SerialPortInfo info;
        info.path = sp_get_port_name(*p);
        switch (sp_get_port_transport(*p)) {
            // Only USB ports carry ids and descriptors; the ids stay empty when the lookup fails,
            // and descriptors stay empty when absent.
            case SP_TRANSPORT_USB: {
                info.port_type = "USB";
                int vid = 0, pid = 0;
                if (sp_get_port_usb_vid_pid(*p, &vid, &pid) == SP_OK) {
                    info.vid = decimal_id(vid);
                    info.pid = decimal_id(pid);
                }
                if (const char* s = sp_get_port_usb_manufacturer(*p)) info.manufacturer = s;
                if (const char* s = sp_get_port_usb_product(*p)) info.product = s;
                if (const char* s = sp_get_port_usb_serial(*p)) info.serial_number = s;
                break;
            }
            case SP_TRANSPORT_BLUETOOTH: info.port_type = "Bluetooth"; break;
            default: info.port_type = "Unknown"; break;
        }
        ports.push_back(std::move(info));
    }
    // The list is freed only after every name and descriptor has been copied into owned strings.
    sp_free_port_list(list);
    return ports;
}

// Wraps a lister so `path` is always listed, as a USB port with fixed ids and descriptors,
// replacing any entry of the same path; a failed base listing passes through unchanged. Since open
// needs a listed path, this path can be opened after any successful listing.
SerialPortLister with_station_port(SerialPortLister base, std::string path) {
    return [base = std::move(base), path = std::move(path)]() -> Result<std::vector<SerialPortInfo>> {
        auto ports = base();
        if (!ports) return ports;
        std::erase_if(*ports, [&](const SerialPortInfo& p) { return p.path == path; });
        ports->push_back(SerialPortInfo{path, "USB", "4292", "32778", "Silicon Labs", "SPORTident main station", "Unknown"});
        return ports;
    };
}

SerialPlugin::SerialPlugin(SerialPortLister lister, SerialEmitter emit)
    : lister_(std::move(lister)), emit_(std::move(emit)), worker_(std::make_unique<Worker>()) {}

// Order matters: every pending read is marked cancelled so queued reads return at once, then
// worker_.reset() waits for the queued jobs to run, and only then are the ports closed, so no
// queued job runs on a closed port. Ports close here without disconnect events.
SerialPlugin::~SerialPlugin() {
    {
        std::lock_guard lock(mutex_);
        // Setting the mark to `asked` cancels every turn handed out so far on that path.
        for (auto& [path, turns] : reads_) turns.cancelled_below = turns.asked;
    }
    worker_.reset();
    std::map<std::string, std::shared_ptr<Port>> ports;
    {
        std::lock_guard lock(mutex_);
        ports.swap(ports_);
    }
    for (auto& [path, port] : ports) close_port(port, false);
}

// cancel_read bypasses the queue and runs on the calling thread, so it takes effect while earlier
// reads still wait or run; its result is passed to done before post returns.
void SerialPlugin::post(std::string op, json::Value args, Done done) {
    if (op == "cancel_read") {
        done(run_guarded([&] { return call(op, args); }));
        return;
    }
    // A read's place is fixed when it is asked for, so a cancel reaches it while it waits.
    auto turn = ask_read(op, args);
    worker_->post([this, op = std::move(op), args = std::move(args), done = std::move(done), turn] {
        // done is called on the worker thread, not on the thread that posted.
        done(run_guarded([&] { return run(op, args, turn); }));
    });
}

// Runs an operation directly on the calling thread, taking a read turn first just as post does.
Result<json::Value> SerialPlugin::call(std::string_view op, const json::Value& args) {
    return run(op, args, ask_read(op, args));
}

// Turns count reads per path from 0: the first read on a path gets 0, the next 1. Non-reads and
// calls without a text path get no turn and cannot be cancelled.
std::optional<std::uint64_t> SerialPlugin::ask_read(std::string_view op, const json::Value& args) {
    if (!is_read(op)) return std::nullopt;
    const json::Value* path = args.find("path");
    if (!path || !path->is_string()) return std::nullopt;
    std::lock_guard lock(mutex_);
    return reads_[*path->as_string()].asked++;
}

// A turn is cancelled when it lies below the mark: after reads 0, 1 and 2 were asked, cancel_read
// sets the mark to 3, cancelling all three but not a read 3 asked later.
bool SerialPlugin::read_cancelled(const std::string& path, std::uint64_t turn) {
    std::lock_guard lock(mutex_);
    auto it = reads_.find(path);
    return it != reads_.end() && turn < it->second.cancelled_below;
}

// Returns a shared_ptr, so the port stays alive for the caller even if it is removed from ports_
// meanwhile.
std::shared_ptr<SerialPlugin::Port> SerialPlugin::find(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto it = ports_.find(path);
    return it == ports_.end() ? nullptr : it->second;
}

// Sets `closing` first so a running read stops within its poll step, stops the listener before the
// descriptors close, then closes both under io so no write or setting change is part way through.
void SerialPlugin::close_port(const std::shared_ptr<Port>& port, bool report) {
    port->closing = true;
    bool was_listening = port->listener.joinable();
    stop_listener(*port);
    {
        std::lock_guard io(port->io);
        if (port->fd >= 0) ::close(port->fd);
        if (port->wake_fd >= 0) ::close(port->wake_fd);
        // Both descriptors are set to -1, so a second close_port on the same port closes nothing
        // again.
        port->fd = -1;
        port->wake_fd = -1;
    }
    // The page hears of a listened port that closes as of one that is lost.
    if (was_listening && report && !port->lost) {
        emit_(kSerialDisconnectedEvent, payload_text({{"path", port->path}}));
    }
}

Result<json::Value> SerialPlugin::run(std::string_view op, const json::Value& args,
                                      std::optional<std::uint64_t> read_turn) {
    // Listing refreshes listed_, the set that open checks against; a failed listing leaves the
    // previous set in place.
    if (op == "available_ports" || op == "available_ports_direct") {
        auto ports = lister_();
        if (!ports) return fail(ports.error());
        std::set<std::string, std::less<>> paths;
        for (const SerialPortInfo& p : *ports) paths.insert(p.path);
        {
            std::lock_guard lock(mutex_);
            listed_ = std::move(paths);
        }
        json::Object out;
        for (const SerialPortInfo& p : *ports) {
            out[p.path] = json::Object{{"type", p.port_type}, {"vid", p.vid}, {"pid", p.pid},
                                       {"manufacturer", p.manufacturer}, {"product", p.product},
                                       {"serial_number", p.serial_number}};
        }
        return out;
    }
    // Reports the paths of the ports now held open, in map order.
    if (op == "managed_ports") {
        std::lock_guard lock(mutex_);
        json::Array out;
        for (const auto& [path, port] : ports_) out.emplace_back(path);
        return out;
    }
    // The map is swapped out under the lock and the ports are closed outside it, since closing
    // joins listener threads and emits events.
    if (op == "close_all") {
        std::map<std::string, std::shared_ptr<Port>> ports;
        {
            std::lock_guard lock(mutex_);
            ports.swap(ports_);
        }
        for (auto& [path, port] : ports) close_port(port, true);
        return nullptr;
    }
    // The level is only stored here and returned by get_log_level.
    if (op == "set_log_level") {
        auto level = text_arg(args, "level");
        if (!level) return fail(level.error());
        log_level_ = *level;
        return nullptr;
    }
    if (op == "get_log_level") return log_level_;

    // Every remaining operation needs a text `path`.
    auto path = text_arg(args, "path");
    if (!path) return fail(path.error());

    if (op == "open") {
        auto port = std::make_shared<Port>();
        port->path = *path;
        // All arguments are read before any is checked, and the checks below report the first
        // failure in their own order; baudRate has no default.
        auto baud = int_arg(args, "baudRate");
        auto data_bits = int_arg(args, "dataBits", 8);
        auto flow = text_arg(args, "flowControl", "none");
        auto parity = text_arg(args, "parity", "none");
        auto stop_bits = int_arg(args, "stopBits", 1);
        auto timeout = timeout_arg(args, 200);
        if (!baud) return fail(baud.error());
        if (!data_bits) return fail(data_bits.error());
        if (!flow) return fail(flow.error());
        if (!parity) return fail(parity.error());
        if (!stop_bits) return fail(stop_bits.error());
        if (!timeout) return fail(timeout.error());
        port->baud_rate = *baud;
        port->data_bits = *data_bits;
        port->flow_control = *flow;
        port->parity = *parity;
        port->stop_bits = *stop_bits;
        port->timeout_ms = *timeout;
        // Only a port the page was shown opens: any other path (a terminal, a file) could feed
        // the page whatever is typed or written there. Checked before a held connection on the
        // path is replaced, so a refused open leaves a live reader alone.
        {
            std::lock_guard lock(mutex_);
            if (!listed_.contains(*path)) return fail(cat("Serial port ", *path, " is not a listed port"));
        }
        // Opening a path still held replaces the earlier connection.
        if (auto old = find(*path)) {
            // The earlier connection closes without a disconnect event.
            close_port(old, false);
            std::lock_guard lock(mutex_);
            ports_.erase(*path);
        }
        // O_NONBLOCK keeps reads and writes from blocking the worker, with waiting left to poll();
        // O_NOCTTY keeps the device from becoming the controlling terminal.
        port->fd = ::open(path->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (port->fd < 0) return fail(cat("Failed to open serial port ", *path, ": ", os_error(errno)));
        if (auto applied = apply_settings(*port); !applied) {
            ::close(port->fd);
            return fail(applied.error());
        }
        // This eventfd is what stop_listener writes to wake the listener's poll.
        port->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (port->wake_fd < 0) {
            int err = errno;
            ::close(port->fd);
            return fail(cat("Failed to open serial port ", *path, ": ", os_error(err)));
        }
        // The port enters ports_ only after open, settings and eventfd have all succeeded.
        std::lock_guard lock(mutex_);
        ports_[*path] = port;
        return nullptr;
    }

    auto port = find(*path);
    // force_close does nothing on a path that is not open, where close fails instead.
    if (op == "force_close") {
        if (port) {
            close_port(port, true);
            std::lock_guard lock(mutex_);
            ports_.erase(*path);
        }
        return nullptr;
    }
    if (!port) return fail(cat("Serial port ", *path, " is not open"));

    if (op == "close") {
        close_port(port, true);
        std::lock_guard lock(mutex_);
        ports_.erase(*path);
        return nullptr;
    }
    // The read's own timeout defaults to the port's; whether it is cancelled is judged by the turn
    // fixed when it was asked for.
    if (op == "read" || op == "read_binary") {
        auto size = int_arg(args, "size", 1024);
        if (!size) return fail(size.error());
        auto timeout = timeout_arg(args, port->timeout_ms);
        if (!timeout) return fail(timeout.error());
        // A call without a turn cannot be cancelled and stops only on close, timeout or a full
        // buffer.
        auto bytes = read_some(*port, *size, *timeout, [&] { return read_turn && read_cancelled(*path, *read_turn); });
        if (!bytes) return fail(bytes.error());
        if (op == "read_binary") return byte_list(*bytes);
        // read returns text, with invalid UTF-8 sequences replaced by g_utf8_make_valid;
        // read_binary returns the raw bytes as numbers.
        gchar* valid = g_utf8_make_valid(bytes->data(), static_cast<gssize>(bytes->size()));
        std::string text(valid);
        g_free(valid);
        return text;
    }
    if (op == "bytes_to_read" || op == "bytes_to_write") {
        int count = 0;
        // FIONREAD counts bytes waiting to be read, TIOCOUTQ bytes not yet sent.
        if (::ioctl(port->fd, op == "bytes_to_read" ? FIONREAD : TIOCOUTQ, &count) != 0) {
            return fail(cat("Failed to query ", *path, ": ", os_error(errno)));
        }
        return static_cast<std::int64_t>(count);
    }
    // Marks every read asked so far on this path as cancelled, leaving reads asked later alone; it
    // fails like other operations when the port is not open.
    if (op == "cancel_read") {
        std::lock_guard lock(mutex_);
        ReadTurns& turns = reads_[*path];
        turns.cancelled_below = turns.asked;
        return nullptr;
    }
    if (op == "write" || op == "write_binary") {
        // write sends the text's bytes as they are, write_binary a list of byte numbers; both
        // return the number of bytes written.
        auto bytes = op == "write" ? text_arg(args, "value") : bytes_arg(args, "value");
        if (!bytes) return fail(bytes.error());
        // The io lock keeps a write from interleaving with another write, a setting change or a
        // close.
        std::lock_guard io(port->io);
        auto written = write_all(*port, *bytes);
        if (!written) return fail(written.error());
        return *written;
    }
    if (op == "start_listening") {
        auto size = int_arg(args, "size", 1024);
        if (!size) return fail(size.error());
        auto timeout = timeout_arg(args, port->timeout_ms);
        if (!timeout) return fail(timeout.error());
        // The size is checked only after it is read, so a missing size takes the 1024 default and
        // passes.
        if (*size <= 0) return fail("argument `size` must be positive");
        // A lost port must be opened again before it can be listened to.
        if (port->lost) return fail(cat("Serial port ", *path, " was lost"));
        std::lock_guard io(port->io);
        if (port->listener.joinable()) return nullptr;  // already listening
        port->stop_listening = false;
        eventfd_t stale = 0;
        ::eventfd_read(port->wake_fd, &stale);  // a wake-up left by an earlier stop
        // A read never returns more than a few kilobytes from a serial line; a buffer of the
        // size asked for could take all memory, or end the desk when it cannot be had.
        auto chunk = static_cast<std::size_t>(std::min<std::int64_t>(*size, kListenerChunkBytes));
        // Each poll waits for the smaller of the timeout and kListenerTurnMs: a size of 1,000,000
        // still gives a 64 KiB buffer.
        auto wait = std::min(*timeout, kListenerTurnMs);
        // The thread holds its own shared_ptr and copy of the emitter, so it keeps running after
        // the port leaves ports_ until close_port stops it.
        port->listener = std::thread([port, chunk, wait, emit = emit_] { listen_to(port, chunk, wait, emit); });
        return nullptr;
    }
    if (op == "stop_listening") {
        // stop_listening leaves the port open, emits no event, and lets listening start again
        // later.
        stop_listener(*port);
        return nullptr;
    }

    // Line settings.
    auto reconfigure = [&](auto change) -> Result<json::Value> {
        // Setting changes run under io, and a failed apply restores all five saved fields so the
        // Port keeps matching the line: set_baud_rate 14400 stores 14400, speed_for fails, and the
        // earlier rate comes back.
        std::lock_guard io(port->io);
        auto saved = std::make_tuple(port->baud_rate, port->data_bits, port->flow_control, port->parity,
                                     port->stop_bits);
        if (auto changed = change(); !changed) return fail(changed.error());
        if (auto applied = apply_settings(*port); !applied) {
            std::tie(port->baud_rate, port->data_bits, port->flow_control, port->parity, port->stop_bits) = saved;
            return fail(applied.error());
        }
        return nullptr;
    };
    // The argument is required; a missing or mistyped value fails before anything is applied.
    auto set_int = [&](std::string_view key, std::int64_t& field) {
        return reconfigure([&]() -> Result<void> {
            auto v = int_arg(args, key);
            if (!v) return fail(v.error());
            field = *v;
            return {};
        });
    };
    auto set_text = [&](std::string_view key, std::string& field) {
        return reconfigure([&]() -> Result<void> {
            auto v = text_arg(args, key);
            if (!v) return fail(v.error());
            field = *v;
            return {};
        });
    };
    if (op == "set_baud_rate") return set_int("baudRate", port->baud_rate);
    if (op == "set_data_bits") return set_int("dataBits", port->data_bits);
    if (op == "set_stop_bits") return set_int("stopBits", port->stop_bits);
    if (op == "set_flow_control") return set_text("flowControl", port->flow_control);
    if (op == "set_parity") return set_text("parity", port->parity);
    // The timeout has no fallback, so it is required; it is not a line setting and is never
    // applied to the device.
    if (op == "set_timeout") {
        auto v = timeout_arg(args);
        if (!v) return fail(v.error());
        port->timeout_ms = *v;
        return nullptr;
    }
    if (op == "set_break" || op == "clear_break") {
        // TIOCSBRK starts a break condition that lasts until clear_break sends TIOCCBRK.
        if (::ioctl(port->fd, op == "set_break" ? TIOCSBRK : TIOCCBRK) != 0) {
            return fail(cat("Failed to ", op == "set_break" ? "set break" : "clear break", " on ", *path, ": ", os_error(errno)));
        }
        return nullptr;
    }
    if (op == "clear_buffer") {
        auto which = text_arg(args, "buffer", "all");
        if (!which) return fail(which.error());
        // `buffer` is "input", "output" or "all", the default; any other text fails before
        // tcflush.
        int queue = *which == "input" ? TCIFLUSH : *which == "output" ? TCOFLUSH : *which == "all" ? TCIOFLUSH : -1;
        if (queue < 0) return fail(cat("Unknown buffer ", *which));
        if (::tcflush(port->fd, queue) != 0) return fail(cat("Failed to clear buffer: ", os_error(errno)));
        return nullptr;
    }
    if (op == "write_dtr" || op == "write_data_terminal_ready" || op == "write_rts" || op == "write_request_to_send") {
        auto level = bool_arg(args, "level");
        if (!level) return fail(level.error());
        // Both DTR names drive TIOCM_DTR, and both RTS names drive TIOCM_RTS.
        bool dtr = op == "write_dtr" || op == "write_data_terminal_ready";
        auto done = modem_line(*port, dtr ? TIOCM_DTR : TIOCM_RTS, *level, dtr ? "DTR" : "RTS");
        if (!done) return fail(done.error());
        return nullptr;
    }
    // Each entry maps two operation names for the same line to its modem bit and display name;
    // read_dtr gives the same name twice.
    struct LineRead {
        std::string_view a, b;
        int bit;
        std::string_view name;
    };
    static constexpr LineRead kLines[] = {
        {"read_cts", "read_clear_to_send", TIOCM_CTS, "CTS"}, {"read_dsr", "read_data_set_ready", TIOCM_DSR, "DSR"},
        {"read_ri", "read_ring_indicator", TIOCM_RNG, "RI"},  {"read_cd", "read_carrier_detect", TIOCM_CAR, "CD"},
        {"read_dtr", "read_dtr", TIOCM_DTR, "DTR"},
    };
    for (const LineRead& line : kLines) {
        if (op == line.a || op == line.b) {
            auto level = read_modem_line(*port, line.bit, line.name);
            if (!level) return fail(level.error());
            return *level;
        }
    }
    // Any name not matched above, including one the permission table lists, ends here as an
    // unknown operation.
    return fail(cat("Unknown serial operation ", op));
}

}  // namespace quillonda
