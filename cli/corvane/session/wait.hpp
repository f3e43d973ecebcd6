#pragma once
// Waiting for the end of a turn: the interactive turn wait and the one-shot
// wait with its time-out and idle finish.

#include "util/async.hpp"

#include <functional>

namespace mirvel::corvane {

enum class QueryWaitResult { completed, timeout, idle_finish };

struct QueryWaitOptions {
    double timeout_seconds = 0.0;
    double idle_finish_seconds = 0.0;
    bool allow_idle_finish = false;
    // Read at every pass, so the wait sees what the incoming-message loop changes meanwhile.
    std::function<bool()> saw_completion_activity;
    std::function<double()> last_activity_at;  // seconds on loop_clock_seconds()
};

// Polls at most every 0.25 s: the completion mark wins over a passed deadline,
// and a passed deadline over an idle finish.
boost::asio::awaitable<QueryWaitResult> _wait_for_query_completion(util::Event& query_complete_event,
                                                                   QueryWaitOptions options);

// Returns once either event is set, testing both every 0.05 s.
boost::asio::awaitable<void> _wait_for_interactive_turn_completion(util::Event& query_complete_event,
                                                                   util::Event& stop_event);

}  // namespace mirvel::corvane
