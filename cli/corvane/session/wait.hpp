#pragma once
// Waiting for the end of a turn: the interactive turn wait and the one-shot
// wait with its time-out and idle finish.

#include "util/async.hpp"

#include "corvane/session/clock.hpp"

#include <functional>
#include <string>

namespace mirvel::corvane {

enum class QueryWaitResult { completed, timeout, idle_finish };

struct QueryWaitOptions {
    Seconds timeout{0.0};
    Seconds idle_finish{0.0};
    bool allow_idle_finish = false;
    // Read at every pass, so the wait sees what the incoming-message loop changes meanwhile.
    std::function<bool()> saw_completion_activity;
    std::function<LoopClock::time_point()> last_activity_at;
};

// What a one-shot run knows when its wait ends.
struct OneShotFacts {
    bool non_interactive = false;
    bool plain_output = false;
    bool saw_user_visible_output = false;
    bool connection_ended_mid_turn = false;
    std::string timeout_decimal = "0";  // --timeout, written in decimal
};

// How a one-shot run ends after its wait: "No final answer received." (status
// 1), or the closing line to print (empty for none).
struct OneShotEnding {
    bool no_final_answer = false;
    std::string line;
};
OneShotEnding _one_shot_ending(QueryWaitResult result, const OneShotFacts& facts);

// Polls at most every 0.25 s: the completion mark wins over a passed deadline,
// and a passed deadline over an idle finish.
boost::asio::awaitable<QueryWaitResult> _wait_for_query_completion(util::Event& query_complete_event,
                                                                   QueryWaitOptions options);

// Returns once either event is set; passes of at most 0.05 s, each ended
// early by either event.
boost::asio::awaitable<void> _wait_for_interactive_turn_completion(util::Event& query_complete_event,
                                                                   util::Event& stop_event);

}  // namespace mirvel::corvane
