// The incoming-message loop: every message the service sends, in order.

#include "corvane/shell/ask_prompt.hpp"
#include "corvane/startup/cli_errors.hpp"
#include "corvane/constants.hpp"
#include "corvane/session/classify.hpp"
#include "corvane/session/clock.hpp"
#include "corvane/session/notices.hpp"
#include "corvane/session/ops.hpp"
#include "hemlin/hemlin.hpp"
#include "util/errors.hpp"
#include "util/scope_exit.hpp"
#include "util/text.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>
#include <string_view>

namespace mirvel::corvane {
namespace {

using util::Json;

// Used when the error message has no error_message member, or when that member is falsy.
constexpr std::string_view CONNECTION_ERROR_FALLBACK = "connection error";
constexpr std::string_view HISTORY_NOT_SAVED = "session history not saved: ";
constexpr std::string_view CONNECTION_ENDED_NOTICE = "the service closed the connection before the turn ended";
// How often watch_connection_end polls the receive loop and the connection.
constexpr auto CONNECTION_WATCH = std::chrono::milliseconds(250);

// The saved-session history is a convenience: a failed write is said once and
// the session goes on. Writes (and their fsync) run on a worker, one after
// the other, so that no message waits for the disk before it is shown; the
// run's clean-up waits for the last one.
using HistoryWrite = std::function<void(hemlin::MirvelHemlin&)>;

// Only the first failure of a run is printed. The fixed prefix is escaped as markup, and the error
// text has the run's token removed before safe_text.
void report_history_failure(Session& run, const std::string& error) {
    if (run.history_failure_reported) return;
    run.history_failure_reported = true;
    run.console->print("[dim]" + util::escape_markup(std::string(HISTORY_NOT_SAVED)) +
                       util::safe_text(_without_token(run, error)) + "[/dim]");
}

struct HistoryOutcome {
    std::vector<std::string> notices;
    std::optional<std::string> error;
};

// Writes run one after another: each task first waits for the previous write's event. The
// ScopeExit sets this write's event even on an exception or a cancellation, so a failed write
// never stalls the writes after it.
boost::asio::awaitable<void> history_write_task(Session& run, std::shared_ptr<util::Event> previous,
                                                std::shared_ptr<util::Event> done, HistoryWrite write) {
    const util::ScopeExit mark_done([done]() noexcept { done->set(); });
    if (previous) co_await previous->wait();
    // The worker gets a store of its own on the same file, whose notices are
    // collected and shown here, on the loop.
    auto work = [path = run.hemlin->path(), write = std::move(write)]() {
        HistoryOutcome outcome;
        hemlin::HemlinOptions options;
        options.on_notice = [&outcome](const std::string& notice) { outcome.notices.push_back(notice); };
        hemlin::MirvelHemlin store(path, std::move(options));
        try {
            write(store);
        } catch (const std::exception& error) {
            outcome.error = util::error_detail(error);
        }
        return outcome;
    };
    const HistoryOutcome outcome = co_await util::run_blocking(std::move(work));
    // Notices and the failure line are printed on the loop after the worker returns, never from
    // the worker.
    for (const auto& notice : outcome.notices) run.console->print("[dim]" + util::safe_text(notice) + "[/dim]");
    if (outcome.error) report_history_failure(run, *outcome.error);
}

// std::exchange makes this write the run's last one and passes the previous last write along.
// Writes A then B: B's task waits on A's event, and the clean-up waits on B's. The task is
// detached, so no failure reaches the caller.
void write_history(Session& run, HistoryWrite write) {
    auto done = std::make_shared<util::Event>();
    auto previous = std::exchange(run.history_last_write, done);
    boost::asio::co_spawn(run.loop, history_write_task(run, std::move(previous), std::move(done), std::move(write)),
                          boost::asio::detached);
}

// A missing or falsy member gives the empty text, and so does a value that trims to nothing. That
// lets callers test for the empty text alone.
std::string text_of_member(const Json& object, std::string_view key) {
    const Json* value = util::member(object, key);
    if (!value || !util::is_truthy(*value)) return "";
    return util::trim(util::text_form(*value));
}

PromptAnswerOptions answer_options(const Session& run) {
    PromptAnswerOptions options;
    options.non_interactive = run.non_interactive;
    const auto& given = run.args.default_freeform_answer;
    // An unset or empty default answer falls back to DEFAULT_FREEFORM_ANSWER.
    options.default_freeform_answer = (given && !given->empty()) ? *given : std::string(DEFAULT_FREEFORM_ANSWER);
    options.suppress_output = run.non_interactive && run.plain_output;
    return options;
}

// A lost connection: one token refresh and reconnect when it looks like a
// rejected token; true when the session goes on.
boost::asio::awaitable<bool> recover_connection(Session& run, const std::string& error_detail) {
    // Only an error that looks like a rejected token is retried. A refresh that gives no token or
    // an empty one ends the attempt.
    if (!_looks_like_auth_error(error_detail)) co_return false;
    const std::optional<std::string> new_token = _try_refresh_token(run.cfg);
    if (!new_token || new_token->empty()) co_return false;
    // The new token goes into both the config and the connection before the reconnect, so the
    // reconnect uses it.
    run.cfg.token = *new_token;
    run.connection.use_token(*new_token);
    // Failures are collected instead of being handled in place, so that one path can rethrow a
    // cancellation and the other can release the held prompt.
    std::exception_ptr failure;
    try {
        // History is expected again only when the run names its thread.
        _begin_reconnect(run, run.cfg.explicit_thread_id);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        try {
            pellow::ReconnectOptions same_thread;
            co_await run.connection.reconnect(std::move(same_thread));
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // A cancellation must pass out unchanged so that the task stops; any other failure turns into
    // false.
    if (failure && is_cancellation(failure)) std::rethrow_exception(failure);
    if (failure) {
        // The prompt was held for the reconnect; the run stops now, but the
        // shell must never be left waiting for it.
        _release_prompt_after_replay(run);
        co_return false;
    }
    co_return true;
}

}  // namespace

void _emit_session_notice(Session& run, const std::optional<std::string>& message, bool warning) {
    if (!message || message->empty()) return;
    // A text already in emitted_session_notices fails the insert, so a repeated notice is dropped.
    if (!run.emitted_session_notices.insert(*message).second) return;
    run.view.render_session_notice(*message, warning);
}

std::string _extract_topic_message_title(const Json& msg) {
    // The top-level members are tried first, in this order, then the same keys in an object
    // payload. Worked example: {"payload":{"title":" Plan "}} gives "Plan".
    static constexpr std::string_view keys[] = {"message", "topic", "title", "name"};
    for (auto key : keys) {
        std::string title = text_of_member(msg, key);
        if (!title.empty()) return title;
    }
    const Json* payload = util::member(msg, "payload");
    if (payload && payload->is_object()) {
        for (auto key : keys) {
            std::string title = text_of_member(*payload, key);
            if (!title.empty()) return title;
        }
    }
    return "";
}

boost::asio::awaitable<void> receive_loop(Session& run) {
    SessionConnection& connection = run.connection;
    while (true) {
        if (run.stop_event.is_set()) co_return;
        // The flag is true only while the loop waits for a message, and it is cleared on a throw
        // as well. watch_connection_end reads it as proof that every delivered message has been
        // handled.
        run.receive_loop_waiting = true;
        Json msg;
        try {
            msg = co_await connection.next_message();
        } catch (...) {
            run.receive_loop_waiting = false;
            throw;
        }
        run.receive_loop_waiting = false;

        // The type exactly as received: only a text can name a kind.
        const Json* raw_type = util::member(msg, "type");
        const std::optional<std::string> msg_type =
            (raw_type && raw_type->is_string()) ? std::optional<std::string>(raw_type->get<std::string>())
                                                : std::nullopt;
        // A type that is missing or not a string matches no name, so such a message skips every
        // special case and is only rendered.
        const auto is = [&](std::string_view name) { return msg_type && *msg_type == name; };

        if (is("metadata")) {
            const auto binding = connection.apply_metadata(msg);
            // A metadata message that yields no binding leaves the gate and the history untouched.
            if (!binding) continue;
            if (run.gate.take_binding_notice())
                _emit_session_notice(run, _build_session_binding_notice(*binding),
                                     binding->server_overrode_requested_thread);
            // The binding notice is shown before the binding drives the replay gate, which may
            // start a replay or release the prompt.
            _apply_replay_binding_decision(run, binding->is_new);
            hemlin::SessionUpsert upsert{
                .thread_id = binding->active_thread_id,
                .endpoint = run.cfg.url,
                .user_id = run.cfg.user_id,
                .language = run.cfg.language,
                .cwd = run.workspace_cwd,
                .branch = run.workspace_branch,
            };
            // Each binding records the session on the history worker; the message loop does not
            // wait for the disk.
            write_history(run, [upsert = std::move(upsert)](hemlin::MirvelHemlin& store) { store.upsert_session(upsert); });
            continue;
        }
        if (is("config")) {
            // A drift notice makes sense only for a thread the user named, and it is shown as a
            // warning. Config messages are never rendered.
            if (run.cfg.explicit_thread_id)
                _emit_session_notice(run,
                                     _build_resume_drift_notice(msg, run.cfg.scenario, run.cfg.language,
                                                                run.cfg.config_payload),
                                     true);
            continue;
        }
        // Unlike metadata and config, a topic message falls through and is also noted and rendered
        // below.
        if (is("topic_message")) {
            const std::string title = _extract_topic_message_title(msg);
            const std::string thread_id = connection.thread_id();
            if (!title.empty() && !thread_id.empty())
                write_history(run, [thread_id, title](hemlin::MirvelHemlin& store) {
                    store.update_conversation(thread_id, title);
                });
        }

        const bool terminal = msg_type && TERMINAL_MESSAGE_TYPES.contains(*msg_type);
        // The resume_complete mark itself counts as live, because it ends the replay instead of
        // belonging to it.
        const bool historical = run.gate.replaying() && !is("resume_complete");
        if (historical) {
            // A replayed message re-arms the gate's idle timer; a live one feeds the turn's
            // activity and visible-output facts.
            run.gate.note_replayed_message(_message_is_user_visible_output(msg, run.plain_output), terminal);
        } else {
            run.turn.note_live_message(_message_counts_as_completion_activity(msg),
                                       _message_is_user_visible_output(msg, run.plain_output));
        }

        const auto ask_request = run.view.render_message(msg, historical);
        // Only live asks are answered. The loop awaits the answer, so no further message is read
        // until the user has replied.
        if (ask_request && !historical) {
            PromptAnswerOptions options = answer_options(run);
            co_await prompt_and_answer(*run.console, *ask_request, connection, std::move(options));
        }

        // The replay ends and the turn closes only after the message has been rendered.
        if (is("resume_complete")) run.gate.resume_complete();
        if (terminal) run.turn.end();
        if (!is("_connection_error")) continue;

        const Json* raw_error = util::member(msg, "error_message");
        const std::string error_detail = (raw_error && util::is_truthy(*raw_error))
                                             ? util::text_form(*raw_error)
                                             : std::string(CONNECTION_ERROR_FALLBACK);
        // A successful recovery keeps the loop reading on the new connection.
        if (co_await recover_connection(run, error_detail)) continue;

        // An unrecovered error is classified and shown with the token removed, then stop_event
        // ends the run.
        const CliErrorInfo error = _classify_cli_error(std::runtime_error(error_detail), true);
        run.view.render_invocation_error(renderer::InvocationErrorDetails{
            .summary = error.summary,
            .hint = error.hint,
            .detail = error.detail ? std::optional<std::string>(_without_token(run, *error.detail)) : std::nullopt,
            .debug = run.args.debug,
        });
        run.stop_event.set();
        co_return;
    }
}

boost::asio::awaitable<void> watch_connection_end(Session& run, bool while_idle) {
    while (!run.stop_event.is_set()) {
        co_await util::sleep_for(CONNECTION_WATCH);
        if (run.stop_event.is_set()) co_return;
        // Everything the connection delivered has been handled and nothing more
        // can come: a turn would otherwise wait for ever, and an idle shell
        // would say nothing until the next query failed to go out.
        const bool over = run.receive_loop_waiting && !run.connection.has_queued_messages() &&
                          run.connection.connection_ended();
        // Between turns this acts only for the interactive flow (while_idle); during a turn it
        // always acts.
        if (!over || !(run.turn.in_progress() || while_idle)) continue;
        run.view._stop_thinking_status();
        run.view.render_session_notice(CONNECTION_ENDED_NOTICE, true);
        // The turn is ended as closed by the connection before stop_event is set.
        if (run.turn.in_progress()) run.turn.end_by_connection_close();
        run.stop_event.set();
        co_return;
    }
}

}  // namespace mirvel::corvane
