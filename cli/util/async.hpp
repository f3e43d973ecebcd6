#pragma once
// Coordination primitives for tasks on one event-loop thread: a one-shot event
// and an unbounded first-in-first-out queue. Waiting is cancellable: a waiter
// whose task is cancelled ends with boost::asio::error::operation_aborted.
// Not thread-safe: use from the loop's thread only (post() to it from others).
// run_blocking is the one way work is handed to the worker threads.

#include "util/scope_exit.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <exception>
#include <optional>
#include <type_traits>

namespace mirvel::util {

namespace asio = boost::asio;

namespace detail {
class ParkedWaiters;
}

// Wakes every waiter parked on it. A waiter is its own completion handler,
// kept until a wake-up or its task's cancellation; nothing else (no timer) is
// made per wait, and a waiter is woken at most once however often wake_all()
// is called before it runs.
class WaitList {
public:
    WaitList() = default;
    WaitList(const WaitList&) = delete;
    WaitList& operator=(const WaitList&) = delete;
    ~WaitList();

    asio::awaitable<void> park() {
        // A named initiation: GCC 12 misplaces a capturing lambda temporary
        // inside a co_await expression (see run_blocking below).
        auto initiation = [this](auto handler) { enlist(std::move(handler)); };
        co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(boost::system::error_code)>(
            std::move(initiation), asio::use_awaitable);
    }

    void wake_all();

    bool empty() const { return waiters_.empty(); }

    // Forgets the loop that tracks this list. Called on the loop's thread by an
    // owner that may be destroyed on another thread, which must then not touch
    // the loop's registry.
    void untrack();

private:
    struct Waiter {
        asio::any_completion_handler<void(boost::system::error_code)> handler;
        asio::any_io_executor executor;  // the waiter's own, holding the loop's work while parked
        asio::cancellation_slot slot;
    };

    template <typename Handler>
    void enlist(Handler handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        asio::any_io_executor executor =
            asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
        track(executor);
        auto it = waiters_.insert(waiters_.end(), Waiter{std::move(handler), std::move(executor), slot});
        if (slot.is_connected()) {
            slot.assign([this, it](asio::cancellation_type) {
                Waiter waiter = std::move(*it);
                waiters_.erase(it);
                complete(std::move(waiter), asio::error::operation_aborted);
            });
        }
    }

    // Resumes the waiter from the loop, never inside the caller of wake_all()
    // or of the cancellation (whose slot handler is running: it is not cleared here).
    static void complete(Waiter waiter, boost::system::error_code ec);

    // The loop's context learns of the list, so that tasks still parked when
    // the loop is destroyed are freed with it, as pending timer waits are.
    void track(const asio::any_io_executor& executor);
    void abandon();
    friend class detail::ParkedWaiters;

    std::list<Waiter> waiters_;
    detail::ParkedWaiters* registry_ = nullptr;
};

class Event {
public:
    void set() {
        if (set_) return;
        set_ = true;
        waiters_.wake_all();
    }
    void clear() { set_ = false; }
    bool is_set() const { return set_; }
    // See WaitList::untrack.
    void untrack() { waiters_.untrack(); }

    asio::awaitable<void> wait() {
        while (!set_) co_await waiters_.park();
    }

    // Waits at most `timeout`; true when the event is set.
    asio::awaitable<bool> wait_for(std::chrono::steady_clock::duration timeout);

private:
    bool set_ = false;
    WaitList waiters_;
};

template <typename T>
class AsyncQueue {
public:
    void push(T item) {
        items_.push_back(std::move(item));
        waiters_.wake_all();
    }

    asio::awaitable<T> pop() {
        while (items_.empty()) co_await waiters_.park();
        T item = std::move(items_.front());
        items_.pop_front();
        co_return item;
    }

    std::optional<T> try_pop() {
        if (items_.empty()) return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

    bool empty() const { return items_.empty(); }
    std::size_t size() const { return items_.size(); }

private:
    std::deque<T> items_;
    WaitList waiters_;
};

// Sleeps on the current executor; cancellable like every wait here.
asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration);

// The worker threads that blocking calls run on.
asio::thread_pool& worker_pool();

// Runs the blocking call `fn` on a worker thread and resumes the awaiting task
// on its own executor with the result (or the exception `fn` threw).
//
// Cancelling the awaiting task ends the wait at once with
// boost::asio::error::operation_aborted; the call itself cannot be stopped
// from here and runs on to its end (wake it by its own means, such as a wake
// pipe). Its result is then dropped on the worker: the call shares nothing
// with the awaiting task but the record below, and posts to the task's loop
// only while the task still waits, so the loop may be gone by then. `fn` must
// own whatever it uses (capture by value or by shared_ptr).
//
// GCC 12 mishandles a temporary that is aggregate-initialised (a struct built
// with braces, or a lambda with captures) inside a full-expression holding
// co_await: it is destroyed at the wrong address. Build the callable as a
// named local and pass it with std::move, never as `co_await run_blocking([..]{..})`.
template <typename F>
asio::awaitable<std::invoke_result_t<F>> run_blocking(F fn) {
    using R = std::invoke_result_t<F>;
    using Stored = std::conditional_t<std::is_void_v<R>, bool, R>;
    struct Call {
        // Written under the mutex by the awaiting task when it stops waiting;
        // read under it by the worker before it posts the outcome.
        std::mutex mutex;
        bool awaiter_gone = false;
        // Touched on the awaiting task's executor only.
        Event done;
        std::optional<Stored> value;
        std::exception_ptr error;
    };
    auto call = std::make_shared<Call>();
    auto executor = co_await asio::this_coro::executor;
    auto work = [call, executor, fn = std::move(fn)]() mutable {
        std::optional<Stored> value;
        std::exception_ptr error;
        try {
            if constexpr (std::is_void_v<R>) {
                fn();
                value.emplace(true);
            } else {
                value.emplace(fn());
            }
        } catch (...) {
            error = std::current_exception();
        }
        auto deliver = [call, value = std::move(value), error]() mutable {
            call->value = std::move(value);
            call->error = error;
            call->done.set();
        };
        // Held while posting: the awaiting task cannot leave (and its loop
        // cannot go) between the check and the post.
        std::lock_guard<std::mutex> lock(call->mutex);
        if (call->awaiter_gone) return;
        asio::post(executor, std::move(deliver));
    };
    asio::post(worker_pool(), std::move(work));

    // Marks the task as gone however it leaves the wait: a result, a
    // cancellation, or its frame destroyed with the loop.
    const ScopeExit leave([&record = *call]() noexcept {
        // The record may be freed on the worker thread: its event leaves
        // the loop's registry here, on the loop's thread.
        record.done.untrack();
        std::lock_guard<std::mutex> lock(record.mutex);
        record.awaiter_gone = true;
    });
    co_await call->done.wait();
    if (call->error) std::rethrow_exception(call->error);
    if constexpr (!std::is_void_v<R>) co_return std::move(*call->value);
}

}  // namespace mirvel::util
