/*
 * Finds the desk's data and log folders from the XDG variables or HOME, and makes folders and
 * files readable by their owner only. Both create_private_dir and make_private_file stat the path
 * first and pass the result to set_mode, which calls chmod only when the permission bits differ.
 */
#include "lib/folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "text.hpp"

namespace quillonda {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAppIdentifier = "quillonda.desktop";
constexpr mode_t kPrivateDir = 0700;
constexpr mode_t kPrivateFile = 0600;

std::string system_text(int error) { return std::strerror(error); }

Result<void> set_mode(const fs::path& path, const struct stat& info, mode_t mode) {
    // Masking with 07777 drops the file-type bits and keeps setuid, setgid and sticky, so a folder
    // already at 0700 with none of those set returns here unchanged.
    if ((info.st_mode & 07777) == mode) return {};
    if (::chmod(path.c_str(), mode) != 0) return fail(cat("Cannot make ", path.string(), " private: ", system_text(errno)));
    return {};
}

// An XDG base directory: the variable when it holds an absolute path, else HOME joined with the
// default; relative values are ignored as the XDG rules ask.
Result<fs::path> xdg_dir(const char* variable, const char* under_home) {
    if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') return fs::path(value);
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        return fs::path(home) / under_home;
    }
    return fail("unknown path");
}

}  // namespace

Result<fs::path> app_data_dir() {
    auto root = xdg_dir("XDG_DATA_HOME", ".local/share");
    QUILLONDA_TRY(root);
    return *root / kAppIdentifier;
}

Result<fs::path> app_log_dir() {
    auto root = xdg_dir("XDG_STATE_HOME", ".local/state");
    QUILLONDA_TRY(root);
    return *root / kAppIdentifier / "logs";
}

Result<void> create_private_dir(const fs::path& dir) {
    fs::path prefix;
    // Each component is made in turn; on an absolute path the first prefix is the root, whose
    // EEXIST is passed over like any existing parent's, and existing parents keep their modes.
    for (const auto& part : dir) {
        prefix /= part;
        if (::mkdir(prefix.c_str(), kPrivateDir) != 0 && errno != EEXIST) return fail(system_text(errno));
    }
    struct stat info {};
    // EEXIST is also what a plain file of that name gives, so this stat checks that the whole path
    // really is a folder.
    if (::stat(dir.c_str(), &info) != 0) return fail(system_text(errno));
    if (!S_ISDIR(info.st_mode)) return fail(system_text(ENOTDIR));
    return set_mode(dir, info, kPrivateDir);
}

Result<void> make_private_file(const fs::path& file, bool create) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        if (errno != ENOENT) return fail(system_text(errno));
        if (!create) return {};
        // Created with its final mode, so it is never readable by others, not even briefly.
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFile);
        // EEXIST here means the file appeared between the stat and the open; it is then checked
        // and tightened like one that already existed.
        if (fd < 0 && errno != EEXIST) return fail(cat("Cannot create ", file.string(), ": ", system_text(errno)));
        if (fd >= 0) ::close(fd);
        if (::stat(file.c_str(), &info) != 0) return fail(system_text(errno));
    }
    // stat follows symbolic links, so a link to a plain file has its target made 0600.
    if (!S_ISREG(info.st_mode)) return {};
    return set_mode(file, info, kPrivateFile);
}

}  // namespace quillonda
