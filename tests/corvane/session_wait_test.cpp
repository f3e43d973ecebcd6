#include "corvane/session/clock.hpp"
#include "corvane/session/wait.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

namespace asio = boost::asio;
using mirvel::corvane::_wait_for_query_completion;
using mirvel::corvane::loop_clock_seconds;
using mirvel::corvane::QueryWaitOptions;
using mirvel::corvane::QueryWaitResult;
using mirvel::util::Event;

namespace {

QueryWaitResult run_wait(Event& complete, QueryWaitOptions options) {
    asio::io_context io;
    QueryWaitResult result{};
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        result = co_await _wait_for_query_completion(complete, std::move(options));
    }, asio::detached);
    io.run();
    return result;
}

QueryWaitOptions options(double timeout, double idle, bool allow, bool activity, double last_activity) {
    QueryWaitOptions o;
    o.timeout_seconds = timeout;
    o.idle_finish_seconds = idle;
    o.allow_idle_finish = allow;
    o.saw_completion_activity = [activity] { return activity; };
    o.last_activity_at = [last_activity] { return last_activity; };
    return o;
}

}  // namespace

TEST(SessionWait, OutcomeOfTheFirstPass) {
    const double long_ago = loop_clock_seconds() - 1000.0;
    struct Case {
        const char* name;
        bool complete;
        QueryWaitOptions options;
        QueryWaitResult expected;
    };
    Case cases[] = {
        {"completion beats a passed deadline", true, options(0, 0, false, false, 0), QueryWaitResult::completed},
        {"zero timeout", false, options(0, 0, false, false, 0), QueryWaitResult::timeout},
        {"negative timeout", false, options(-5, 0, false, false, 0), QueryWaitResult::timeout},
        {"deadline beats idle finish", false, options(0, 1, true, true, long_ago), QueryWaitResult::timeout},
        {"idle finish after quiet time", false, options(1000, 2, true, true, long_ago), QueryWaitResult::idle_finish},
    };
    for (auto& c : cases) {
        Event complete;
        if (c.complete) complete.set();
        EXPECT_EQ(run_wait(complete, std::move(c.options)), c.expected) << c.name;
    }
}

TEST(SessionWait, NoIdleFinishWithoutPermissionActivityOrPositivePeriod) {
    const double long_ago = loop_clock_seconds() - 1000.0;
    struct Case {
        const char* name;
        QueryWaitOptions options;
    };
    Case cases[] = {
        {"not allowed", options(0.3, 2, false, true, long_ago)},
        {"no activity", options(0.3, 2, true, false, long_ago)},
        {"zero period", options(0.3, 0, true, true, long_ago)},
        {"recent activity", options(0.3, 1000, true, true, loop_clock_seconds())},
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
        result = co_await _wait_for_query_completion(complete, options(1000, 0, false, false, 0));
    }, asio::detached);
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        co_await mirvel::corvane::sleep_seconds(0.05);
        complete.set();
    }, asio::detached);
    io.run();
    EXPECT_EQ(result, QueryWaitResult::completed);
}
