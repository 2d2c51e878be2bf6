/*
 * Drives the quillonda-harness program as a child process for tests. XdgHome makes a throwaway
 * home tree, and HarnessProcess starts the program with that home in its environment, pipes on
 * stdin and stdout, and stderr sent to a file. A reader thread splits stdout into lines, parses
 * each as JSON and appends it under a mutex, waking waiters; send writes one request line with a
 * rising id, and call waits for the non-event line carrying that id. finish closes stdin, reaps
 * the child, then waits for the reader to reach end of output; the destructor also closes stdin
 * and kills a child still running after ten seconds.
 */
#include "support/harness_driver.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace quillonda::testing {
namespace fs = std::filesystem;

XdgHome::XdgHome() {
    // mkdtemp replaces the XXXXXX in place, so pattern becomes the created directory.
    std::string pattern = (fs::temp_directory_path() / "quillonda-xdg-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = pattern;
    data_home = root / "data";
    state_home = root / "state";
    cache_home = root / "cache";
    config_home = root / "config";
    // Only the cache and config directories are created; data and state are only named.
    for (const auto& dir : {cache_home, config_home}) fs::create_directories(dir);
}

XdgHome::~XdgHome() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    fs::remove_all(root, ec);
}

std::string HarnessLine::error_text() const {
    const json::Value* e = error();
    // Empty when the line has no error or its error is not a string.
    return e != nullptr && e->is_string() ? *e->as_string() : std::string();
}

HarnessProcess::HarnessProcess(const XdgHome& home, const Environment& extra) {
    // The pid and the object's address keep two processes sharing one home from writing the same
    // stderr file.
    stderr_path_ = home.root / ("harness-stderr-" + std::to_string(::getpid()) + "-" +
                                std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".txt");

    // An extra entry with no value removes that variable, since only set values become entries
    // below.
    std::map<std::string, std::optional<std::string>> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        env[std::string(entry.substr(0, eq))] = std::string(entry.substr(eq + 1));
    }
    // Set after copying the environment, so the child's home always points into the temporary
    // tree, while extra can still override it.
    env["HOME"] = home.root.string();
    env["XDG_DATA_HOME"] = home.data_home.string();
    env["XDG_STATE_HOME"] = home.state_home.string();
    env["XDG_CACHE_HOME"] = home.cache_home.string();
    env["XDG_CONFIG_HOME"] = home.config_home.string();
    for (const auto& [key, value] : extra) env[key] = value;
    std::vector<std::string> entries;
    for (const auto& [key, value] : env) {
        if (value) entries.push_back(key + "=" + *value);
    }
    std::vector<char*> envp;
    // envp points into entries, which stay alive until posix_spawn has returned.
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);

    int in_pipe[2];
    int out_pipe[2];
    // Close-on-exec keeps the original descriptors out of the child, which gets only the
    // duplicated copies.
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const int err_fd = ::open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    // If the stderr file could not be opened, the child keeps the parent's stderr.
    if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    std::string program = QUILLONDA_BUILD_DIR "/quillonda-harness";
    char* argv[] = {program.data(), nullptr};
    // posix_spawn returns its error number instead of setting errno, hence strerror(spawned)
    // below.
    const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    if (err_fd >= 0) ::close(err_fd);
    if (spawned != 0) {
        ::close(in_pipe[1]);
        ::close(out_pipe[0]);
        throw std::runtime_error(std::string("cannot start the harness: ") + std::strerror(spawned));
    }
    stdin_fd_ = in_pipe[1];
    stdout_fd_ = out_pipe[0];
    reader_ = std::thread([this] { read_loop(); });
}

HarnessProcess::~HarnessProcess() {
    // A child still running is first given end of input and ten seconds to exit, then killed.
    if (pid_ > 0 && !exit_status_) {
        if (stdin_fd_ >= 0) {
            ::close(stdin_fd_);
            stdin_fd_ = -1;
        }
        if (!reap(10s)) kill_hard();
    }
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    // Joined only after the child is gone, because the reader ends only when stdout reaches end of
    // file.
    if (reader_.joinable()) reader_.join();
    if (stdout_fd_ >= 0) ::close(stdout_fd_);
}

void HarnessProcess::read_loop() {
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(stdout_fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // A read of 0 is end of file; any error other than an interrupt also ends the loop.
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t start = 0;
        // Takes every complete line in the buffer: from "a\nb", "a" is stored and "b" waits for
        // more input.
        for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
            HarnessLine line;
            line.text = pending.substr(start, nl - start);
            auto parsed = json::parse_value(line.text);
            // A line that is not JSON is still stored, with a null value.
            if (parsed) line.value = std::move(*parsed);
            std::lock_guard lock(mutex_);
            lines_.push_back(std::move(line));
        }
        pending.erase(0, start);
        changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    // A line cut off by the exit is kept as it came (its value stays null), so a test sees it.
    if (!pending.empty()) lines_.push_back(HarnessLine{.text = std::move(pending), .value = {}});
    closed_ = true;
    changed_.notify_all();
}

void HarnessProcess::send_line(std::string_view line) {
    std::string text(line);
    text += '\n';
    std::string_view rest = text;
    // Loops over partial writes; it stops silently on an error or once stdin has been closed.
    while (!rest.empty() && stdin_fd_ >= 0) {
        const ssize_t n = ::write(stdin_fd_, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::int64_t HarnessProcess::send(std::string_view cmd, const json::Value& args) {
    // Each request gets the next id, so answers can be matched to it.
    const std::int64_t id = next_id_++;
    json::Object request{{"id", json::Value(id)}, {"cmd", json::Value(std::string(cmd))}, {"args", args}};
    send_line(json::to_json_text(json::Value(std::move(request))));
    return id;
}

HarnessLine HarnessProcess::call(std::string_view cmd, const json::Value& args, std::chrono::milliseconds timeout) {
    const std::int64_t id = send(cmd, args);
    auto answer = wait_answer(json::Value(id), timeout);
    if (!answer) {
        // A missing answer is a non-fatal failure with the child's stderr attached; the caller
        // gets an empty line.
        ADD_FAILURE() << "no answer to " << cmd << " within " << timeout.count() << " ms; stderr: " << stderr_text();
        return HarnessLine{};
    }
    return *answer;
}

std::optional<HarnessLine> HarnessProcess::wait_answer(const json::Value& id, std::chrono::milliseconds timeout) {
    auto found = wait_for(
        1, [&](const HarnessLine& line) { return !line.is_event() && line.id() != nullptr && *line.id() == id; },
        timeout);
    if (found.empty()) return std::nullopt;
    return found.front();
}

std::vector<json::Value> HarnessProcess::status_events() const {
    std::lock_guard lock(mutex_);
    std::vector<json::Value> events;
    for (const auto& line : lines_) {
        const json::Value* name = line.value.find("event");
        if (name != nullptr && name->is_string() && *name->as_string() == "desktop://sync-status") {
            const json::Value* payload = line.value.find("payload");
            // A sync-status event with no payload is kept as a null value.
            events.push_back(payload != nullptr ? *payload : json::Value());
        }
    }
    return events;
}

std::vector<HarnessLine> HarnessProcess::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::optional<int> HarnessProcess::reap(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        struct rusage usage {};
        const pid_t done = ::wait4(pid_, &status, WNOHANG, &usage);
        if (done == pid_) {
            // An exit code, or 128 plus the signal number for a killed child: SIGKILL gives 137.
            exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            // On Linux ru_maxrss is in kibibytes.
            peak_memory_kib_ = usage.ru_maxrss;
            return exit_status_;
        }
        // wait4 returns 0 while the child runs; a negative result or a passed deadline gives up
        // without a status.
        if (done < 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
}

std::optional<int> HarnessProcess::finish(std::chrono::milliseconds timeout) {
    // A child already reaped returns its stored status.
    if (exit_status_) return exit_status_;
    if (stdin_fd_ >= 0) {
        ::close(stdin_fd_);
        stdin_fd_ = -1;
    }
    auto status = reap(timeout);
    if (status) {
        // Every line the process wrote has been read once its output closes.
        std::unique_lock lock(mutex_);
        // Waits up to five seconds for the reader to reach end of output.
        changed_.wait_for(lock, 5s, [&] { return closed_; });
    }
    return status;
}

void HarnessProcess::kill_hard() {
    // Does nothing for a child never started or already reaped.
    if (pid_ <= 0 || exit_status_) return;
    ::kill(pid_, SIGKILL);
    reap(10s);
}

std::string HarnessProcess::stderr_text() const { return read_file(stderr_path_); }

std::string read_file(const fs::path& path) {
    // A file that cannot be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // A trailing newline adds no empty last line; "a\n\nb" gives "a", "", "b", and empty text
    // gives no lines.
    while (start < text.size()) {
        auto nl = text.find('\n', start);
        if (nl == std::string_view::npos) nl = text.size();
        lines.emplace_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

}  // namespace quillonda::testing
