#pragma once
// A session in process: a scripted connection, a view that records what it
// was asked to show, lines typed from the test, and the process end counted
// instead of done. Everything runs on one io_context in the test's thread.

#include "corvane/session/ops.hpp"
#include "corvane/shell/shell_input.hpp"
#include "hemlin/hemlin.hpp"
#include "util/errors.hpp"
#include "util/output.hpp"

#include "support/support.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace session_fakes {

namespace asio = boost::asio;
using mirvel::util::Json;
using namespace mirvel::corvane;

using Events = std::vector<std::string>;

inline bool has(const Events& events, const std::string& event) {
    return std::find(events.begin(), events.end(), event) != events.end();
}
inline long count_of(const Events& events, const std::string& event) {
    return std::count(events.begin(), events.end(), event);
}

// The agent service as the session sees it: messages pushed by the test,
// sends recorded as "query <text>", "interrupt", "terminate", "answer <id>",
// "close" (with "terminate" first when the close sends one).
struct FakeConnection final : SessionConnection {
    Events sent;
    mirvel::util::AsyncQueue<Json> incoming;
    std::string thread;
    bool ended = false;        // the service has ended the connection
    bool send_fails = false;   // sends fail as on a connection that is gone

    void push(Json msg) { incoming.push(std::move(msg)); }

    std::string thread_id() const override { return thread; }
    asio::awaitable<Json> next_message() override { co_return co_await incoming.pop(); }
    bool has_queued_messages() const override { return !incoming.empty(); }
    bool connection_ended() const override { return ended; }
    std::optional<mirvel::pellow::SessionBindingUpdate> apply_metadata(const Json& msg) override {
        if (!msg.contains("thread_id") || !msg["thread_id"].is_string()) return std::nullopt;
        thread = msg["thread_id"].get<std::string>();
        std::optional<bool> is_new;
        if (msg.contains("is_new") && msg["is_new"].is_boolean()) is_new = msg["is_new"].get<bool>();
        return mirvel::pellow::SessionBindingUpdate{.requested_thread_id = thread,
                                                    .active_thread_id = thread,
                                                    .explicit_thread_id = true,
                                                    .is_new = is_new,
                                                    .server_overrode_requested_thread = false};
    }
    asio::awaitable<std::string> wait_for_thread_id(std::chrono::milliseconds) override { co_return thread; }
    void use_token(const std::string&) override {}
    asio::awaitable<void> connect() override { co_return; }
    asio::awaitable<void> reconnect(mirvel::pellow::ReconnectOptions) override {
        sent.push_back("reconnect");
        co_return;
    }
    asio::awaitable<void> close(mirvel::pellow::CloseOptions options) override {
        if (options.send_terminate && !ended) sent.push_back("terminate");
        sent.push_back("close");
        co_return;
    }
    asio::awaitable<void> send_query(std::string query, mirvel::pellow::QueryOptions) override {
        co_await check_open();
        sent.push_back("query " + query);
    }
    asio::awaitable<void> send_interrupt() override {
        co_await check_open();
        sent.push_back("interrupt");
    }
    asio::awaitable<void> send_terminate() override {
        co_await check_open();
        sent.push_back("terminate");
    }
    asio::awaitable<void> send_answer(std::string message_id, Json) override {
        co_await check_open();
        sent.push_back("answer " + message_id);
    }

private:
    asio::awaitable<void> check_open() {
        if (send_fails || ended) throw std::runtime_error("WebSocket is not connected");
        co_return;
    }
};

// Records "live <type>" / "history <type>" for messages, "notice <text>",
// "warning <text>", "error <summary>", "live status on|off", "flush".
struct RecordingView final : SessionView {
    Events events;

    std::optional<mirvel::renderer::AskPromptRequest> render_message(const Json& msg, bool historical) override {
        events.push_back(std::string(historical ? "history " : "live ") + msg.value("type", "?"));
        return std::nullopt;
    }
    void flush_pending_historical_asks() override {}
    void begin_historical_replay() override { events.push_back("begin replay"); }
    void set_live_status_enabled(bool enabled) override {
        events.push_back(std::string("live status ") + (enabled ? "on" : "off"));
    }
    void _stop_thinking_status() override {}
    void reset_turn_state() override {}
    void flush_deferred_output() override { events.push_back("flush"); }
    void render_session_notice(std::string_view message, bool warning) override {
        events.push_back((warning ? "warning " : "notice ") + std::string(message));
    }
    void render_invocation_error(const mirvel::renderer::InvocationErrorDetails& error) override {
        events.push_back("error " + error.summary);
    }
    void render_banner(const mirvel::renderer::BannerDetails&) override { events.push_back("banner"); }
    void render_help() override {}
    void render_thinking_history(const std::optional<std::string>&) override {}
};

inline Json msg(const std::string& type, Json extra = Json::object()) {
    extra["type"] = type;
    return extra;
}
inline Json answer(const std::string& text) { return msg("answer", {{"content", text}}); }
inline Json bind(bool is_new) { return msg("metadata", {{"thread_id", "T1"}, {"is_new", is_new}}); }

// How a session ended: its status, or "error" for anything else that left it.
struct Ending {
    bool ended = false;
    int status = -1;
};

struct SessionWorld {
    asio::io_context io;
    testsupport::TempDir home;
    FakeConnection connection;
    RecordingView view;
    Session run;
    mirvel::util::AsyncQueue<std::optional<std::string>> typed;  // no value: end of input
    Events console;  // lines the console printed, without styles
    int interrupted_reads = 0;
    int process_ends = 0;
    Ending ending;

    SessionWorld()
        : run(io.get_executor(), connection, view,
              std::make_shared<mirvel::term::Console>(mirvel::term::ConsoleOptions{.no_color = true})) {
        run.hemlin = std::make_unique<mirvel::hemlin::MirvelHemlin>((home.path() / "sessions.json").string());
        run.read_line = [this](const InteractivePromptState&) -> asio::awaitable<std::string> {
            std::optional<std::string> line = co_await typed.pop();
            if (!line) throw mirvel::util::EndOfInput();
            if (*line == "^C") throw mirvel::util::KeyboardInterrupt();
            co_return *line;
        };
        run.end_process = [this] { ++process_ends; };
        run.gate.open_at_once();
        mirvel::util::set_stdout_interceptor([this](std::string_view text) {
            std::string line(text);
            while (!line.empty() && (line.back() == '\n')) line.pop_back();
            while (!line.empty() && (line.front() == '\n')) line.erase(0, 1);
            if (!line.empty()) console.push_back(line);
        });
    }
    ~SessionWorld() { mirvel::util::set_stdout_interceptor(nullptr); }

    void type(std::string line) { typed.push(std::move(line)); }
    void end_input() { typed.push(std::nullopt); }

    // Starts the session's flow; it runs as the test drives the loop.
    void start(bool one_shot = false) {
        asio::co_spawn(io, run_session(run, one_shot), [this](std::exception_ptr error) {
            ending.ended = true;
            ending.status = 0;
            if (!error) return;
            try {
                std::rethrow_exception(error);
            } catch (const mirvel::util::ExitRequest& exit) {
                ending.status = exit.status;
            } catch (...) {
                ending.status = -2;
            }
        });
    }

    // Runs the loop until `condition` holds; false when it did not within a few seconds.
    bool run_until(const std::function<bool()>& condition,
                   std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            io.run_one_for(std::chrono::milliseconds(5));
            io.restart();
        }
        return true;
    }
    bool run_to_end() { return run_until([this] { return ending.ended; }); }
    // Lets whatever is ready run, without waiting for timers.
    void settle() {
        io.poll();
        io.restart();
    }
};

}  // namespace session_fakes
