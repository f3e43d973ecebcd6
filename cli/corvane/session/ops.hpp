#pragma once
// The operations a run defines over its CliRunState: notices, the history
// replay and its prompt release, the incoming-message loop, the input loop, the
// query attachments, the one-shot flow and Ctrl+C.

#include "corvane/session/state.hpp"

#include "pellow/client.hpp"

#include <boost/asio/awaitable.hpp>

#include <exception>
#include <optional>
#include <string>

namespace mirvel::corvane {

// --- session notices ---
// Shows each distinct text at most once per run; nothing for an empty text.
void _emit_session_notice(CliRunState& run, const std::optional<std::string>& message, bool warning = false);

// --- history replay and prompt release ---
enum class ReplayAction { nothing, start_replay, release };
// What a binding does to the replay state: the binding decision table, plus a
// release for a prompt still held after a reconnect that expects no history.
ReplayAction _replay_binding_action(bool replay_boundary_pending, bool history_replay_active,
                                    std::optional<bool> is_new, bool prompt_held);
void _apply_replay_binding_decision(CliRunState& run, std::optional<bool> is_new);
void _cancel_replay_idle_release(CliRunState& run);
void _release_prompt_after_replay(CliRunState& run);
void _arm_replay_idle_release(CliRunState& run);
void _begin_reconnect(CliRunState& run, bool expect_history);
// Returns once a replay that is expected or running has ended, ending it
// after a bounded wait; a query is sent only then, so that neither is the
// history taken for its answer nor its answer for history.
boost::asio::awaitable<void> wait_for_replay_end(CliRunState& run);

// --- incoming messages ---
boost::asio::awaitable<void> receive_loop(CliRunState& run);
// The title a "topic_message" carries, or the empty text.
std::string _extract_topic_message_title(const util::Json& msg);
// Ends the turn once the service has ended the connection and every message
// it sent has been handled (the client itself reports a normal closure with
// nothing at all).
boost::asio::awaitable<void> watch_connection_end(CliRunState& run);

// --- input ---
boost::asio::awaitable<void> input_loop(CliRunState& run);
// The upload results of the queued attachments (empty when none are queued).
boost::asio::awaitable<util::Json> build_query_attachments(CliRunState& run);
// build_query_attachments, with a failed upload shown as a red line and told
// by no value (a cancellation still passes out).
boost::asio::awaitable<std::optional<util::Json>> upload_query_attachments(CliRunState& run);
// What goes with every query besides its text.
pellow::QueryOptions query_options(const CliRunState& run, util::Json attachments);

// --- one-shot ---
boost::asio::awaitable<void> run_one_shot_query(CliRunState& run);

// --- Ctrl+C ---
void _handle_sigint(CliRunState& run);

// --- failures ---
// A task failed with `error`: show it classified and stop the run with status 1.
void _fail_run(CliRunState& run, const std::exception& error);
// `text` with every occurrence of the run's token taken out.
std::string _without_token(const CliRunState& run, std::string text);
// Starts `body` as a task of the run whose failure is shown and stops the run.
void start_run_task(CliRunState& run, SessionTask& task, boost::asio::awaitable<void> body);

}  // namespace mirvel::corvane
