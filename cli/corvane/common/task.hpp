#pragma once
// A task of the run: a coroutine started on the loop that can be asked to
// cancel and awaited until it has ended, and that remembers how it ended;
// and the sorting of a caught exception, which the shell's commands use too.

#include "util/async.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include <exception>
#include <stdexcept>
#include <memory>

namespace mirvel::corvane {

namespace asio = boost::asio;

class SessionTask {
public:
    SessionTask() = default;

    // Starts `body` on `executor`; it first runs when the caller next waits.
    void start(const asio::any_io_executor& executor, asio::awaitable<void> body) {
        state_ = std::make_shared<State>();
        auto state = state_;
        asio::co_spawn(executor, std::move(body),
                       asio::bind_cancellation_slot(state->signal.slot(), [state](std::exception_ptr error) {
                           state->finished = true;
                           state->error = error;
                           state->done.set();
                       }));
    }

    bool started() const { return static_cast<bool>(state_); }
    bool finished() const { return state_ && state_->finished; }

    // Asks a running task to stop at its next wait; does not wait for it.
    void cancel() {
        if (state_ && !state_->finished) state_->signal.emit(asio::cancellation_type::all);
    }

    // Waits until the task has ended (at once when it has or never started).
    asio::awaitable<void> join() {
        if (!state_) co_return;
        auto state = state_;
        co_await state->done.wait();
    }

    // How the task ended: no value when it returned (or has not ended).
    std::exception_ptr error() const { return state_ ? state_->error : nullptr; }

private:
    struct State {
        asio::cancellation_signal signal;
        util::Event done;
        bool finished = false;
        std::exception_ptr error;
    };
    std::shared_ptr<State> state_;
};

// True for the error a cancelled wait ends with.
bool is_cancellation(const std::exception_ptr& error);

// What a caught exception means to the run: the task was cancelled, the user
// pressed Ctrl+C, something asked for the program's exit with a status, or
// the work failed.
enum class Caught { cancelled, interrupted, exit_request, failure };
Caught sort_caught(const std::exception_ptr& error);

// Calls `on_failure` with the standard exception behind `error`; anything
// else is passed on as "unknown error".
template <typename OnFailure>
decltype(auto) with_failure(const std::exception_ptr& error, OnFailure&& on_failure) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return on_failure(e);
    } catch (...) {
        return on_failure(std::runtime_error("unknown error"));
    }
}

}  // namespace mirvel::corvane
