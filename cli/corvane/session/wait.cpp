#include "corvane/session/wait.hpp"

#include "corvane/session/clock.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/multiple_exceptions.hpp>
#include <boost/asio/steady_timer.hpp>

namespace mirvel::corvane {

namespace {
constexpr auto QUERY_WAIT_POLL = std::chrono::milliseconds(250);
constexpr auto TURN_WAIT_POLL = std::chrono::milliseconds(50);
}  // namespace

boost::asio::awaitable<QueryWaitResult> _wait_for_query_completion(util::Event& query_complete_event,
                                                                   QueryWaitOptions options) {
    const LoopClock::time_point deadline = loop_now() + clock_duration(options.timeout);
    while (true) {
        if (query_complete_event.is_set()) co_return QueryWaitResult::completed;
        const LoopClock::time_point now = loop_now();
        if (now >= deadline) co_return QueryWaitResult::timeout;
        if (options.allow_idle_finish && options.idle_finish > Seconds::zero() && options.saw_completion_activity() &&
            now - options.last_activity_at() >= options.idle_finish)
            co_return QueryWaitResult::idle_finish;
        const LoopClock::duration left = deadline - now;
        // A pass ends early when the completion mark is set, so the answer is
        // not held back for the rest of the pause.
        co_await query_complete_event.wait_for(
            left < QUERY_WAIT_POLL ? left : LoopClock::duration(QUERY_WAIT_POLL));
    }
}

boost::asio::awaitable<void> _wait_for_interactive_turn_completion(util::Event& query_complete_event,
                                                                   util::Event& stop_event) {
    using namespace boost::asio::experimental::awaitable_operators;
    const auto executor = co_await boost::asio::this_coro::executor;
    while (!stop_event.is_set() && !query_complete_event.is_set()) {
        // A pass ends as soon as the turn completes or the run stops: the
        // prompt comes back without sitting out the rest of the pause.
        boost::asio::steady_timer pass(executor, TURN_WAIT_POLL);
        try {
            co_await (query_complete_event.wait() || stop_event.wait() ||
                      pass.async_wait(boost::asio::use_awaitable));
        } catch (const boost::asio::multiple_exceptions& e) {
            // A cancelled wait cancels all three; report it as one cancellation.
            std::rethrow_exception(e.first_exception());
        }
    }
}

}  // namespace mirvel::corvane
