// Ctrl+C during a run: the first press interrupts the turn, a second one
// within the window ends the program.

#include "corvane/startup/console_setup.hpp"
#include "corvane/session/clock.hpp"
#include "corvane/session/ops.hpp"

#include <boost/asio/steady_timer.hpp>

#include <string_view>

namespace mirvel::corvane {
namespace {

constexpr auto DOUBLE_PRESS_WINDOW = std::chrono::seconds(2);
constexpr auto EXIT_DELAY = std::chrono::milliseconds(150);
constexpr std::string_view NOTICE_STYLE = "yellow";
constexpr std::string_view EXITING = "\nExiting (double Ctrl+C)";
constexpr std::string_view INTERRUPT_SENT = "\nInterrupt sent. Press Ctrl+C again to exit.";
constexpr std::string_view NO_ACTIVE_TURN = "\nNo active turn to interrupt. Press Ctrl+C again to exit.";

void send_in_background(Session& run, boost::asio::awaitable<void> send) {
    // Nobody waits for these; a failed send (no open connection) is dropped.
    auto body = [](boost::asio::awaitable<void> inner) -> boost::asio::awaitable<void> {
        try {
            co_await std::move(inner);
        } catch (const std::exception&) {
        }
    };
    SessionTask& task = run.background_sends.emplace_back();
    task.start(run.loop, body(std::move(send)));
}

// Ends the process shortly after the second press, whatever the run is doing.
void arrange_exit(Session& run) {
    auto timer = std::make_shared<boost::asio::steady_timer>(run.loop, EXIT_DELAY);
    timer->async_wait([timer, end = run.end_process](const boost::system::error_code&) { end(); });
}

}  // namespace

void _handle_sigint(Session& run) {
    run.view._stop_thinking_status();
    const LoopClock::time_point now = loop_now();
    if (run.last_sigint_ts && now - *run.last_sigint_ts < DOUBLE_PRESS_WINDOW) {
        _print_console_notice(*run.console, EXITING, std::string(NOTICE_STYLE));
        send_in_background(run, run.connection.send_terminate());
        run.turn.release_waiters();
        run.stop_event.set();
        arrange_exit(run);
        return;
    }
    run.last_sigint_ts = now;
    if (!run.turn.in_progress()) {
        _print_console_notice(*run.console, NO_ACTIVE_TURN, std::string(NOTICE_STYLE));
        return;
    }
    _print_console_notice(*run.console, INTERRUPT_SENT, std::string(NOTICE_STYLE));
    send_in_background(run, run.connection.send_interrupt());
}

}  // namespace mirvel::corvane
