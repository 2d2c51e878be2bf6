#include "lib/folders.hpp"

#include <cstdlib>

namespace quillonda {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAppIdentifier = "quillonda.desktop";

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

}  // namespace quillonda
