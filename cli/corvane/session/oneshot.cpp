// The one-shot flow: one query, wait for its end, report, stop.

#include "corvane/session/clock.hpp"
#include "corvane/session/notices.hpp"
#include "corvane/session/ops.hpp"
#include "corvane/session/wait.hpp"
#include "util/errors.hpp"
#include "util/text.hpp"

#include <string_view>

namespace mirvel::corvane {
namespace {

using util::Json;

// The summary shown, together with NO_FINAL_ANSWER_HINT, when a non-interactive run ends its turn
// with nothing the user could see.
constexpr std::string_view NO_FINAL_ANSWER = "No final answer received.";
constexpr std::string_view NO_FINAL_ANSWER_HINT =
    "The server stopped after internal activity without a user-visible reply. Retry with --debug to inspect raw "
    "events.";
// Both dim lines carry console markup, so _one_shot_ending leaves them out when the output is
// plain.
constexpr std::string_view IDLE_FINISH_LINE =
    "[dim]No explicit complete received after idle period; returning latest output.[/dim]";
constexpr std::string_view TIMEOUT_WITH_OUTPUT_LINE = "[dim]No explicit complete received; returning latest output.[/dim]";
// Renders the error and throws util::ExitRequest(1): run_one_shot_query never reaches its flush,
// its thread hint or stop_event.set() on this path, and the process status becomes 1.
void no_final_answer(Session& run) {
    run.view.render_invocation_error(renderer::InvocationErrorDetails{
        .summary = std::string(NO_FINAL_ANSWER),
        .hint = std::string(NO_FINAL_ANSWER_HINT),
        .detail = std::nullopt,
        .debug = run.args.debug,
    });
    throw util::ExitRequest(1);
}

}  // namespace

// Works only from the wait result and the facts, with no effect on the run. Worked example: a
// timeout with non_interactive false and timeout_decimal "30" gives the line "[red]Timed out
// waiting for complete (30s)[/red]". With non_interactive true, output seen and plain_output
// false, it gives TIMEOUT_WITH_OUTPUT_LINE instead. No timeout case sets no_final_answer.
OneShotEnding _one_shot_ending(QueryWaitResult result, const OneShotFacts& facts) {
    OneShotEnding ending;
    switch (result) {
        case QueryWaitResult::completed:
            // The service ended the connection without ending the turn: judged
            // like an idle finish.
            ending.no_final_answer =
                facts.connection_ended_mid_turn && facts.non_interactive && !facts.saw_user_visible_output;
            break;
        case QueryWaitResult::idle_finish:
            // An idle finish with no visible output is a failure; with visible output it succeeds,
            // and the dim note is added only for non-plain output.
            ending.no_final_answer = facts.non_interactive && !facts.saw_user_visible_output;
            if (!ending.no_final_answer && !facts.plain_output) ending.line = IDLE_FINISH_LINE;
            break;
        case QueryWaitResult::timeout:
            // Only a non-interactive run that showed output treats a timeout as a result; every
            // other timeout prints the red line, even in plain output.
            if (facts.non_interactive && facts.saw_user_visible_output) {
                if (!facts.plain_output) ending.line = TIMEOUT_WITH_OUTPUT_LINE;
            } else {
                ending.line = "[red]Timed out waiting for complete (" + facts.timeout_decimal + "s)[/red]";
            }
            break;
    }
    return ending;
}

boost::asio::awaitable<void> run_one_shot_query(Session& run) {
    // The receive loop must run before the replay wait, because the binding and the replay's end
    // mark arrive only through it.
    start_run_task(run, run.recv_task, receive_loop(run));
    run.turn.clear_completion();
    co_await wait_for_replay_end(run);
    // The receive loop sets stop_event on a connection error it cannot recover, which can happen
    // during the replay.
    if (run.stop_event.is_set()) co_return;
    // A replayed end-of-turn message must not end the wait for this query.
    run.turn.clear_completion();

    std::optional<Json> attachments = co_await upload_query_attachments(run);
    // A failed upload has already shown its red line; the run stops without sending the query.
    if (!attachments) {
        run.stop_event.set();
        co_return;
    }

    // The view's turn state is reset before the query goes out, so the first live message meets
    // fresh state.
    run.view.reset_turn_state();
    pellow::QueryOptions options = query_options(run, std::move(*attachments));
    // run.args.query is dereferenced without a check, so a one-shot run must have a query.
    std::string query = *run.args.query;
    co_await run.connection.send_query(std::move(query), std::move(options));
    run.turn.started();

    QueryWaitOptions wait;
    wait.timeout = Seconds(static_cast<double>(run.args.timeout));
    wait.idle_finish = run.idle_finish;
    // Only a non-interactive run may end its wait through idleness; an interactive one waits for
    // the complete message or the timeout.
    wait.allow_idle_finish = run.non_interactive;
    // The lambdas hold run by reference; this is valid because the wait finishes inside this
    // coroutine.
    wait.saw_completion_activity = [&run] { return run.turn.saw_completion_activity(); };
    wait.last_activity_at = [&run] { return run.turn.last_activity_at(); };
    const QueryWaitResult result = co_await _wait_for_query_completion(run.turn.complete_event(), std::move(wait));

    // A failed task has shown its error and decides the status.
    if (run.failure_status) co_return;

    // The lines below go under the answer, not into the renderer's live area.
    run.view._stop_thinking_status();
    // The facts are read after the wait, so they include every message the receive loop handled up
    // to that point.
    const OneShotEnding ending = _one_shot_ending(result, OneShotFacts{
                                                              .non_interactive = run.non_interactive,
                                                              .plain_output = run.plain_output,
                                                              .saw_user_visible_output = run.turn.saw_user_visible_output(),
                                                              .connection_ended_mid_turn = run.turn.connection_ended_mid_turn(),
                                                              .timeout_decimal = run.args.timeout_decimal,
                                                          });
    if (ending.no_final_answer) no_final_answer(run);
    if (!ending.line.empty()) run.console->print(ending.line);

    run.view.flush_deferred_output();
    const std::string thread_id = run.connection.thread_id();
    // The follow-up hint needs visible output and a thread the connection has bound, and the user
    // can turn it off.
    if (run.turn.saw_user_visible_output() && !thread_id.empty() && !run.args.hide_session_details)
        run.view.render_session_notice(_build_one_shot_thread_hint(thread_id));
    // Setting stop_event ends the run with status 0, because no failure was recorded above.
    run.stop_event.set();
}

}  // namespace mirvel::corvane
