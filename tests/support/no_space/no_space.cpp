// A full disk for a desk under test, loaded into its process with LD_PRELOAD.
//
// While the file named by QUILLONDA_TEST_NO_SPACE_FLAG exists, the disk that holds the folders
// listed in QUILLONDA_TEST_NO_SPACE_DIRS (separated by ':') is full: a write or a truncation that
// would make a file there larger fails with ENOSPC, as the system's own calls do, unless it only
// takes back space that a truncation freed since the disk filled up, or the room that
// QUILLONDA_TEST_NO_SPACE_ROOM leaves (bytes, none when unset) when it filled up. Writes within a file's
// present size, reads, and every other file are left alone. Without root this needs no mount, and
// unlike a file-size limit it refuses exactly what a full disk refuses.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

namespace {

template <class F>
F next_of(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

struct Disk {
    std::mutex mutex;
    bool full = false;
    off_t freed = 0;  // the room left: freed by truncations since the disk filled up, and as given
};

Disk& disk() {
    static Disk instance;
    return instance;
}

bool on_the_disk(int fd) {
    const char* dirs = std::getenv("QUILLONDA_TEST_NO_SPACE_DIRS");
    if (dirs == nullptr) return false;
    char link[64];
    char path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = ::readlink(link, path, sizeof path);
    if (length <= 0) return false;
    const std::string_view file(path, static_cast<std::size_t>(length));
    for (std::string_view rest = dirs; !rest.empty();) {
        const auto colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        if (!dir.empty() && file.starts_with(dir) && file.size() > dir.size() && file[dir.size()] == '/') return true;
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return false;
}

// Whether the file of `fd` may take the size `end` (a truncation may also free space).
bool may_resize(int fd, off_t end, bool truncating) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !on_the_disk(fd)) return true;
    const char* flag = std::getenv("QUILLONDA_TEST_NO_SPACE_FLAG");
    Disk& d = disk();
    std::lock_guard lock(d.mutex);
    const bool full = flag != nullptr && ::access(flag, F_OK) == 0;
    if (full && !d.full) {
        const char* room = std::getenv("QUILLONDA_TEST_NO_SPACE_ROOM");
        d.freed = room != nullptr ? std::strtoll(room, nullptr, 10) : 0;
    }
    d.full = full;
    if (!full) return true;
    if (end <= info.st_size) {
        if (truncating) d.freed += info.st_size - end;
        return true;
    }
    if (end - info.st_size > d.freed) return false;
    d.freed -= end - info.st_size;
    return true;
}

// The end a write at the file's position would reach.
off_t write_end(int fd, std::size_t count) {
    const int flags = ::fcntl(fd, F_GETFL);
    struct stat info {};
    if (flags >= 0 && (flags & O_APPEND) != 0 && ::fstat(fd, &info) == 0)
        return info.st_size + static_cast<off_t>(count);
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    return at < 0 ? 0 : at + static_cast<off_t>(count);
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* data, std::size_t count) {
    static const auto next = next_of<ssize_t (*)(int, const void*, std::size_t)>("write");
    if (count > 0 && !may_resize(fd, write_end(fd, count), false)) {
        errno = ENOSPC;
        return -1;
    }
    return next(fd, data, count);
}

ssize_t pwrite64(int fd, const void* data, std::size_t count, off_t offset) {
    static const auto next = next_of<ssize_t (*)(int, const void*, std::size_t, off_t)>("pwrite64");
    if (count > 0 && !may_resize(fd, offset + static_cast<off_t>(count), false)) {
        errno = ENOSPC;
        return -1;
    }
    return next(fd, data, count, offset);
}

ssize_t pwrite(int fd, const void* data, std::size_t count, off_t offset) { return pwrite64(fd, data, count, offset); }

int ftruncate64(int fd, off_t length) {
    static const auto next = next_of<int (*)(int, off_t)>("ftruncate64");
    if (!may_resize(fd, length, true)) {
        errno = ENOSPC;
        return -1;
    }
    return next(fd, length);
}

int ftruncate(int fd, off_t length) { return ftruncate64(fd, length); }

}  // extern "C"
