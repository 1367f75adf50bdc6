#pragma once
// The process-wide levelled logger (error, warning, info).

#include <spdlog/spdlog.h>

#include <string>

namespace plotara {

// The one logger of the process; usable before setup_logging is called.
spdlog::logger& log();

// Configures the logger from the optional [Logging] section of the settings
// file (level = error|warning|info|debug, file = <path>). A missing file or
// section leaves the defaults: info level, to standard error; so does a file
// that cannot be parsed (with a warning).
void setup_logging(const std::string& ini_path);

}  // namespace plotara
