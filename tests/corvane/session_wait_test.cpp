/*
 * Runs the query-completion and turn-completion waits as coroutines on a private io_context and
 * checks which result each mix of inputs produces. The inputs are the completion event, the
 * timeout, the idle period and its permission, the activity flag and the last-activity time. It
 * then checks how _one_shot_ending turns each wait result and set of output facts into a closing
 * line and a no-final-answer flag. Each case builds its own options through the options helper,
 * whose two callbacks return values fixed when the case is built, so the wait sees the same
 * activity facts on every check.
 */
#include "corvane/session/clock.hpp"
#include "corvane/session/wait.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

namespace asio = boost::asio;
using mirvel::corvane::_wait_for_query_completion;
using mirvel::corvane::loop_now;
using mirvel::corvane::LoopClock;
using mirvel::corvane::Seconds;
using mirvel::corvane::QueryWaitOptions;
using mirvel::corvane::QueryWaitResult;
using mirvel::util::Event;

namespace {

// The wait is the only coroutine on a fresh io_context, so io.run() returns once it finishes and
// result then holds its outcome; complete and options outlive the by-reference capture because
// run() finishes before this function returns.
QueryWaitResult run_wait(Event& complete, QueryWaitOptions options) {
    asio::io_context io;
    QueryWaitResult result{};
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        result = co_await _wait_for_query_completion(complete, std::move(options));
    }, asio::detached);
    io.run();
    return result;
}

// Both callbacks capture their values by copy, so the returned options hold no reference to the
// caller's locals and can be moved into a table and then into the wait.
QueryWaitOptions options(double timeout, double idle, bool allow, bool activity, LoopClock::time_point last_activity) {
    QueryWaitOptions o;
    o.timeout = Seconds(timeout);
    o.idle_finish = Seconds(idle);
    o.allow_idle_finish = allow;
    o.saw_completion_activity = [activity] { return activity; };
    o.last_activity_at = [last_activity] { return last_activity; };
    return o;
}

}  // namespace

// An event that is already set wins even over a zero deadline. Zero and negative timeouts end as
// timeout without waiting. With idle finish allowed, activity seen and 1000 s of quiet, a 0 s
// deadline still gives timeout. The same quiet against a 1000 s deadline and a 2 s idle period
// gives idle_finish, because 1000 s of quiet exceeds the 2 s period.
TEST(SessionWait, OutcomeOfTheFirstPass) {
    // Puts the last activity far enough back that any idle period used below has already passed.
    const LoopClock::time_point long_ago = loop_now() - std::chrono::seconds(1000);
    struct Case {
        const char* name;
        bool complete;
        QueryWaitOptions options;
        QueryWaitResult expected;
    };
    Case cases[] = {
        {"completion beats a passed deadline", true, options(0, 0, false, false, {}), QueryWaitResult::completed},
        {"zero timeout", false, options(0, 0, false, false, {}), QueryWaitResult::timeout},
        {"negative timeout", false, options(-5, 0, false, false, {}), QueryWaitResult::timeout},
        {"deadline beats idle finish", false, options(0, 1, true, true, long_ago), QueryWaitResult::timeout},
        {"idle finish after quiet time", false, options(1000, 2, true, true, long_ago), QueryWaitResult::idle_finish},
    };
    // Each case gets a fresh Event, and its options are moved out because run_wait takes them by
    // value.
    for (auto& c : cases) {
        Event complete;
        if (c.complete) complete.set();
        EXPECT_EQ(run_wait(complete, std::move(c.options)), c.expected) << c.name;
    }
}

// Each case removes one condition for an idle finish: permission, seen activity, a positive
// period, or quiet time longer than the period. With a 0.3 s timeout, each case must therefore end
// as timeout after a short real wait. In "recent activity" the last activity is now, so the 1000 s
// period cannot pass within 0.3 s.
TEST(SessionWait, NoIdleFinishWithoutPermissionActivityOrPositivePeriod) {
    const LoopClock::time_point long_ago = loop_now() - std::chrono::seconds(1000);
    struct Case {
        const char* name;
        QueryWaitOptions options;
    };
    Case cases[] = {
        {"not allowed", options(0.3, 2, false, true, long_ago)},
        {"no activity", options(0.3, 2, true, false, long_ago)},
        {"zero period", options(0.3, 0, true, true, long_ago)},
        {"recent activity", options(0.3, 1000, true, true, loop_now())},
    };
    for (auto& c : cases) {
        Event complete;
        EXPECT_EQ(run_wait(complete, std::move(c.options)), QueryWaitResult::timeout) << c.name;
    }
}

TEST(SessionWait, SeesCompletionSetWhileWaiting) {
    asio::io_context io;
    Event complete;
    QueryWaitResult result{};
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        // A 1000 s timeout and no idle finish mean a completed result can only come from the wait
        // noticing the event set by the second coroutine.
        result = co_await _wait_for_query_completion(complete, options(1000, 0, false, false, {}));
    }, asio::detached);
    // Sets the event 0.05 s later on the same loop, so the wait is already suspended when it
    // changes.
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        co_await mirvel::corvane::sleep_on_loop(Seconds(0.05));
        complete.set();
    }, asio::detached);
    io.run();
    EXPECT_EQ(result, QueryWaitResult::completed);
}

// The turn wait ends in the same loop pass that sets either event, without
// sitting out its pause: poll() runs only what is ready, never a timer that
// has yet to expire.
TEST(SessionWait, TurnWaitEndsAsSoonAsEitherEventIsSet) {
    // Runs once with each of the two events as the one that ends the wait.
    for (const bool by_stop : {false, true}) {
        SCOPED_TRACE(by_stop ? "run stopped" : "turn completed");
        asio::io_context io;
        Event complete, stop;
        bool ended = false;
        asio::co_spawn(io, [&]() -> asio::awaitable<void> {
            co_await mirvel::corvane::_wait_for_interactive_turn_completion(complete, stop);
            ended = true;
        }, asio::detached);
        // The first poll runs the wait up to its first suspension; ended still false shows that it
        // does not return before either event is set.
        io.poll();
        ASSERT_FALSE(ended);
        (by_stop ? stop : complete).set();
        io.poll();
        EXPECT_TRUE(ended);
    }
}

// In the table, completed never yields a line. no_final_answer is set only in two cases: a
// non-interactive run whose connection ended mid-turn with nothing shown, and an idle finish with
// no visible output. Plain output suppresses the quiet lines after visible output. A timeout with
// no output, or any timeout with interactive flags, gives the red line.
TEST(SessionWait, OneShotEnding) {
    using mirvel::corvane::_one_shot_ending;
    using mirvel::corvane::OneShotFacts;
    using R = QueryWaitResult;
    const std::string idle_line = "[dim]No explicit complete received after idle period; returning latest output.[/dim]";
    const std::string timeout_quiet = "[dim]No explicit complete received; returning latest output.[/dim]";
    // The "30s" here comes from timeout_decimal "30" in the facts below.
    const std::string timed_out = "[red]Timed out waiting for complete (30s)[/red]";
    struct Case {
        const char* name;
        R result;
        // non_interactive, plain_output, saw_user_visible_output, connection_ended_mid_turn
        bool flags[4];
        bool no_final_answer;
        std::string line;
    };
    const Case cases[] = {
        {"completed", R::completed, {true, true, true, false}, false, ""},
        {"completed by a closed connection, nothing shown", R::completed, {true, true, false, true}, true, ""},
        {"completed by a closed connection after output", R::completed, {true, true, true, true}, false, ""},
        {"closed connection, interactive flags", R::completed, {false, false, false, true}, false, ""},
        {"idle finish after output, terminal", R::idle_finish, {true, false, true, false}, false, idle_line},
        {"idle finish after output, plain output", R::idle_finish, {true, true, true, false}, false, ""},
        {"idle finish without output", R::idle_finish, {true, false, false, false}, true, ""},
        {"time-out after output, terminal", R::timeout, {true, false, true, false}, false, timeout_quiet},
        {"time-out after output, plain output", R::timeout, {true, true, true, false}, false, ""},
        {"time-out without output", R::timeout, {true, true, false, false}, false, timed_out},
        {"time-out, interactive flags", R::timeout, {false, false, true, false}, false, timed_out},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The four flags map by position onto the fields named in the Case comment;
        // timeout_decimal stays "30" for every case.
        const OneShotFacts facts{.non_interactive = c.flags[0],
                                 .plain_output = c.flags[1],
                                 .saw_user_visible_output = c.flags[2],
                                 .connection_ended_mid_turn = c.flags[3],
                                 .timeout_decimal = "30"};
        const auto ending = _one_shot_ending(c.result, facts);
        EXPECT_EQ(ending.no_final_answer, c.no_final_answer);
        EXPECT_EQ(ending.line, c.line);
    }
}
