#include "util/async.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "support/child.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>


namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(Async, QueueKeepsOrderAndWakesWaiter) {
    asio::io_context io;
    mirvel::util::AsyncQueue<int> queue;
    std::vector<int> got;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        for (int i = 0; i < 3; ++i) got.push_back(co_await queue.pop());
    }, asio::detached);
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        co_await mirvel::util::sleep_for(1ms);
        queue.push(1);
        queue.push(2);
        co_await mirvel::util::sleep_for(1ms);
        queue.push(3);
    }, asio::detached);
    io.run();
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
}

TEST(Async, EventWaitForTimesOutOrSees) {
    asio::io_context io;
    mirvel::util::Event event;
    bool first = true, second = false;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        first = co_await event.wait_for(5ms);
        asio::co_spawn(co_await asio::this_coro::executor, [&]() -> asio::awaitable<void> {
            co_await mirvel::util::sleep_for(1ms);
            event.set();
        }, asio::detached);
        second = co_await event.wait_for(10s);
    }, asio::detached);
    io.run();
    EXPECT_FALSE(first);
    EXPECT_TRUE(second);
}

TEST(Async, CancelledWaitForEndsAsACancellation) {
    asio::io_context io;
    mirvel::util::Event event;
    asio::cancellation_signal signal;
    boost::system::error_code code;
    asio::co_spawn(io, event.wait_for(10s), asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr e, bool) {
        try {
            if (e) std::rethrow_exception(e);
        } catch (const boost::system::system_error& error) {
            code = error.code();
        }
    }));
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        co_await mirvel::util::sleep_for(1ms);
        signal.emit(asio::cancellation_type::terminal);
    }, asio::detached);
    io.run();
    EXPECT_EQ(code, boost::system::error_code(asio::error::operation_aborted));
}

TEST(Async, RunBlockingResumesOnTheLoopThread) {
    asio::io_context io;
    const auto loop_thread = std::this_thread::get_id();
    std::thread::id worker, after;
    int value = 0;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        value = co_await mirvel::util::run_blocking([&] {
            worker = std::this_thread::get_id();
            return 7;
        });
        after = std::this_thread::get_id();
    }, asio::detached);
    io.run();
    EXPECT_EQ(value, 7);
    EXPECT_NE(worker, loop_thread);
    EXPECT_EQ(after, loop_thread);
}

TEST(Async, RunBlockingKeepsCapturedStateIntact) {
    asio::io_context io;
    const std::string text(100, 'x');
    std::vector<std::string> got;
    std::string failure;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        for (int i = 0; i < 20; ++i) {
            // Captures that own memory: freed once, at the right place.
            auto call = [text, tag = std::to_string(i)] { return text.substr(0, 2) + tag; };
            got.push_back(co_await mirvel::util::run_blocking(std::move(call)));
        }
        auto failing = [text]() -> int { throw std::runtime_error("failed " + text.substr(0, 3)); };
        try {
            co_await mirvel::util::run_blocking(std::move(failing));
        } catch (const std::runtime_error& e) {
            failure = e.what();
        }
    }, asio::detached);
    io.run();
    ASSERT_EQ(got.size(), 20u);
    EXPECT_EQ(got[0], "xx0");
    EXPECT_EQ(got[19], "xx19");
    EXPECT_EQ(failure, "failed xxx");
}

// Run in a process of its own by the test below: leaves a worker blocked for
// good and lets the process end.
TEST(Async, DISABLED_BlockedWorkerAtExitHelper) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // A read that never ends, like a prompt nobody answers.
    std::promise<void> started;
    asio::post(mirvel::util::worker_pool(), [fd = fds[0], &started] {
        started.set_value();
        char c;
        (void)!::read(fd, &c, 1);
    });
    started.get_future().wait();
}

TEST(Async, ExitDoesNotWaitForABlockedWorker) {
    testsupport::Child child({.args = {"/proc/self/exe", "--gtest_also_run_disabled_tests",
                                       "--gtest_filter=Async.DISABLED_BlockedWorkerAtExitHelper"}});
    const auto status = child.wait_for(20s);
    ASSERT_TRUE(status) << "the process hung at exit";
    EXPECT_EQ(*status, 0);
}

namespace {

// A call that blocks until the test lets it go, like a read nobody answers.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;

    void pass() {
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
    }
    void wait_entered() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return entered; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
};

enum class Ending { value, cancelled, other };

}  // namespace

// The awaiting task ends at once with a cancellation while the call is still
// blocked; the call then ends on its own, after its loop has gone, and drops
// a result that owns memory. Repeated so that every interleaving of the
// cancellation, the release and the loop's end gets its chance.
TEST(Async, RunBlockingCancelledWhileBlockedEndsAtOnce) {
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        auto gate = std::make_shared<Gate>();
        std::optional<Ending> ending;
        {
            asio::io_context io;
            asio::cancellation_signal signal;
            auto call = [gate] {
                gate->pass();
                return std::string(64, 'r');
            };
            auto body = [&, call = std::move(call)]() mutable -> asio::awaitable<void> {
                std::string got = co_await mirvel::util::run_blocking(std::move(call));
                ending = Ending::value;
            };
            asio::co_spawn(io, body(), asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr e) {
                if (!e) return;
                try {
                    std::rethrow_exception(e);
                } catch (const boost::system::system_error& error) {
                    ending = error.code() == asio::error::operation_aborted ? Ending::cancelled : Ending::other;
                } catch (...) {
                    ending = Ending::other;
                }
            }));
            // Start the wait, then cancel it while the call blocks; on odd
            // rounds the call is let go at the same moment.
            io.poll();
            gate->wait_entered();
            if (round % 2) gate->release();
            signal.emit(asio::cancellation_type::all);
            io.run();
        }
        // The loop is gone; the call ends only now on even rounds.
        gate->release();
        ASSERT_TRUE(ending.has_value());
        if (round % 2 == 0) EXPECT_EQ(*ending, Ending::cancelled);
        else EXPECT_NE(*ending, Ending::other);
    }
}

// A cancelled call still ends and frees what it holds: its captures and its
// result go with the worker, not with the cancelled task.
TEST(Async, RunBlockingCancelledCallStillEnds) {
    auto gate = std::make_shared<Gate>();
    auto finished = std::make_shared<std::promise<void>>();
    {
        asio::io_context io;
        asio::cancellation_signal signal;
        bool cancelled = false;
        auto call = [gate, finished] {
            gate->pass();
            finished->set_value();
            return std::vector<int>(1000, 1);
        };
        auto body = [&, call = std::move(call)]() mutable -> asio::awaitable<void> {
            try {
                co_await mirvel::util::run_blocking(std::move(call));
            } catch (const boost::system::system_error& error) {
                cancelled = error.code() == asio::error::operation_aborted;
            }
        };
        asio::co_spawn(io, body(), asio::bind_cancellation_slot(signal.slot(), asio::detached));
        io.poll();
        gate->wait_entered();
        signal.emit(asio::cancellation_type::all);
        io.run();
        EXPECT_TRUE(cancelled);
    }
    std::weak_ptr<Gate> watch = gate;
    auto ended = finished->get_future();
    gate->release();
    gate.reset();
    ended.wait();
    // The worker lets go of its captures once it is done with them.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!watch.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(watch.expired());
}
