// The input loop: lines become shell commands or queries; one turn at a time.

#include "corvane/startup/cli_errors.hpp"
#include "corvane/startup/console_setup.hpp"
#include "corvane/session/ops.hpp"
#include "corvane/session/wait.hpp"
#include "corvane/shell/shell_input.hpp"
#include "corvane/shell/slash_commands.hpp"
#include "corvane/shell/slash_table.hpp"
#include "ostrand/ostrand.hpp"
#include "term/terminal.hpp"
#include "util/errors.hpp"
#include "util/text.hpp"

#include <optional>
#include <string_view>

namespace mirvel::corvane {
namespace {

using util::Json;

constexpr std::string_view PLAIN_PROMPT = "\n> ";
constexpr std::string_view UPLOAD_FAILED = "[red]failed to upload attachments:[/red] ";

// How a read ended: with a line, with end of input (the run stops) or with Ctrl+C (handled as an
// interrupt).
enum class ReadOutcome { line, end_of_input, interrupted };

struct ReadResult {
    ReadOutcome outcome = ReadOutcome::line;
    std::string line;
};

boost::asio::awaitable<ReadResult> read_one_line(Session& run) {
    // Built from the current run state for this one prompt, so the attachment count includes files
    // added by earlier commands.
    const InteractivePromptState state{
        .language = run.cfg.language,
        .thread_id = run.connection.thread_id(),
        .pending_attachment_count = static_cast<int>(run.pending_attachments.size()),
        .hide_session_details = run.hide_session_details,
    };
    ReadResult result;
    try {
        // Readers are tried in order: the injected read_line function, then the shell input, then
        // a plain blocking terminal read.
        if (run.read_line) {
            result.line = co_await run.read_line(state);
        } else if (run.shell_input) {
            result.line = co_await run.shell_input->read_line(state);
        } else {
            // A blocking read on a worker thread keeps the loop rendering while
            // the user types; the run's shutdown cancels it.
            result.line = co_await util::run_blocking(
                [] { return _read_raw_shell_input(PLAIN_PROMPT, _build_interactive_placeholder()); });
        }
    } catch (const util::EndOfInput&) {
        // Only these two exceptions become outcomes; any other one propagates out of the input
        // task.
        result.outcome = ReadOutcome::end_of_input;
    } catch (const util::KeyboardInterrupt&) {
        result.outcome = ReadOutcome::interrupted;
    }
    co_return result;
}

// A failed command (a reconnect that did not come through, a failed
// interrupt) is shown, and the prompt comes back.
void show_command_failure(Session& run, const std::exception& error) {
    const CliErrorInfo info = _classify_cli_error(error);
    run.view.render_invocation_error(renderer::InvocationErrorDetails{
        .summary = info.summary,
        .hint = info.hint,
        .detail = info.detail ? std::optional<std::string>(_without_token(run, *info.detail)) : std::nullopt,
        .debug = run.args.debug,
    });
    // Releases the prompt gate, so the shell prompt waiting on it is not left blocked after the
    // failed command.
    run.gate.release_if_held();
}

}  // namespace

// A null config payload is sent as no config at all rather than as JSON null.
pellow::QueryOptions query_options(const Session& run, Json attachments) {
    return pellow::QueryOptions{
        .attachments = std::move(attachments),
        .scenario = run.cfg.scenario,
        .config = run.cfg.config_payload.is_null() ? std::nullopt : std::optional<Json>(run.cfg.config_payload),
        .system_prompt = run.args.system_prompt,
        .language = run.cfg.language,
    };
}

boost::asio::awaitable<Json> build_query_attachments(Session& run) {
    // Without pending attachments there is nothing to upload, so there is no wait for a thread id.
    if (run.pending_attachments.empty()) co_return Json::array();
    // Uploads are filed under the thread, so this waits up to ten seconds for the session to have
    // one.
    const std::string thread_id = co_await run.connection.wait_for_thread_id(std::chrono::seconds(10));
    run.console->print("[dim]uploading " + std::to_string(run.pending_attachments.size()) + " attachment(s) via " +
                       util::safe_text(run.cfg.file_api_url) + "[/dim]");
    // Arguments of awaited calls are named locals: temporaries that live across
    // a suspension are not destroyed reliably by the compiler we build with.
    ostrand::UploadRequest request{
        .base_url = run.cfg.file_api_url,
        .user_id = run.cfg.user_id.value_or(""),
        .thread_id = thread_id,
        .attachments = run.pending_attachments,
        .token = run.cfg.token,
        .debug = run.args.debug,
    };
    const std::vector<ostrand::AttachmentEntry> entries = co_await ostrand::upload_attachments(std::move(request));
    run.console->print("[green]uploaded " + std::to_string(entries.size()) + " attachment(s)[/green]");
    co_return Json(entries);
}

// Gives the attachment list, or no value when the upload failed with an ordinary error, which is
// printed with the token masked. Cancellation, Ctrl+C and exit requests are rethrown.
boost::asio::awaitable<std::optional<Json>> upload_query_attachments(Session& run) {
    std::exception_ptr failure;
    try {
        co_return co_await build_query_attachments(run);
    } catch (...) {
        failure = std::current_exception();
    }
    if (sort_caught(failure) != Caught::failure) std::rethrow_exception(failure);
    const std::string detail = with_failure(failure, [](const std::exception& error) { return util::error_detail(error); });
    run.console->print(std::string(UPLOAD_FAILED) + util::safe_text(_without_token(run, detail)));
    co_return std::nullopt;
}

boost::asio::awaitable<void> input_loop(Session& run) {
    while (true) {
        // Stop is checked both before and after the wait for the prompt, since it can be set
        // during that wait.
        if (run.stop_event.is_set()) co_return;
        // Only shell input waits for the gate; a plain read prompts at once.
        if (run.shell_input && !run.gate.prompt_ready()) co_await run.gate.prompt_ready_event().wait();
        if (run.stop_event.is_set()) co_return;
        run.view._stop_thinking_status();

        const ReadResult read = co_await read_one_line(run);
        if (read.outcome == ReadOutcome::end_of_input) {
            run.stop_event.set();
            co_return;
        }
        // Ctrl+C at the prompt goes to the double-press handling, and then the prompt comes back.
        if (read.outcome == ReadOutcome::interrupted) {
            _handle_sigint(run);
            continue;
        }
        const std::string raw = util::trim(read.line);
        if (raw.empty()) continue;

        bool consumed = false;
        std::exception_ptr command_failure;
        try {
            InteractiveCommandContext context{
                .console = *run.console,
                .renderer = run.view,
                .client = run.connection,
                .hemlin = *run.hemlin,
                .cfg = run.cfg,
                .hide_session_details = run.hide_session_details,
                .show_shell_banner = run.show_shell_banner,
                .pending_attachments = run.pending_attachments,
                .stop_event = run.stop_event,
                .debug = run.args.debug,
                .before_reconnect = [&run](bool expect_history) { _begin_reconnect(run, expect_history); },
                .rerender_shell_banner_on_reconnect = !run.use_prompt_shell,
            };
            // True when the line was a shell command and has been handled; otherwise the line goes
            // out as a query.
            consumed = co_await _handle_interactive_command(raw, std::move(context));
        } catch (...) {
            command_failure = std::current_exception();
        }
        if (command_failure) {
            // Cancellation ends the input task. Any other command error is shown and the prompt
            // comes back; an error that is not a standard exception is shown as "unknown error".
            if (sort_caught(command_failure) == Caught::cancelled) std::rethrow_exception(command_failure);
            with_failure(command_failure, [&](const std::exception& error) { show_command_failure(run, error); });
            continue;
        }
        if (consumed) continue;

        // A line typed while a replay is still expected or running (plain
        // input does not wait for it) goes out once the replay has ended.
        co_await wait_for_replay_end(run);
        if (run.stop_event.is_set()) co_return;

        // Clears the previous turn's completion before sending, so the wait below cannot end on a
        // stale signal.
        run.turn.clear_completion();
        std::optional<Json> attachments = co_await upload_query_attachments(run);
        // After a failed upload the line is dropped but the attachments stay pending, because they
        // are cleared only after a send that succeeds.
        if (!attachments) continue;

        // While the turn runs the shell draws on the screen: what the user
        // types is not echoed into it and waits for the next prompt.
        std::optional<term::TypeAheadMode> typeahead;
        // The mode lasts until the end of this pass of the loop, covering the send and the wait
        // for the turn.
        if (run.shell_input && run.shell_input->uses_toolkit()) typeahead.emplace();

        run.view.reset_turn_state();
        pellow::QueryOptions options = query_options(run, std::move(*attachments));
        // A named local is moved into the awaited call, following the same rule as the upload
        // request above.
        std::string query = raw;
        co_await run.connection.send_query(std::move(query), std::move(options));
        // The turn is marked started only once the send has returned; a failed send throws out of
        // the loop before this line.
        run.turn.started();
        run.pending_attachments.clear();
        // Waits until the turn completes or the run stops, whichever comes first.
        co_await _wait_for_interactive_turn_completion(run.turn.complete_event(), run.stop_event);
        run.view._stop_thinking_status();
    }
}

}  // namespace mirvel::corvane
