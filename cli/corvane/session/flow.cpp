// A connected session from start to end: connect, banner, the one-shot or the
// interactive flow, and the clean-up that follows whatever way it ended.

#include "corvane/constants.hpp"
#include "corvane/startup/cli_errors.hpp"
#include "corvane/startup/console_setup.hpp"
#include "corvane/session/ops.hpp"
#include "corvane/shell/shell_banner.hpp"
#include "corvane/shell/shell_input.hpp"
#include "util/errors.hpp"

namespace mirvel::corvane {
namespace {

void show_error(SessionView& view, const CliErrorInfo& info, bool debug, const std::optional<std::string>& token) {
    std::optional<std::string> detail = info.detail;
    // The token is masked only when it is set and non-empty; an empty token would match at every
    // position.
    if (detail && token && !token->empty()) {
        for (auto pos = detail->find(*token); pos != std::string::npos; pos = detail->find(*token, pos))
            detail->replace(pos, token->size(), ELLIPSIS);
    }
    view.render_invocation_error(
        renderer::InvocationErrorDetails{.summary = info.summary, .hint = info.hint, .detail = detail, .debug = debug});
}

// Connects, with one token refresh and one more try when the failure looks
// like a rejected token.
boost::asio::awaitable<void> connect_client(Session& run) {
    std::exception_ptr first;
    try {
        co_await run.connection.connect();
    } catch (...) {
        first = std::current_exception();
    }
    if (!first) co_return;
    // Cancellation, Ctrl+C and exit requests pass through untouched; only ordinary failures are
    // reported or retried.
    if (sort_caught(first) != Caught::failure) std::rethrow_exception(first);
    const std::string detail = with_failure(first, [](const std::exception& error) { return util::error_detail(error); });
    const auto fail_with = [&](const std::exception_ptr& failure) {
        with_failure(failure, [&](const std::exception& error) {
            fail_setup(run.view, error, run.args.debug, run.cfg.token, true);
        });
    };
    // fail_with never returns, since fail_setup always throws ExitRequest(1). So only a failure
    // whose detail looks like a rejected token goes on to the refresh.
    if (!_looks_like_auth_error(detail)) fail_with(first);

    std::optional<std::string> new_token;
    try {
        new_token = _try_refresh_token(run.cfg);
    } catch (const std::exception& error) {
        // A refresh that throws is reported in its own right and ends setup with status 1 as well.
        fail_setup(run.view, error, run.args.debug, run.cfg.token);
    }
    // With no new token, the error from the first connect is the one reported.
    if (!new_token || new_token->empty()) fail_with(first);
    // The stored config and the connection both take the new token before the single retry. A
    // second failure is reported with no further refresh.
    run.cfg.token = *new_token;
    run.connection.use_token(*new_token);

    std::exception_ptr second;
    try {
        co_await run.connection.connect();
    } catch (...) {
        second = std::current_exception();
    }
    if (!second) co_return;
    if (sort_caught(second) != Caught::failure) std::rethrow_exception(second);
    fail_with(second);
}

void render_banner(Session& run) {
    _render_shell_banner(run.view, ShellBannerValues{
                                       .show_banner = run.show_shell_banner,
                                       .endpoint = run.cfg.url,
                                       .user_id = run.cfg.user_id,
                                       .thread_id = run.connection.thread_id(),
                                       .language = run.cfg.language,
                                       .hide_session_details = run.hide_session_details,
                                   });
}

boost::asio::awaitable<void> run_interactive(Session& run) {
    start_run_task(run, run.recv_task, receive_loop(run));
    start_run_task(run, run.input_task, input_loop(run));
    co_await run.stop_event.wait();
    // The stop event is set, for example, on end of input, on a double Ctrl+C or by a failed task.
    // The receive task is left running here for clean_up to stop.
    if (run.input_task.started() && !run.input_task.finished()) {
        // A plain read waits on a worker thread: end it, then the task.
        if (!run.read_line) cancel_raw_shell_input();
        run.input_task.cancel();
        co_await run.input_task.join();
    }
}

boost::asio::awaitable<void> stop_task(SessionTask& task) {
    task.cancel();
    co_await task.join();
}

// Runs on every path out of run_session. Each task is cancelled and awaited in turn, so none of
// them is still running when the connection is closed with a terminate request.
boost::asio::awaitable<void> clean_up(Session& run) {
    run.turn.drop();
    co_await stop_task(run.connection_watch_task);
    _cancel_replay_idle_release(run);
    co_await stop_task(run.recv_task);
    for (auto& send : run.background_sends) co_await stop_task(send);
    pellow::CloseOptions close_options{.send_terminate = true};
    co_await run.connection.close(close_options);
    // The history is written before the program ends.
    if (run.history_last_write) co_await run.history_last_write->wait();
}

}  // namespace

void fail_setup(SessionView& view, const std::exception& error, bool debug, const std::optional<std::string>& token,
                bool during_connect) {
    show_error(view, _classify_cli_error(error, during_connect), debug, token);
    // Always throws, so a caller never continues past it.
    throw util::ExitRequest(1);
}

boost::asio::awaitable<void> run_session(Session& run, bool one_shot) {
    std::exception_ptr outcome;
    try {
        co_await connect_client(run);
        render_banner(run);
        start_run_task(run, run.connection_watch_task, watch_connection_end(run, !one_shot));
        if (one_shot) {
            co_await run_one_shot_query(run);
        } else {
            co_await run_interactive(run);
        }
    } catch (...) {
        outcome = std::current_exception();
    }
    // Only ordinary failures become status 1 here. An ExitRequest thrown by fail_setup during
    // connect is a different kind, so it skips _fail_run and is rethrown after clean-up.
    if (outcome && sort_caught(outcome) == Caught::failure) {
        // A failed send of the one-shot query and the like: shown, status 1.
        with_failure(outcome, [&](const std::exception& error) { _fail_run(run, error); });
        outcome = nullptr;
    }

    co_await clean_up(run);

    if (outcome) std::rethrow_exception(outcome);
    // A failure recorded by a task's guard, or just above, surfaces as ExitRequest with that
    // status only once clean-up has finished.
    if (run.failure_status) throw util::ExitRequest(*run.failure_status);
}

}  // namespace mirvel::corvane
