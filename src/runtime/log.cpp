#include "runtime/log.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <mutex>

#include "runtime/clock.hpp"
#include "text.hpp"

namespace quillonda {
namespace {

struct Logger {
    std::mutex mutex;
    int fd = -1;  // -1 until installed; never closed afterwards
};

Logger& logger() {
    static Logger instance;
    return instance;
}

const char* level_name(LogLevel level) {
    switch (level) {
        case LogLevel::error: return "ERROR";
        case LogLevel::warn: return "WARN";
        default: return "INFO";
    }
}

// The store's clock form: UTC, nanoseconds without trailing zeros, no fraction at a whole second.
std::string log_time() {
    auto text = format_rfc3339(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
    return text ? std::move(*text) : std::string("-");
}

// GLib's own records (window and web-view layers) go to the same file; debug is dropped.
GLogWriterOutput glib_writer(GLogLevelFlags flags, const GLogField* fields, gsize n_fields, gpointer) {
    LogLevel level;
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) {
        level = LogLevel::error;
    } else if (flags & G_LOG_LEVEL_WARNING) {
        level = LogLevel::warn;
    } else if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) {
        level = LogLevel::info;
    } else {
        return G_LOG_WRITER_HANDLED;
    }
    for (gsize i = 0; i < n_fields; ++i) {
        if (std::strcmp(fields[i].key, "MESSAGE") != 0 || fields[i].value == nullptr) continue;
        const auto* text = static_cast<const char*>(fields[i].value);
        log_record(level, fields[i].length < 0 ? std::string_view(text)
                                               : std::string_view(text, static_cast<std::size_t>(fields[i].length)));
        break;
    }
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

Result<void> init_logger(std::string path) {
    // The log is its owner's only: created so, and an older one tightened.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || ((info.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0)) {
        const int error = errno;
        if (fd >= 0) ::close(fd);
        return fail(cat("Failed to open log file ", path, ": ", std::strerror(error)));
    }
    auto& log = logger();
    {
        std::lock_guard lock(log.mutex);
        if (log.fd >= 0) {
            ::close(fd);
            return fail("Failed to initialize logger: attempted to set a logger after the logging system was "
                        "already initialized");
        }
        log.fd = fd;
    }
    g_log_set_writer_func(glib_writer, nullptr, nullptr);
    return {};
}

void log_record(LogLevel level, std::string_view message) {
    if (level > LogLevel::info) return;
    auto& log = logger();
    std::lock_guard lock(log.mutex);
    if (log.fd < 0) return;
    std::string line = log_time();
    line += " [";
    line += level_name(level);
    line += "] ";
    line += message;
    line += '\n';
    // One write per record, so a line is never split between threads; a failed write is ignored.
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t written = ::write(log.fd, rest.data(), rest.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace quillonda
