#pragma once

#include <filesystem>

#include "result.hpp"

namespace quillonda {

// The desk's own folders: the XDG data directory (default ~/.local/share) joined with the
// application identifier, and the XDG state directory (default ~/.local/state) joined with the
// identifier and "logs". "unknown path" when neither the variable nor HOME gives one.
Result<std::filesystem::path> app_data_dir();
Result<std::filesystem::path> app_log_dir();

// The desk's files hold the portal's key and every registration, so they are its owner's only.

// Creates the folder with every missing parent, each for its owner only (0700), and makes the
// folder itself 0700 when it exists with other modes. Fails with the system's text.
Result<void> create_private_dir(const std::filesystem::path& dir);

// Makes a file 0600 when it exists with other modes; with `create`, a missing one is created
// empty and 0600 first. Anything but a plain file is left to whoever opens it.
Result<void> make_private_file(const std::filesystem::path& file, bool create);

}  // namespace quillonda
