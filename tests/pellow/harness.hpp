#pragma once
// Runs a test's coroutine on its own event loop, and small waits for it.

#include "pellow/client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <optional>
#include <variant>

namespace pellow_test {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using mirvel::pellow::AgentMessage;

// Runs `body()` (a coroutine) to its end; fails the test when it throws or
// does not finish within `limit`. Work left behind (receive tasks of a client
// that was not closed) may finish within the limit too.
template <typename F>
void run_async(F&& body, std::chrono::steady_clock::duration limit = 30s) {
    asio::io_context io;
    bool done = false;
    std::exception_ptr error;
    asio::co_spawn(io, body(), [&](std::exception_ptr e) {
        done = true;
        error = e;
    });
    io.run_for(limit);
    ASSERT_TRUE(done) << "the test's coroutine did not finish";
    if (error) std::rethrow_exception(error);
}

// The next message of the queue, or no value when none comes within `limit`.
inline asio::awaitable<std::optional<AgentMessage>> next_message(mirvel::util::AsyncQueue<AgentMessage>& queue,
                                                                 std::chrono::steady_clock::duration limit = 10s) {
    using namespace asio::experimental::awaitable_operators;
    if (auto item = queue.try_pop()) co_return item;
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto result = co_await (queue.pop() || timer.async_wait(asio::use_awaitable));
    if (result.index() == 0) co_return std::get<0>(std::move(result));
    co_return std::nullopt;
}

// The text of the error that `op` ends with, or "" when it succeeds.
template <typename Awaitable>
asio::awaitable<std::string> error_of(Awaitable op) {
    try {
        co_await std::move(op);
    } catch (const std::exception& e) {
        co_return std::string(e.what());
    }
    co_return std::string();
}

}  // namespace pellow_test
