#pragma once
// The run's monotonic clock, and sleeping on the loop for a while.

#include "util/async.hpp"

#include <chrono>

namespace mirvel::corvane {

using LoopClock = std::chrono::steady_clock;
// Fractional seconds, as given on the command line (may be infinite).
using Seconds = std::chrono::duration<double>;

inline LoopClock::time_point loop_now() { return LoopClock::now(); }

// A clock duration for a span in fractional seconds: none for zero, negative
// or NaN spans.
inline LoopClock::duration clock_duration(Seconds span) {
    using namespace std::chrono;
    double seconds = span.count();
    if (!(seconds > 0.0)) return LoopClock::duration::zero();
    // Longer than any run; keeps the conversion far from overflow.
    if (seconds > 1e9) seconds = 1e9;
    return duration_cast<LoopClock::duration>(Seconds(seconds));
}

inline boost::asio::awaitable<void> sleep_on_loop(Seconds span) {
    co_await util::sleep_for(clock_duration(span));
}

}  // namespace mirvel::corvane
