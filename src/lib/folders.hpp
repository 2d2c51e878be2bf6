#pragma once

#include <filesystem>

#include "result.hpp"

namespace quillonda {

// The desk's own folders: the XDG data directory (default ~/.local/share) joined with the
// application identifier, and the XDG state directory (default ~/.local/state) joined with the
// identifier and "logs". "unknown path" when neither the variable nor HOME gives one.
Result<std::filesystem::path> app_data_dir();
Result<std::filesystem::path> app_log_dir();

}  // namespace quillonda
