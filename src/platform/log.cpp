/*
 * Builds one process-wide logger on first use, then lets the settings file adjust it. log()
 * creates the logger lazily at info level writing to standard error, so messages logged before
 * setup_logging still go somewhere. setup_logging reads only the [Logging] section and changes
 * only what that section sets: the level, and an extra file sink added beside the standard error
 * one.
 */
#include "log.h"

#include <platform/ini.h>

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <algorithm>
#include <cctype>

namespace plotara {

spdlog::logger& log() {
    static const std::shared_ptr<spdlog::logger> logger = [] {
        auto l = std::make_shared<spdlog::logger>("plotara", std::make_shared<spdlog::sinks::stderr_color_sink_mt>());
        l->set_level(spdlog::level::info);
        l->set_pattern("%Y-%m-%d %H:%M:%S.%e [%l] %v");
        // Warnings and errors are flushed at once, so they reach the sinks even if the process
        // ends soon after.
        l->flush_on(spdlog::level::warn);
        return l;
    }();
    return *logger;
}

void setup_logging(const std::string& ini_path) {
    IniDocument ini;
    auto& logger = log();
    try {
        if (!ini.load(ini_path)) return;
    } catch (const IniError& e) {
        logger.warn("log settings not read from {}: {}", ini_path, e.what());
        return;
    }
    if (auto level = ini.value("Logging", "level")) {
        std::string l = *level;
        // Letter case is ignored, and "warning" becomes spdlog's own name "warn".
        std::transform(l.begin(), l.end(), l.begin(), [](unsigned char c) { return std::tolower(c); });
        if (l == "warning") l = "warn";
        const auto parsed = spdlog::level::from_str(l);
        // from_str gives off for any unknown name, so an unknown level keeps the current one; only
        // the literal "off" switches logging off.
        if (parsed != spdlog::level::off || l == "off") logger.set_level(parsed);
    }
    if (auto file = ini.value("Logging", "file"); file && !file->empty()) {
        try {
            // The file sink is added next to standard error, not in its place.
            logger.sinks().push_back(std::make_shared<spdlog::sinks::basic_file_sink_mt>(*file));
        } catch (const spdlog::spdlog_ex& e) {
            logger.warn("log file {} cannot be opened: {}", *file, e.what());
        }
    }
}

}  // namespace plotara
