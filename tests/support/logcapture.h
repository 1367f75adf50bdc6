#pragma once
// Captures what the process logger writes while the object lives, as
// "level|message" lines (levels: error, warning, info, debug).

#include <platform/log.h>

#include <spdlog/sinks/ringbuffer_sink.h>

#include <memory>
#include <string>
#include <vector>

namespace plotara::test {

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<std::string> lines() const;
    void clear();

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
    spdlog::level::level_enum old_level_;
};

}  // namespace plotara::test
