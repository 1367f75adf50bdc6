#pragma once
// The process clock: every part of the application reads "now" here, so a
// test can set the time for all of them at once.

#include <cstdint>
#include <functional>

namespace plotara {

// Now in epoch seconds, with the fraction of the second.
double now_epoch();

// Now in whole epoch seconds (the fraction dropped, toward zero).
std::int64_t now_seconds();

// Replaces the clock of the whole process (any thread) by `clock`, which
// returns epoch seconds; an empty function restores the system clock.
void set_clock(std::function<double()> clock);

}  // namespace plotara
