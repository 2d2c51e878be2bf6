/*
 * Tests three process-wide runtime pieces: a first-come-first-served lock, a value lock that stays
 * broken once a holder fails, and the file logger. The lock test queues waiters by ticket while
 * the lock is held, then checks that they pass in ticket order. The state-lock test breaks a
 * Locked<Fragile> in three ways, using a copy that throws on demand, and expects every later read
 * and write to report the same error. The logger test runs through the whole logger life in one
 * test, because the logger cannot be reset: a refused open, one successful init, a refused second
 * init, then many writer threads and GLib records, all checked line by line in the file.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/harness_driver.hpp"
#include "runtime/log.hpp"
#include "runtime/state.hpp"

namespace quillonda {
namespace {

using namespace std::chrono_literals;
using testing::read_file;
using testing::split_lines;

// The long padding makes each line long, so two writes that interleaved inside one line would
// break its form or its exact text, which the logger test checks.
std::string record_text(int thread, int record, const std::string& padding) {
    return "thread " + std::to_string(thread) + " record " + std::to_string(record) + " " + padding;
}

TEST(SyncLock, WaitersAreServedInTheOrderTheyAsked) {
    FifoLock lock;
    std::vector<int> served;
    std::mutex served_mutex;
    std::vector<std::thread> waiters;
    {
        // The lock is held for the whole block, so every waiter started inside it must queue; it
        // is released at the closing brace, after the check that none got through.
        auto held = lock.acquire();
        for (int i = 0; i < 8; ++i) {
            // Each waiter takes its place in the queue before the next one is started.
            const auto ticket = lock.take_ticket();
            // Each thread captures its own ticket by value, so only the order in which tickets
            // were taken here, on one thread, decides who is served first, not the order in which
            // the threads start.
            waiters.emplace_back([&, i, ticket] {
                auto guard = lock.wait_for(ticket);
                std::lock_guard g(served_mutex);
                served.push_back(i);
            });
        }
        // The pause gives the waiters time to reach wait_for, so a waiter that wrongly passed
        // would already show in served.
        std::this_thread::sleep_for(50ms);
        std::lock_guard g(served_mutex);
        EXPECT_TRUE(served.empty()) << "nobody may pass while the lock is held";
    }
    for (auto& t : waiters) t.join();
    EXPECT_EQ(served, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

// A value whose copy throws while armed, as an allocation failure inside the lock would.
struct Fragile {
    // The flag is static, so the lambdas that break the lock can switch the behaviour of every
    // copy without holding an instance; it is atomic because copies may run on any thread.
    static inline std::atomic<bool> armed = false;
    Fragile() = default;
    Fragile(const Fragile&) { throw_if_armed(); }
    Fragile& operator=(const Fragile&) {
        throw_if_armed();
        return *this;
    }
    static void throw_if_armed() {
        if (armed) throw std::runtime_error("out of memory");
    }
};

// A lock marked broken, or one whose holder failed while holding it (that operation fails with
// its own exception), tells every later access "State lock failed", and the process goes on.
TEST(StateLock, ABrokenLockFailsEveryLaterAccess) {
    struct Case {
        const char* name;
        std::function<void(Locked<Fragile>&)> breaks;
    };
    const std::vector<Case> cases = {
        {"marked broken", [](Locked<Fragile>& lock) { lock.mark_broken(); }},
        {"a read failed while held",
         [](Locked<Fragile>& lock) {
             // The flag is armed only for the one access that must throw, and disarmed before the
             // later accesses, so their failure can come only from the lock's broken state and not
             // from another throwing copy.
             Fragile::armed = true;
             EXPECT_THROW((void)lock.get(), std::runtime_error);
             Fragile::armed = false;
         }},
        {"a write failed while held",
         [](Locked<Fragile>& lock) {
             Fragile::armed = true;
             // Fragile declares a copy constructor and no move operations, so moving the temporary
             // inside set still goes through the throwing copy.
             EXPECT_THROW((void)lock.set(Fragile{}), std::runtime_error);
             Fragile::armed = false;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Locked<Fragile> lock;
        // The first write succeeds, so the lock starts healthy and the later failures come from
        // the break alone.
        ASSERT_TRUE(lock.set(Fragile{}));
        c.breaks(lock);
        auto read = lock.get();
        auto write = lock.set(Fragile{});
        ASSERT_FALSE(read);
        ASSERT_FALSE(write);
        EXPECT_EQ(read.error(), "State lock failed");
        EXPECT_EQ(write.error(), "State lock failed");
    }
}

// The logger is process-wide, so one test walks through its whole life.
TEST(Logger, WritesWholeLinesFromManyThreadsAndGlibRecords) {
    testing::XdgHome home;
    const auto missing = home.root / "no-such-folder" / "backend.log";
    // The parent folder does not exist, so the open fails, and the error ends with the system's
    // text for that failure.
    auto refused = init_logger(missing.string());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Failed to open log file " + missing.string() + ": No such file or directory");

    // No logger exists yet, so this record must be lost; had it been written, it would show up in
    // the tail below, which does not list it.
    log_info("dropped: no logger yet");
    const auto path = home.root / "backend.log";
    ASSERT_TRUE(init_logger(path.string()));
    // A second init fails even with a different path, and its error carries a fixed prefix
    // followed by the cause.
    auto again = init_logger((home.root / "other.log").string());
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().starts_with("Failed to initialize logger: ")) << again.error();

    constexpr int kThreads = 16;
    constexpr int kRecords = 200;
    const std::string padding(300, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRecords; ++i) {
                // Even-numbered records go at INFO and odd ones at WARN, and the check below works
                // the level out again from the record number.
                if (i % 2 == 0) {
                    log_info(record_text(t, i, padding));
                } else {
                    log_warn(record_text(t, i, padding));
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    // Debug is below the written levels: neither this record nor g_debug may appear, and the line
    // pattern admits only ERROR, WARN and INFO.
    log_record(LogLevel::debug, "never written");
    log_error("last own record");
    // GLib records reach the same file: a warning maps to WARN, a message to INFO and a critical
    // to ERROR, as the tail expects.
    g_warning("window layer warning %d", 7);
    g_message("window layer message");
    g_debug("window layer debug");
    g_critical("window layer critical");

    const std::string text = read_file(path);
    ASSERT_FALSE(text.empty());
    // A final newline shows the last line was written whole, and the absence of any carriage
    // return means each line ends with a bare newline.
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\r'), std::string::npos);
    // The timestamp is UTC with an optional fraction of one to nine digits whose last digit is not
    // zero, so trailing zeros are trimmed, for example .5 rather than .500.
    const std::regex line_form(
        R"((\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{0,8}[1-9])?Z) \[(ERROR|WARN|INFO)\] (.*))");
    std::set<std::string> seen;
    std::vector<std::string> tail;
    for (const auto& line : split_lines(text)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, line_form)) << "malformed line: " << line;
        const std::string level = m[3];
        const std::string message = m[4];
        if (message.starts_with("thread ")) {
            int t = -1;
            int i = -1;
            ASSERT_EQ(std::sscanf(message.c_str(), "thread %d record %d", &t, &i), 2) << line;
            EXPECT_EQ(message, record_text(t, i, padding));
            EXPECT_EQ(level, i % 2 == 0 ? "INFO" : "WARN");
            // A message seen twice means a line was written twice; together with the count below,
            // this proves each of the 3200 records (16 threads times 200) appears exactly once.
            EXPECT_TRUE(seen.insert(message).second) << "written twice: " << line;
        } else {
            tail.push_back("[" + level + "] " + message);
        }
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kRecords));
    // The records written after the threads finished come last, in the order they were issued,
    // with the two debug records absent.
    EXPECT_EQ(tail, (std::vector<std::string>{"[ERROR] last own record", "[WARN] window layer warning 7",
                                              "[INFO] window layer message", "[ERROR] window layer critical"}));
}

}  // namespace
}  // namespace quillonda
