// Runs the shell's line input (or a small framed list) in a real terminal,
// for the tests that drive it through tmux. Prints what each read returned.
//
//   term_driver             read lines until end of input; every line read is
//                           echoed as "READ[<line>]" with control characters
//                           escaped; Ctrl+C prints "INTERRUPT" and goes on
//   term_driver --list      a framed list (Up/Down, Enter picks, Escape
//                           cancels), erased when it ends; prints "PICKED[..]"
//
// TERM_DRIVER_TICKS=N prints N lines while the first prompt is open, half
// from the event loop and half from another thread, 150 ms apart.
// TERM_DRIVER_CANCEL_MS=N cancels the reading task after N ms, as the run
// does at shutdown, and prints "CANCELLED" once it has ended.

#include "corvane/shell/shell_input.hpp"
#include "term/application.hpp"
#include "util/async.hpp"
#include "util/env.hpp"
#include "util/errors.hpp"
#include "util/output.hpp"
#include "util/text.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace asio = boost::asio;
using namespace mirvel;

namespace {

asio::awaitable<void> ticks(int count) {
    for (int i = 1; i <= count; ++i) {
        co_await util::sleep_for(std::chrono::milliseconds(150));
        if (i % 2) {
            util::write_stdout("tick " + std::to_string(i) + " from the loop\n");
        } else {
            std::thread([i] { util::write_stdout("tick " + std::to_string(i) + " from a thread\n"); }).join();
        }
    }
}

asio::awaitable<void> read_lines() {
    corvane::InteractiveShellInput input;
    util::write_stdout(std::string("MODE ") + (input.uses_toolkit() ? "editor" : "plain") + " PID " +
                       std::to_string(::getpid()) + "\n");
    const corvane::InteractivePromptState state{
        .language = util::get_env("TERM_DRIVER_LANGUAGE"),
        .thread_id = util::get_env("TERM_DRIVER_THREAD"),
        .pending_attachment_count = 2,
        .hide_session_details = false,
    };
    while (true) {
        try {
            const std::string line = co_await input.read_line(state);
            util::write_stdout("READ[" + util::escape_controls(line) + "]\n");
        } catch (const util::EndOfInput&) {
            util::write_stdout("EOF\n");
            co_return;
        } catch (const util::KeyboardInterrupt&) {
            util::write_stdout("INTERRUPT\n");
        }
    }
}

asio::awaitable<void> pick_from_list() {
    const std::vector<std::string> items{"alpha", "beta", "gamma"};
    int selected = 0;
    std::optional<std::string> picked;
    auto fragments = [&] {
        term::Fragments out;
        for (int i = 0; i < static_cast<int>(items.size()); ++i)
            out.push_back({i == selected ? "class:current" : "", (i == selected ? "> " : "  ") + items[i] + "\n"});
        return out;
    };
    term::Application app({
        .layout = term::make_frame(term::make_window(fragments, {.always_hide_cursor = true}), "Pick"),
        .key_bindings = {},
        .style = term::StyleSheet({{"current", "bold ansibrightgreen"}}),
        .erase_when_done = true,
    });
    auto& keys = app.key_bindings();
    keys.add(term::Key::Up, [&](term::KeyEvent& e) {
        selected = (selected + 2) % 3;
        e.app.invalidate();
    });
    keys.add(term::Key::Down, [&](term::KeyEvent& e) {
        selected = (selected + 1) % 3;
        e.app.invalidate();
    });
    keys.add(term::Key::Enter, [&](term::KeyEvent& e) {
        picked = items[static_cast<std::size_t>(selected)];
        e.app.exit();
    });
    keys.add(term::Key::Escape, [&](term::KeyEvent& e) { e.app.exit(); });
    co_await app.run();
    util::write_stdout("PICKED[" + picked.value_or("none") + "]\n");
}

}  // namespace

int main(int argc, char** argv) {
    asio::io_context io;
    const bool list = argc > 1 && std::string(argv[1]) == "--list";
    int status = 0;
    asio::cancellation_signal cancel;
    asio::co_spawn(io, list ? pick_from_list() : read_lines(),
                   asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr error) {
                       if (!error) return;
                       try {
                           std::rethrow_exception(error);
                       } catch (const boost::system::system_error& e) {
                           if (e.code() != asio::error::operation_aborted) throw;
                           util::write_stdout("CANCELLED\n");
                       } catch (const std::exception& e) {
                           util::write_stderr(std::string("error: ") + e.what() + "\n");
                           status = 1;
                       }
                   }));
    const int cancel_ms = std::atoi(util::env_or_empty("TERM_DRIVER_CANCEL_MS").c_str());
    asio::steady_timer cancel_timer(io);
    if (cancel_ms > 0) {
        cancel_timer.expires_after(std::chrono::milliseconds(cancel_ms));
        cancel_timer.async_wait([&](boost::system::error_code) { cancel.emit(asio::cancellation_type::all); });
    }
    const int tick_count = std::atoi(util::env_or_empty("TERM_DRIVER_TICKS").c_str());
    if (tick_count > 0) asio::co_spawn(io, ticks(tick_count), asio::detached);
    io.run();
    return status;
}
