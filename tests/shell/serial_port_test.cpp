/*
 * Runs SerialPlugin against a pseudo-terminal standing in for the card reader: the test writes and
 * reads the master end, while the plugin opens the slave path taken from a listing the fixture
 * supplies. PageEvents collects the events the plugin emits, under a mutex, and tests block on its
 * condition variable until enough data or disconnect events have come. Calls go either straight
 * through call, or through post onto the plugin's queue with one promise per answer. The cases
 * cover which paths may open, line settings, listening and split input, lost and replaced ports,
 * reads and cancels, timeout bounds and argument errors.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "json/value.hpp"
#include "shell/serial.hpp"
#include "text.hpp"

namespace quillonda {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// A card-reader station on the master side of a pseudo-terminal; the plugin opens the slave.
struct PtyStation {
    // Set to -1 once hung up, so hang_up and the destructor close the master at most once.
    int master = -1;
    std::string path;

    PtyStation() {
        int slave = -1;
        // openpty takes no length for the name it writes; a pseudo-terminal path fits well within
        // 256 bytes.
        char name[256];
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
        path = name;
        ::close(slave);
    }
    ~PtyStation() { hang_up(); }
    // Closing the master hangs up the line, which is how the lost-port test makes the plugin
    // report a disconnect.
    void hang_up() {
        if (master >= 0) ::close(master);
        master = -1;
    }
    // A short write fails the test; as an ASSERT inside a helper it returns only from send, so the
    // caller goes on.
    void send(const Bytes& bytes) const { ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
    // What the plugin wrote, until `count` bytes came or a second passed.
    Bytes receive(std::size_t count) const {
        Bytes out;
        auto deadline = std::chrono::steady_clock::now() + 1s;
        while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd p{master, POLLIN, 0};
            // The 50 ms poll re-checks the one-second deadline; a timeout or poll error just
            // loops, so fewer than count bytes come back once the deadline passes.
            if (::poll(&p, 1, 50) <= 0) continue;
            std::uint8_t buf[256];
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) out.insert(out.end(), buf, buf + n);
        }
        return out;
    }
};

// The page's side of the plugin's events.
struct PageEvents {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<std::string, json::Value>> events;

    SerialEmitter emitter() {
        // A payload that does not parse is stored as a default json::Value, so the event is still
        // counted; every stored event wakes the waiters in data and wait_for.
        return [this](std::string_view event, const std::string& payload) {
            auto value = json::parse_value(payload);
            std::lock_guard lock(mutex);
            events.emplace_back(std::string(event), value ? *value : json::Value());
            changed.notify_all();
        };
    }

    // Received bytes of every data event so far, once at least `count` have come.
    Bytes data(std::size_t count, std::size_t* chunks = nullptr) {
        // The bytes are rebuilt from every data event since the fixture began, so the result is
        // cumulative, not what came since the last call; after two seconds it returns what it has,
        // which may be short of count.
        std::unique_lock lock(mutex);
        Bytes out;
        changed.wait_for(lock, 2s, [&] {
            out.clear();
            std::size_t n = 0;
            for (const auto& [event, payload] : events) {
                if (event != kSerialDataEvent) continue;
                ++n;
                // Each data event carries its bytes as an array of integers under data.
                for (const json::Value& b : *payload.find("data")->as_array()) {
                    out.push_back(static_cast<std::uint8_t>(std::get<std::int64_t>(b.data)));
                }
            }
            // Counts data events rather than bytes, so a test can see whether input was split over
            // several events.
            if (chunks) *chunks = n;
            return out.size() >= count;
        });
        return out;
    }

    // The payloads of the event so far, once there are `count` of them.
    std::vector<json::Value> wait_for(std::string_view name, std::size_t count = 1) {
        // A count of 0 is met at once, so wait_for(name, 0) returns the events seen so far without
        // waiting.
        std::unique_lock lock(mutex);
        std::vector<json::Value> found;
        changed.wait_for(lock, 2s, [&] {
            found.clear();
            for (const auto& [event, payload] : events) {
                if (event == name) found.push_back(payload);
            }
            return found.size() >= count;
        });
        return found;
    }
};

json::Value args(json::Object object) { return json::Value(std::move(object)); }

// Bytes as JSON integers, the form write_binary takes and read_binary answers with in these tests.
json::Value byte_list(const Bytes& bytes) {
    json::Array out;
    for (auto b : bytes) out.emplace_back(static_cast<std::int64_t>(b));
    return out;
}

// The reader's settings as the page sends them: 38400 baud, 8 data bits, no parity, one stop bit,
// no flow control, a 200 ms timeout.
json::Value line_settings(const std::string& path) {
    return args({{"path", path}, {"baudRate", 38400}, {"dataBits", 8}, {"flowControl", "none"}, {"parity", "none"},
                 {"stopBits", 1}, {"timeout", 200}});
}

// Listed as a USB port but with no device behind it, so opening it fails with the system's
// no-such-file error.
constexpr const char* kUnplugged = "/nonexistent/ttyUSB9";

struct SerialPortTest : ::testing::Test {
    PtyStation station;
    PageEvents page;
    // Atomic because the test flips it while the listing may run on the plugin's thread.
    std::atomic<bool> reader_listed{true};
    // The machine's ports: the reader (while it is listed), a port that is no USB device, and a
    // reader unplugged since.
    SerialPlugin plugin{[this]() -> Result<std::vector<SerialPortInfo>> {
                            std::vector<SerialPortInfo> ports{{"/dev/ttyS0", "Unknown"},
                                                              {kUnplugged, "USB", "4292", "60000"}};
                            // While listed, the reader comes first, ahead of the port with no USB
                            // details and the unplugged one.
                            if (reader_listed) {
                                ports.insert(ports.begin(), SerialPortInfo{station.path, "USB", "4292", "60000",
                                                                           "Silicon Labs", "SPORTident", "1"});
                            }
                            return ports;
                        },
                        page.emitter()};

    // The operation is a parameter so a test can list through available_ports_direct as well.
    void list(const char* op = "available_ports") {
        auto ports = plugin.call(op, json::Object{});
        ASSERT_TRUE(ports) << ports.error();
    }
    // The card reader's connection sequence, as the page runs it: list, then open.
    void connect() {
        // open accepts only a path of the latest listing, so the listing must come first.
        list();
        auto opened = plugin.call("open", line_settings(station.path));
        ASSERT_TRUE(opened) << opened.error();
    }
    void listen(std::int64_t timeout = 200) {
        auto listening = plugin.call("start_listening", args({{"path", station.path}, {"size", 1024}, {"timeout", timeout}}));
        ASSERT_TRUE(listening) << listening.error();
    }
    // Queues an operation as the page's calls are queued.
    std::future<Result<json::Value>> post(std::string op, json::Value arguments) {
        // The callback holds the promise through a shared pointer, so the promise lives until the
        // answer is set, whenever the plugin runs it.
        auto answer = std::make_shared<std::promise<Result<json::Value>>>();
        auto future = answer->get_future();
        plugin.post(std::move(op), std::move(arguments), [answer](Result<json::Value> a) { answer->set_value(std::move(a)); });
        return future;
    }
};

TEST_F(SerialPortTest, TheReaderIsListedAndOpenedAt38400EightNoneOne) {
    auto ports = plugin.call("available_ports", json::Object{});
    ASSERT_TRUE(ports) << ports.error();
    // The listing is keyed by path, each entry holding its details.
    const json::Value* reader = ports->find(station.path);
    ASSERT_TRUE(reader);
    EXPECT_EQ(*reader->find("vid"), json::Value("4292"));
    EXPECT_EQ(*reader->find("pid"), json::Value("60000"));
    EXPECT_EQ(*ports->find("/dev/ttyS0")->find("vid"), json::Value("Unknown"));

    connect();
    termios line{};
    // The two ends of a pseudo-terminal share one set of line settings, so the master shows what
    // the plugin set on the slave.
    ASSERT_EQ(tcgetattr(station.master, &line), 0);
    EXPECT_EQ(cfgetospeed(&line), B38400);
    EXPECT_EQ(cfgetispeed(&line), B38400);
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_FALSE(line.c_cflag & PARENB);
    EXPECT_FALSE(line.c_cflag & CSTOPB);
    EXPECT_FALSE(line.c_cflag & CRTSCTS);
    EXPECT_FALSE(line.c_iflag & (IXON | IXOFF));
    EXPECT_EQ(*plugin.call("managed_ports", json::Object{}), json::Value(json::Array{json::Value(station.path)}));
}

// Only a path of the latest listing opens, written exactly as listed: the operator's own terminal,
// a file, or the reader's path written another way would feed the page whatever arrives there.
TEST_F(SerialPortTest, OnlyAPathOfTheLatestListingOpens) {
    PtyStation terminal;
    // For a station at /dev/pts/3 this gives pts/3, so /dev//pts/3 and /dev/pts/../pts/3 name the
    // same device in other spellings and must still be refused.
    const std::string pts = station.path.substr(std::string("/dev/").size());
    auto refused = [&](const std::string& path) {
        SCOPED_TRACE(path);
        auto opened = plugin.call("open", line_settings(path));
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), "Serial port " + path + " is not a listed port");
    };
    refused(station.path);  // before any listing
    list();
    for (const std::string& path : {terminal.path, std::string("/dev/null"), "/dev//" + pts, "/dev/pts/../" + pts}) {
        refused(path);
    }
    // None of the refused paths was opened.
    EXPECT_EQ(*plugin.call("managed_ports", json::Object{}), json::Value(json::Array{}));

    connect();
    listen();
    // A later listing without the reader: its path no longer opens, and the refusal leaves the
    // live connection as it was.
    reader_listed = false;
    // available_ports_direct also replaces the latest listing, which now lacks the reader.
    list("available_ports_direct");
    refused(station.path);
    station.send({0x02, 0xE7});
    EXPECT_EQ(page.data(2), (Bytes{0x02, 0xE7}));
    // The refusal sent no disconnect for the open reader.
    EXPECT_TRUE(page.wait_for(kSerialDisconnectedEvent, 0).empty());
    EXPECT_EQ(*plugin.call("managed_ports", json::Object{}), json::Value(json::Array{json::Value(station.path)}));

    reader_listed = true;
    connect();
}

TEST_F(SerialPortTest, ModemLineFailuresAreReportedAndTheWriteStillArrivesUnchanged) {
    connect();
    // A pseudo-terminal has no modem lines: each call fails, the port stays usable.
    for (const char* op : {"write_dtr", "write_rts", "write_data_terminal_ready", "write_request_to_send"}) {
        SCOPED_TRACE(op);
        auto raised = plugin.call(op, args({{"path", station.path}, {"level", true}}));
        ASSERT_FALSE(raised);
        EXPECT_TRUE(raised.error().starts_with("Failed to set DTR: ") || raised.error().starts_with("Failed to set RTS: "))
            << raised.error();
    }
    auto cleared = plugin.call("clear_buffer", args({{"path", station.path}, {"buffer", "all"}}));
    EXPECT_TRUE(cleared) << cleared.error();

    const Bytes set_master = {0xFF, 0x02, 0xF0, 0x01, 0x4D, 0x6D, 0x0A, 0x03};
    Bytes every_byte(256);
    // All 256 byte values, so any byte the line translated or dropped would show as a difference.
    for (int i = 0; i < 256; ++i) every_byte[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    for (const Bytes& frame : {set_master, every_byte}) {
        auto written = plugin.call("write_binary", args({{"path", station.path}, {"value", byte_list(frame)}}));
        ASSERT_TRUE(written) << written.error();
        // A successful write answers with the number of bytes written.
        EXPECT_EQ(*written, json::Value(static_cast<std::int64_t>(frame.size())));
        EXPECT_EQ(station.receive(frame.size()), frame);
    }
}

TEST_F(SerialPortTest, ListenedBytesReachThePageInOrderHoweverTheyAreSplit) {
    const Bytes card = {0xFF, 0xFF, 0x02, 0xE5, 0x06, 0x00, 0x01, 0x00, 0x02, 0x30, 0x39, 0x74, 0xDF, 0x03};
    struct Case {
        const char* name;
        // Each cut ends one chunk: cuts {4, 5} send bytes 0–3, then byte 4, then 5–13.
        std::vector<std::size_t> cuts;  // chunk boundaries
    };
    const Case cases[] = {
        {"one chunk", {}},
        {"after the lead bytes", {2}},
        {"inside the length", {4, 5}},
        {"before the end byte", {13}},
        {"byte by byte", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
    };
    connect();
    listen();
    Bytes expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t from = 0;
        std::vector<std::size_t> ends = c.cuts;
        // The last chunk always ends at the frame's end, so a case with no cuts sends it whole.
        ends.push_back(card.size());
        for (std::size_t end : ends) {
            station.send(Bytes(card.begin() + static_cast<std::ptrdiff_t>(from), card.begin() + static_cast<std::ptrdiff_t>(end)));
            from = end;
            // The pause lets each chunk reach the plugin's read by itself rather than merge with
            // the next.
            std::this_thread::sleep_for(20ms);
        }
        // page.data returns everything received so far, so the expected bytes grow by one frame
        // per case.
        expected.insert(expected.end(), card.begin(), card.end());
        EXPECT_EQ(page.data(expected.size()), expected);
    }
    std::size_t chunks = 0;
    page.data(expected.size(), &chunks);
    // Five whole frames in more than five data events shows at least one split reached the page as
    // it was sent.
    EXPECT_GT(chunks, std::size(cases));  // the splits did reach the page as separate events
}

TEST_F(SerialPortTest, ALostOrClosedPortIsReportedAndReopeningSucceeds) {
    connect();
    listen();
    station.send({0x02, 0xE7});
    page.data(2);
    // Hanging up the master makes the listened port fail, which the plugin reports once, with its
    // path.
    station.hang_up();
    auto lost = page.wait_for(kSerialDisconnectedEvent);
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(*lost[0].find("path"), json::Value(station.path));
    const std::string lost_path = station.path;
    // Listening again on the lost port would answer success and deliver nothing.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto again = plugin.call("start_listening", args({{"path", lost_path}, {"size", 1024}, {"timeout", 200}}));
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), "Serial port " + lost_path + " was lost");
        ASSERT_TRUE(plugin.call("stop_listening", args({{"path", lost_path}})));
    }

    auto write = plugin.call("write_binary", args({{"path", "/dev/null-port"}, {"value", byte_list({0xFF, 0x06})}}));
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error(), "Serial port /dev/null-port is not open");

    // A new station; opening the path the plugin still holds replaces the old connection.
    PtyStation next;
    // The fixture's station now points at the new terminal, so connect and listen use its path.
    station.path = next.path;
    connect();
    // The second open replaces the first connection on the same path.
    connect();
    listen();
    next.send({0x02, 0xE7, 0x00});
    // Cumulative data: the two bytes from before the hang-up plus the three just sent.
    EXPECT_EQ(page.data(5), (Bytes{0x02, 0xE7, 0x02, 0xE7, 0x00}));

    // Replacing a connection reports nothing; closing a listened port does.
    ASSERT_TRUE(plugin.call("close", args({{"path", next.path}})));
    // Two reports in all: the lost port earlier and this close; the replacement at the second open
    // added none.
    auto reports = page.wait_for(kSerialDisconnectedEvent, 2);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(*reports[0].find("path"), json::Value(lost_path));
    EXPECT_EQ(*reports[1].find("path"), json::Value(next.path));
}

TEST_F(SerialPortTest, AReadTakesWhatArrivesOrTimesOut) {
    connect();
    station.send({0x02, 0xE7, 0x03});
    // With size 3 the read returns as soon as the three bytes have come, well before its 1000 ms
    // timeout.
    auto read = plugin.call("read_binary", args({{"path", station.path}, {"size", 3}, {"timeout", 1000}}));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, byte_list({0x02, 0xE7, 0x03}));

    // No size and nothing waiting, so after 50 ms the read fails with a timeout error.
    auto silent = plugin.call("read_binary", args({{"path", station.path}, {"timeout", 50}}));
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error(), "Read from " + station.path + " timed out");
}

// Reads wait their turn on the plugin's thread; a cancel reaches the one that runs and the one
// that waits behind it, and a cancel with no read leaves the next read alone.
TEST_F(SerialPortTest, ACancelEndsTheReadsThatRunOrWaitAndNoLaterOne) {
    // Each posted call is awaited before the next, so the listing is in place when open runs.
    ASSERT_TRUE(post("available_ports", json::Object{}).get());
    ASSERT_TRUE(post("open", args({{"path", station.path}, {"baudRate", 38400}})).get());
    const auto long_read = args({{"path", station.path}, {"timeout", 10000}});
    auto running = post("read_binary", long_read);
    auto waiting = post("read_binary", long_read);
    // The cancel is queued after both reads, yet both answer with an empty array instead of
    // waiting out their 10 s.
    ASSERT_TRUE(post("cancel_read", args({{"path", station.path}})).get());
    for (auto* read : {&running, &waiting}) {
        auto answer = read->get();
        ASSERT_TRUE(answer) << answer.error();  // a read that timed out instead would fail
        EXPECT_EQ(*answer, json::Value(json::Array{}));
    }

    // A cancel with no read running or waiting.
    ASSERT_TRUE(post("cancel_read", args({{"path", station.path}})).get());
    // This read still runs its full 100 ms and times out, so the earlier cancel was not held for
    // it.
    auto after_idle_cancel = post("read_binary", args({{"path", station.path}, {"timeout", 100}})).get();
    ASSERT_FALSE(after_idle_cancel);
    EXPECT_EQ(after_idle_cancel.error(), "Read from " + station.path + " timed out");
    station.send({0x02, 0xE7});
    auto next = post("read_binary", args({{"path", station.path}, {"size", 2}, {"timeout", 1000}})).get();
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(*next, byte_list({0x02, 0xE7}));
}

// However long its timeout, a listener ends at once when stopped or closed (it waits at most
// 200 ms a turn, and a stop wakes it), so later serial calls never queue behind it for good.
TEST_F(SerialPortTest, AListenerWithTheLongestTimeoutStopsAtOnceAndCanListenAgain) {
    using Clock = std::chrono::steady_clock;
    connect();
    // Listens with the longest allowed timeout, then runs op on another thread so the 30 s wait
    // can report a call that does not return.
    auto stop_time = [&](const char* op) {
        listen(kLongestSerialWaitMs);
        auto started = Clock::now();
        auto stopped = std::async(std::launch::async, [&] { return plugin.call(op, args({{"path", station.path}})); });
        // Only a hang fails here; the time itself is reported.
        EXPECT_EQ(stopped.wait_for(30s), std::future_status::ready) << op << " did not return";
        auto answer = stopped.get();
        EXPECT_TRUE(answer) << answer.error();
        auto took = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        std::cout << "[ figure ] " << op << " of a listener with timeout " << kLongestSerialWaitMs << " ms returned in "
                  << took << " ms\n";
        // The duration is recorded as a test property named after the operation, e.g. close_ms.
        RecordProperty(cat(op, "_ms"), std::to_string(took));
    };
    stop_time("stop_listening");
    // Listening again after a stop delivers what arrives, also with a read size no memory holds.
    auto huge = plugin.call("start_listening", args({{"path", station.path}, {"size", std::int64_t{1} << 62},
                                                     {"timeout", kLongestSerialWaitMs}}));
    ASSERT_TRUE(huge) << huge.error();
    station.send({0x02, 0xE7});
    EXPECT_EQ(page.data(2), (Bytes{0x02, 0xE7}));
    ASSERT_TRUE(plugin.call("stop_listening", args({{"path", station.path}})));
    // Listens again and this time ends the listener by closing the port.
    stop_time("close");
}

TEST_F(SerialPortTest, BadCallsFailWithTheirReason) {
    list();
    struct Case {
        const char* op;
        json::Value args;
        const char* error;
    };
    const Case cases[] = {
        {"open", args({{"path", kUnplugged}, {"baudRate", 38400}}),
         "Failed to open serial port /nonexistent/ttyUSB9: No such file or directory"},
        {"open", args({{"baudRate", 38400}}), "missing required argument `path`"},
        {"open", args({{"path", "/dev/ttyX"}}), "missing required argument `baudRate`"},
        {"open", args({{"path", "/dev/ttyX"}, {"baudRate", 38400}, {"timeout", -1}}),
         "argument `timeout` must be positive"},
        {"open", args({{"path", "/dev/ttyX"}, {"baudRate", 38400}, {"timeout", kLongestSerialWaitMs + 1}}),
         "argument `timeout` is too large"},
        {"open", args({{"path", "/dev/ttyX"}, {"baudRate", 38400}, {"timeout", std::uint64_t{1} << 63}}),
         "argument `timeout` is too large"},
        {"close", args({{"path", "/dev/ttyX"}}), "Serial port /dev/ttyX is not open"},
        {"start_listening", args({{"path", "/dev/ttyX"}}), "Serial port /dev/ttyX is not open"},
        {"write_dtr", args({{"path", "/dev/ttyX"}, {"level", true}}), "Serial port /dev/ttyX is not open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        auto result = plugin.call(c.op, c.args);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
    }
    // Settings the line cannot take leave the port as it was.
    connect();
    auto bad_baud = plugin.call("set_baud_rate", args({{"path", station.path}, {"baudRate", 12345}}));
    ASSERT_FALSE(bad_baud);
    EXPECT_EQ(bad_baud.error(), "Unsupported baud rate 12345");
    termios line{};
    ASSERT_EQ(tcgetattr(station.master, &line), 0);
    // The refused rate left the line at 38400.
    EXPECT_EQ(cfgetospeed(&line), B38400);
    // A listener that never waits, or waits for ever, could not be stopped.
    struct Wait {
        const char* op;
        json::Value timeout;
        const char* error;
    };
    const Wait waits[] = {
        {"start_listening", json::Value(0), "argument `timeout` must be positive"},
        {"start_listening", json::Value(kLongestSerialWaitMs + 1), "argument `timeout` is too large"},
        {"read", json::Value(std::int64_t{1} << 40), "argument `timeout` is too large"},
        {"set_timeout", json::Value(kLongestSerialWaitMs + 1), "argument `timeout` is too large"},
    };
    for (const Wait& w : waits) {
        SCOPED_TRACE(w.op);
        auto result = plugin.call(w.op, args({{"path", station.path}, {"timeout", w.timeout}}));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), w.error);
    }
    // kLongestSerialWaitMs itself is accepted, so the upper bound is inclusive.
    EXPECT_TRUE(plugin.call("set_timeout", args({{"path", station.path}, {"timeout", kLongestSerialWaitMs}})));
}

// The automation build lists the window test's station after the machine's own ports, and the
// listed station opens like any listed port.
TEST(SerialPortListing, TheTestStationIsListedAsASportIdentReaderAfterTheMachinesPortsAndOpens) {
    PtyStation station;
    const SerialPortInfo machine{"/dev/ttyS0", "Unknown"};
    // The inner listing already holds the station's path with unknown details.
    const SerialPortInfo stale{station.path, "Unknown"};
    SerialPlugin plugin(with_station_port([&]() -> Result<std::vector<SerialPortInfo>> { return std::vector{machine, stale}; },
                                          station.path),
                        [](std::string_view, const std::string&) {});
    auto ports = plugin.call("available_ports", json::Object{});
    ASSERT_TRUE(ports) << ports.error();
    // The station appears once, with the reader's details in place of the stale entry's unknown
    // ones.
    EXPECT_EQ(json::to_json_text(*ports),
              cat(R"({")", station.path, R"(":{"manufacturer":"Silicon Labs","pid":"32778","product":"SPORTident main station",)",
                  R"("serial_number":"Unknown","type":"USB","vid":"4292"},)",
                  R"("/dev/ttyS0":{"manufacturer":"Unknown","pid":"Unknown","product":"Unknown",)",
                  R"("serial_number":"Unknown","type":"Unknown","vid":"Unknown"}})"));
    auto opened = plugin.call("open", line_settings(station.path));
    EXPECT_TRUE(opened) << opened.error();

    // A failing inner listing passes its error text through unchanged.
    auto broken = with_station_port([]() -> Result<std::vector<SerialPortInfo>> { return fail("no listing"); }, "/dev/pts/7")();
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "no listing");
}

// A fault inside an operation answers that call with its text; the plugin's thread goes on.
TEST(SerialPlugin, AnExceptionInAnOperationAnswersItsCallAndTheNextCallRuns) {
    struct Case {
        std::function<void()> fault;
        std::string answer;
    };
    const Case cases[] = {
        {[] { throw std::runtime_error("the listing broke"); }, "the listing broke"},
        {[] { throw 7; }, "the command ended with an unknown error"},
    };
    for (const Case& c : cases) {
        int listings = 0;
        SerialPlugin plugin(
            [&]() -> Result<std::vector<SerialPortInfo>> {
                // Only the first listing throws, so the second call gets an empty listing and
                // answers with an empty object.
                if (listings++ == 0) c.fault();
                return std::vector<SerialPortInfo>{};
            },
            [](std::string_view, const std::string&) {});
        std::promise<Result<json::Value>> first, second;
        plugin.post("available_ports", json::Object{}, [&](Result<json::Value> a) { first.set_value(std::move(a)); });
        plugin.post("available_ports", json::Object{}, [&](Result<json::Value> a) { second.set_value(std::move(a)); });
        auto faulty = first.get_future().get();
        ASSERT_FALSE(faulty);
        EXPECT_EQ(faulty.error(), c.answer);
        EXPECT_EQ(second.get_future().get(), Result<json::Value>(json::Object{}));
    }
}

}  // namespace
}  // namespace quillonda
