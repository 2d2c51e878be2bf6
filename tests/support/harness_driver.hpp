#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "json/value.hpp"

namespace quillonda::testing {

using namespace std::chrono_literals;

// A fresh temporary folder with the four XDG homes inside it; removed on destruction.
struct XdgHome {
    XdgHome();
    ~XdgHome();
    XdgHome(const XdgHome&) = delete;
    XdgHome& operator=(const XdgHome&) = delete;

    std::filesystem::path root;
    std::filesystem::path data_home;    // XDG_DATA_HOME
    std::filesystem::path state_home;   // XDG_STATE_HOME
    std::filesystem::path cache_home;   // XDG_CACHE_HOME
    std::filesystem::path config_home;  // XDG_CONFIG_HOME

    // Where the desk keeps its files under these homes.
    std::filesystem::path data_dir() const { return data_home / "quillonda.desktop"; }
    std::filesystem::path database() const { return data_dir() / "quillonda.sqlite"; }
    std::filesystem::path log_dir() const { return state_home / "quillonda.desktop" / "logs"; }
    std::filesystem::path log_file() const { return log_dir() / "backend.log"; }
};

// One line the harness wrote: the text and its parsed value.
struct HarnessLine {
    std::string text;
    json::Value value;

    bool is_event() const { return value.find("event") != nullptr; }
    // The answer's id, or nullptr for an event.
    const json::Value* id() const { return is_event() ? nullptr : value.find("id"); }
    const json::Value* ok() const { return value.find("ok"); }
    const json::Value* error() const { return value.find("error"); }
    // The answer's error text, or empty when it succeeded.
    std::string error_text() const;
};

// Runs build/quillonda-harness as a child process with the XDG variables (and HOME) pointed into
// an XdgHome. Standard error goes to `stderr_path()`. Every line of standard output is kept in
// the order it came; `lines()` gives all of them, the waiting calls look for one.
class HarnessProcess {
public:
    // Extra environment: a value replaces the variable, an empty optional removes it.
    using Environment = std::map<std::string, std::optional<std::string>>;

    explicit HarnessProcess(const XdgHome& home, const Environment& extra = {});
    ~HarnessProcess();
    HarnessProcess(const HarnessProcess&) = delete;
    HarnessProcess& operator=(const HarnessProcess&) = delete;

    // Sends one raw line (a line feed is added).
    void send_line(std::string_view line);
    // Sends {"id": id, "cmd": cmd, "args": args} with the next numeric id and returns that id.
    std::int64_t send(std::string_view cmd, const json::Value& args = json::Object{});

    // Sends a request and waits for its answer; fails the test on time-out.
    HarnessLine call(std::string_view cmd, const json::Value& args = json::Object{},
                     std::chrono::milliseconds timeout = 20s);

    // Waits for the answer with this id.
    std::optional<HarnessLine> wait_answer(const json::Value& id, std::chrono::milliseconds timeout = 20s);
    // Waits until at least `count` lines matching `pred` have arrived; returns all that match.
    template <class Pred>
    std::vector<HarnessLine> wait_for(std::size_t count, Pred pred, std::chrono::milliseconds timeout = 20s) {
        std::unique_lock lock(mutex_);
        std::vector<HarnessLine> found;
        changed_.wait_for(lock, timeout, [&] {
            found.clear();
            for (const auto& line : lines_) {
                if (pred(line)) found.push_back(line);
            }
            return found.size() >= count;
        });
        return found;
    }
    // Every "desktop://sync-status" payload so far, in order.
    std::vector<json::Value> status_events() const;
    std::vector<HarnessLine> lines() const;

    // Closes standard input and waits for the exit; the exit status, or empty on time-out.
    std::optional<int> finish(std::chrono::milliseconds timeout = 30s);
    // Ends the process at once with SIGKILL and reaps it.
    void kill_hard();

    // The most memory the process held at once (its peak resident set, in KiB), once it has
    // been reaped by `finish` or `kill_hard`.
    std::optional<long> peak_memory_kib() const { return peak_memory_kib_; }

    pid_t pid() const { return pid_; }
    std::filesystem::path stderr_path() const { return stderr_path_; }
    std::string stderr_text() const;

private:
    void read_loop();
    std::optional<int> reap(std::chrono::milliseconds timeout);

    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    std::filesystem::path stderr_path_;
    std::int64_t next_id_ = 1;
    std::optional<int> exit_status_;
    std::optional<long> peak_memory_kib_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<HarnessLine> lines_;
    bool closed_ = false;
    std::thread reader_;
};

// The whole text of a file, or empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// The lines of a text, without their line feeds.
std::vector<std::string> split_lines(std::string_view text);

}  // namespace quillonda::testing
