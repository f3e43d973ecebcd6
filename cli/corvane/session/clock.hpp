#pragma once
// The run's monotonic clock in seconds, and sleeping on the loop for a number of seconds.

#include "util/async.hpp"

#include <chrono>

namespace mirvel::corvane {

inline double loop_clock_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

inline std::chrono::steady_clock::duration seconds_duration(double seconds) {
    using namespace std::chrono;
    if (!(seconds > 0.0)) return steady_clock::duration::zero();
    // Longer than any run; keeps the conversion far from overflow.
    if (seconds > 1e9) seconds = 1e9;
    return duration_cast<steady_clock::duration>(duration<double>(seconds));
}

inline boost::asio::awaitable<void> sleep_seconds(double seconds) {
    co_await util::sleep_for(seconds_duration(seconds));
}

}  // namespace mirvel::corvane
