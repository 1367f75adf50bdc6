/*
 * Captures the process logger's output as "level|message" lines in a ring-buffer sink holding up
 * to 4096 lines. The constructor raises the logger to debug, and the destructor removes the sink
 * and restores the previous level. clear swaps a fresh sink into the same place in the logger's
 * sink list.
 */
#include "logcapture.h"

#include <algorithm>

namespace plotara::test {

LogCapture::LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096)) {
    sink_->set_pattern("%l|%v");
    old_level_ = log().level();
    log().set_level(spdlog::level::debug);
    log().sinks().push_back(sink_);
}

LogCapture::~LogCapture() {
    auto& sinks = log().sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    log().set_level(old_level_);
}

std::vector<std::string> LogCapture::lines() const {
    // Each formatted line keeps its trailing line break, which is stripped here so tests can
    // compare whole strings.
    std::vector<std::string> out = sink_->last_formatted();
    for (auto& l : out)
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    // spdlog names the warning level "warning".
    return out;
}

void LogCapture::clear() {
    // ringbuffer sinks cannot be emptied: swap in a fresh one.
    auto& sinks = log().sinks();
    auto fresh = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096);
    fresh->set_pattern("%l|%v");
    std::replace(sinks.begin(), sinks.end(), std::static_pointer_cast<spdlog::sinks::sink>(sink_),
                 std::static_pointer_cast<spdlog::sinks::sink>(fresh));
    sink_ = fresh;
}

}  // namespace plotara::test
