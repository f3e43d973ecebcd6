#pragma once
// The operations a run defines over its Session: notices, the history replay
// and its prompt release, the incoming-message loop, the input loop, the
// query attachments, the one-shot flow, Ctrl+C, and the flow of a connected
// session from start to clean-up.

#include "corvane/session/session.hpp"

#include "pellow/client.hpp"

#include <boost/asio/awaitable.hpp>

#include <exception>
#include <optional>
#include <string>

namespace mirvel::corvane {

// --- session notices ---
// Shows each distinct text at most once per run; nothing for an empty text.
void _emit_session_notice(Session& run, const std::optional<std::string>& message, bool warning = false);

// --- history replay and prompt release (the rules live in ReplayGate) ---
void _apply_replay_binding_decision(Session& run, std::optional<bool> is_new);
void _cancel_replay_idle_release(Session& run);
void _release_prompt_after_replay(Session& run);
// A reconnect starts: the turn ends, the prompt is held until the new binding.
void _begin_reconnect(Session& run, bool expect_history);
// Returns once a replay that is expected or running has ended, ending it
// after a bounded wait; a query is sent only then, so that neither is the
// history taken for its answer nor its answer for history.
boost::asio::awaitable<void> wait_for_replay_end(Session& run);

// --- incoming messages ---
boost::asio::awaitable<void> receive_loop(Session& run);
// The title a "topic_message" carries, or the empty text.
std::string _extract_topic_message_title(const util::Json& msg);
// Ends the run once the service has ended the connection and every message
// it sent has been handled (the client itself reports a normal closure with
// nothing at all): while a turn runs, and with `while_idle` (the interactive
// flow) between turns too, so that the shell says so at once.
boost::asio::awaitable<void> watch_connection_end(Session& run, bool while_idle);

// --- input ---
boost::asio::awaitable<void> input_loop(Session& run);
// The upload results of the queued attachments (empty when none are queued).
boost::asio::awaitable<util::Json> build_query_attachments(Session& run);
// build_query_attachments, with a failed upload shown as a red line and told
// by no value (a cancellation still passes out).
boost::asio::awaitable<std::optional<util::Json>> upload_query_attachments(Session& run);
// What goes with every query besides its text.
pellow::QueryOptions query_options(const Session& run, util::Json attachments);

// --- one-shot ---
boost::asio::awaitable<void> run_one_shot_query(Session& run);

// --- Ctrl+C ---
void _handle_sigint(Session& run);

// --- failures ---
// A task failed with `error`: show it classified and stop the run with status 1.
void _fail_run(Session& run, const std::exception& error);
// `text` with every occurrence of the run's token taken out.
std::string _without_token(const Session& run, std::string text);
// Starts `body` as a task of the run whose failure is shown and stops the run.
void start_run_task(Session& run, SessionTask& task, boost::asio::awaitable<void> body);

// --- the flow of a session ---
// A failure before the session (connecting): shown, then util::ExitRequest(1).
[[noreturn]] void fail_setup(SessionView& view, const std::exception& error, bool debug,
                             const std::optional<std::string>& token, bool during_connect = false);
// Connects (one token refresh and one more try for a rejected token), draws
// the banner, runs the one-shot or the interactive flow until the run stops,
// and cleans up whatever way it ended. Returns for status 0; throws
// util::ExitRequest with the status otherwise, or passes an error on.
boost::asio::awaitable<void> run_session(Session& run, bool one_shot);

}  // namespace mirvel::corvane
