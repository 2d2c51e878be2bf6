#pragma once

#include <string>
#include <string_view>

#include "result.hpp"

namespace quillonda {

enum class LogLevel { error, warn, info, debug, trace };

// Installs the one process-wide logger over the file (appending, unbuffered, Info and above).
Result<void> init_logger(std::string path);

// Writes one record; records below Info, or before the logger is installed, are dropped.
// Logging never fails an operation.
void log_record(LogLevel level, std::string_view message);

inline void log_info(std::string_view message) { log_record(LogLevel::info, message); }
inline void log_warn(std::string_view message) { log_record(LogLevel::warn, message); }
inline void log_error(std::string_view message) { log_record(LogLevel::error, message); }

}  // namespace quillonda
