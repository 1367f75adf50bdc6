/*
 * Keeps the process clock as a shared pointer in a function-local static slot guarded by a mutex.
 * now_epoch copies that pointer under the lock and calls it after the lock is released, and
 * set_clock swaps a new one in.
 */
#include "clock.h"

#include <chrono>
#include <memory>
#include <mutex>

namespace plotara {

namespace {

using ClockFn = std::function<double()>;

std::mutex& clock_mutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<const ClockFn>& clock_slot() {
    static std::shared_ptr<const ClockFn> slot;
    return slot;
}

}  // namespace

double now_epoch() {
    std::shared_ptr<const ClockFn> clock;
    {
        const std::lock_guard<std::mutex> lock(clock_mutex());
        clock = clock_slot();
    }
    // The copy keeps a replaced clock alive until this call returns; with no clock set, the system
    // clock is read.
    if (clock) return (*clock)();
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::int64_t now_seconds() { return static_cast<std::int64_t>(now_epoch()); }

void set_clock(std::function<double()> clock) {
    std::shared_ptr<const ClockFn> next = clock ? std::make_shared<const ClockFn>(std::move(clock)) : nullptr;
    const std::lock_guard<std::mutex> lock(clock_mutex());
    clock_slot().swap(next);
}

}  // namespace plotara
