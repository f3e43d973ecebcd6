/*
 * Sets up and drives one command-line run. It first builds a console and renderer from the
 * arguments alone, loads the runtime config, then rebuilds both with the config's settings before
 * creating the client, connection and view and filling a Session with what set-up decided.
 * Failures while loading or validating are shown through the renderer before the run ends. A
 * SIGINT handler coroutine runs beside run_session, and whether the session returns or throws, the
 * handler is cancelled and joined before the outcome is rethrown. run_cli_to_end owns the event
 * loop and turns the coroutine's exception into a throw on the caller's thread.
 */
#include "corvane/session/run_cli.hpp"

#include "corvane/startup/cli_errors.hpp"
#include "corvane/startup/console_setup.hpp"
#include "corvane/constants.hpp"
#include "corvane/startup/modes.hpp"
#include "corvane/startup/runtime_config.hpp"
#include "corvane/startup/runtime_defaults.hpp"
#include "corvane/startup/self_upgrade.hpp"
#include "corvane/session/clock.hpp"
#include "corvane/session/ops.hpp"
#include "corvane/common/connection.hpp"
#include "corvane/shell/shell_banner.hpp"
#include "corvane/shell/shell_input.hpp"
#include "corvane/shell/slash_table.hpp"
#include "hemlin/hemlin.hpp"
#include "ostrand/ostrand.hpp"
#include "pellow/client.hpp"
#include "renderer/stream_renderer.hpp"
#include "util/errors.hpp"
#include "util/process.hpp"
#include "util/text.hpp"
#include "term/terminal.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <cstdio>
#include <unistd.h>
#include <filesystem>
#include <string_view>

namespace mirvel::corvane {
namespace {

namespace asio = boost::asio;
using util::Json;

// The branch lookup gets at most this long; a run that times out shows the branch as
// UNKNOWN_BRANCH.
constexpr std::chrono::seconds GIT_TIMEOUT{2};
constexpr std::string_view UNKNOWN_BRANCH = "-";
// Tokens shorter than this are not even partly shown in the debug line.
constexpr std::size_t DEBUG_TOKEN_MIN_LENGTH = 24;
// Code points of the token shown before the ellipsis, when the token is long enough.
constexpr std::size_t DEBUG_TOKEN_SHOWN = 8;

// A failure before the session: shown, and the run ends with status 1.
[[noreturn]] void fail_before_session(renderer::StreamRenderer& renderer, const std::exception& error, bool debug,
                                      const std::optional<std::string>& token) {
    // Only wraps the renderer in a view so fail_setup can report through it; fail_setup must not
    // return, as the attribute promises.
    RendererView view(renderer);
    fail_setup(view, error, debug, token);
}

// Called twice by run_cli: once with the bootstrap plain-output choice, then again once the config
// is known.
std::unique_ptr<renderer::StreamRenderer> make_renderer(const std::shared_ptr<term::Console>& console,
                                                        bool plain_output, bool sticky_collection_plan_live,
                                                        const asio::any_io_executor& executor, bool debug) {
    renderer::StreamRendererOptions options;
    options.console = console;
    options.plain_output = plain_output;
    options.render_profile = _resolve_render_profile(plain_output);
    options.sticky_collection_plan_live = sticky_collection_plan_live;
    // The help list shown by the renderer comes from the same specs as the slash-command table.
    for (const auto& spec : _build_slash_command_specs())
        options.help_commands.push_back({.command = spec.display_text, .description = spec.description});
    options.executor = executor;
    options.debug = debug;  // what the renderer swallows is shown under --debug
    return std::make_unique<renderer::StreamRenderer>(std::move(options));
}

// The --attachment paths come first, then each comma-separated piece of --attachments, trimmed,
// with empty pieces dropped; duplicates are kept. For example, "a.txt, ,b.txt" adds a.txt and
// b.txt after the repeated ones.
std::vector<ostrand::LocalAttachment> attachments_from_options(const CliArguments& args) {
    std::vector<std::string> paths;
    if (args.attachment) paths = *args.attachment;
    if (args.attachments && !args.attachments->empty()) {
        for (const auto& piece : util::split(*args.attachments, ',')) {
            std::string path = util::trim(piece);
            if (!path.empty()) paths.push_back(std::move(path));
        }
    }
    std::vector<ostrand::LocalAttachment> attachments;
    for (auto& path : paths) attachments.push_back(ostrand::LocalAttachment{.path = std::move(path)});
    return attachments;
}

std::string current_directory() {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    // A failed lookup gives an empty string instead of throwing.
    return ec ? std::string() : cwd.string();
}

// Never returns by itself; it ends only when the wait is cancelled through the task or the signal
// set during run_cli's clean-up.
boost::asio::awaitable<void> handle_sigint_signals(Session& run, asio::signal_set& signals) {
    while (true) {
        co_await signals.async_wait(asio::use_awaitable);
        _handle_sigint(run);
    }
}

// The process ends at once, with the terminal put back so the shell after us works.
void end_process_now() {
    // _exit skips destructors and atexit handlers, so the terminal is restored and every stdio
    // stream is flushed by hand first.
    term::restore_terminal();
    std::fflush(nullptr);
    ::_exit(0);
}

}  // namespace

bool _should_render_shell_banner(const CliArguments& args, bool non_interactive) {
    // The banner is only for interactive runs that are not a one-shot query.
    if (non_interactive) return false;
    return !_is_one_shot_query(args);
}

// Any failure gives "-": a thrown error, a time-out, a non-zero git status or empty output. On a
// detached HEAD, git itself prints "HEAD".
std::string _detect_git_branch(const std::string& cwd) {
    try {
        util::ProcessOptions options;
        options.cwd = cwd;
        options.timeout = GIT_TIMEOUT;
        const auto result = util::run_process({"git", "rev-parse", "--abbrev-ref", "HEAD"}, options);
        if (result.timed_out || result.exit_status != 0) return std::string(UNKNOWN_BRANCH);
        std::string branch = util::trim(result.stdout_text);
        return branch.empty() ? std::string(UNKNOWN_BRANCH) : branch;
    } catch (const std::exception&) {
        return std::string(UNKNOWN_BRANCH);
    }
}

std::string _build_debug_line(const RuntimeConfig& cfg) {
    const std::string thread_id = cfg.thread_id.value_or("None");
    const std::string user_id = cfg.user_id.value_or("None");
    // Trailing slashes are cut so that the "/" added below never doubles. For example, a base
    // ending in "//" gains just one slash before the user id.
    std::string base = cfg.url;
    while (!base.empty() && base.back() == '/') base.pop_back();

    std::vector<std::string> query;
    if (cfg.thread_id && !cfg.thread_id->empty()) query.push_back("thread_id=" + *cfg.thread_id);
    if (cfg.language && !cfg.language->empty()) query.push_back("User_language=" + *cfg.language);
    // Enough of the token to tell two apart, never enough to use it.
    const std::u32string token = util::decode_utf8(cfg.token.value_or(""));
    const std::u32string shown =
        token.size() >= DEBUG_TOKEN_MIN_LENGTH ? token.substr(0, DEBUG_TOKEN_SHOWN) : std::u32string();
    query.push_back("userToken=" + util::encode_utf8(shown) + std::string(ELLIPSIS));
    std::string joined;
    for (std::size_t i = 0; i < query.size(); ++i) joined += (i ? "&" : "") + query[i];

    // Ids and the URL are escaped so that any markup in them prints literally; only the dim
    // wrapper is markup.
    return "[dim]" + util::escape_markup("debug: session_id=" + thread_id + "  user_id=" + user_id + "\n  ws_url: " +
                                         base + "/" + user_id + "?" + joined) +
           "[/dim]";
}

// end_process defaults to the real process exit, and the gate is built on the same loop and view
// as the session.
Session::Session(boost::asio::any_io_executor loop, SessionConnection& connection, SessionView& view,
                 std::shared_ptr<term::Console> console)
    : loop(loop), connection(connection), view(view), console(std::move(console)), gate(loop, view),
      end_process(end_process_now) {}
Session::~Session() = default;

boost::asio::awaitable<void> run_cli(CliArguments args) {
    const auto loop = co_await asio::this_coro::executor;
    const bool debug = args.debug;

    const bool use_prompt_shell = _should_use_prompt_shell(args);
    // The config is not loaded yet, so an empty payload gives a first choice that is good enough
    // to report loading errors.
    const bool bootstrap_plain_output = _should_use_plain_output(args, Json());
    std::shared_ptr<term::Console> console = _build_console(bootstrap_plain_output);
    std::unique_ptr<renderer::StreamRenderer> renderer =
        make_renderer(console, bootstrap_plain_output, false, loop, debug);

    RuntimeConfig cfg;
    try {
        cfg = load_runtime_defaults(args);
    } catch (const util::KeyboardInterrupt&) {
        throw;
    } catch (const std::exception& error) {
        fail_before_session(*renderer, error, debug, std::nullopt);
    }
    const Json& payload = cfg.config_payload;
    const bool non_interactive = _should_use_non_interactive(args, payload);
    const bool plain_output = _should_use_plain_output(args, payload);
    const bool show_shell_banner = _should_render_shell_banner(args, non_interactive);
    const double idle_finish_seconds = _resolve_idle_finish_seconds(args, non_interactive);
    // The console is rebuilt only when the config changed the plain-output choice. The renderer
    // below is always rebuilt, with the sticky plan only for the prompt shell that has a banner.
    if (plain_output != bootstrap_plain_output) console = _build_console(plain_output);
    renderer = make_renderer(console, plain_output, show_shell_banner && use_prompt_shell, loop, debug);

    // --upgrade ends the run here, before validation, with the status that run_upgrade_option
    // returns.
    if (args.upgrade) throw util::ExitRequest(run_upgrade_option(cfg, *console, *renderer, debug));

    try {
        _validate_runtime_contract(cfg);
        // A token whose user could not be looked up leaves the run without a
        // user id: the service would be told "None".
        _validate_token_user(cfg);
    } catch (const std::exception& error) {
        // Unlike the loading failure, the token is known now and is passed along for the error
        // display.
        fail_before_session(*renderer, error, debug, cfg.token);
    }

    // The client is made now but opens nothing until the session connects.
    auto pellow_config = std::make_shared<pellow::PellowConfig>(pellow::PellowConfig{
        .base_url = cfg.url,
        .user_id = cfg.user_id,
        .user_token = cfg.token.value_or(""),
        .thread_id = cfg.thread_id,
        .explicit_thread_id = cfg.explicit_thread_id,
        .user_language = cfg.language,
        .debug = debug,
    });
    // The client, connection and view are locals of this coroutine, and the Session keeps
    // references to the connection and view. Declaring them before run keeps them alive for as
    // long as the Session.
    pellow::AgentWsV3Client client(pellow_config);
    PellowConnection connection(client);
    RendererView view(*renderer);

    Session run(loop, connection, view, console);
    run.args = std::move(args);
    run.cfg = std::move(cfg);
    run.use_prompt_shell = use_prompt_shell;
    run.non_interactive = non_interactive;
    run.plain_output = plain_output;
    run.show_shell_banner = show_shell_banner;
    run.idle_finish = Seconds(idle_finish_seconds);
    run.hide_session_details = _should_hide_session_details(run.args, run.cfg.config_payload);
    // Attachments from the command line become the first query's pending uploads.
    run.pending_attachments = attachments_from_options(run.args);

    hemlin::HemlinOptions hemlin_options;
    // The callback holds its own shared pointer, so the console lives as long as the hemlin that
    // may call it.
    hemlin_options.on_notice = [console](const std::string& notice) {
        console->print("[dim]" + util::safe_text(notice) + "[/dim]");
    };
    run.hemlin = std::make_unique<hemlin::MirvelHemlin>(std::nullopt, std::move(hemlin_options));
    run.workspace_cwd = current_directory();
    // The branch is looked up in the same directory that was just recorded, which may be empty if
    // that lookup failed.
    run.workspace_branch = _detect_git_branch(run.workspace_cwd);
    // Line-editor input exists only when the banner shows and the prompt shell is in use; the gate
    // below is told whether it exists.
    if (show_shell_banner && use_prompt_shell) run.shell_input = std::make_unique<InteractiveShellInput>();

    const bool interactive_live_status = _stdout_supports_ansi() && _stdout_supports_unicode();
    // With a banner, live status depends on stdout supporting both ANSI and Unicode; without one,
    // the base stays on.
    run.gate.set_base_live_status(show_shell_banner ? interactive_live_status : true);

    // A resumed thread replays its history first, and the prompt-ready event
    // stays clear until that is over. The shell holds its prompt until then;
    // plain input reads on but sends a query only then, and so does a
    // one-shot run: the history is never taken for an answer.
    const bool one_shot = run.args.query && !run.args.query->empty();
    // Only a thread named explicitly is held for replay; a new thread lets queries through at
    // once.
    if (run.cfg.explicit_thread_id) {
        run.gate.hold_for_resumed_thread(static_cast<bool>(run.shell_input));
    } else {
        run.gate.open_at_once();
    }
    // The view starts with whatever base live status the gate now holds.
    run.view.set_live_status_enabled(run.gate.base_live_status_enabled());

    asio::signal_set signals(loop);
    boost::system::error_code signal_error;
    // The error-code overload keeps a failed install from throwing here, so the check below can
    // pick which failures matter.
    signals.add(SIGINT, signal_error);
    // Without a handler on the loop, Ctrl+C still reaches the shell's reads;
    // any other failure to install it is a real one.
    if (signal_error && signal_error != asio::error::operation_not_supported)
        throw boost::system::system_error(signal_error);
    SessionTask sigint_task;
    // The handler task starts only when SIGINT was actually added to the set.
    if (!signal_error) sigint_task.start(loop, handle_sigint_signals(run, signals));

    if (debug) run.console->print(_build_debug_line(run.cfg));

    // The exception is stored instead of handled in a catch block, because a coroutine cannot
    // co_await inside a handler, and the signal task must be stopped and joined first.
    std::exception_ptr outcome;
    try {
        co_await run_session(run, one_shot);
    } catch (...) {
        outcome = std::current_exception();
    }
    // Both the task and the pending signal wait are cancelled so the join below cannot block on
    // the endless loop.
    sigint_task.cancel();
    signals.cancel();
    co_await sigint_task.join();
    if (outcome) std::rethrow_exception(outcome);
}

void run_cli_to_end(const CliArguments& args) {
    asio::io_context io;
    std::exception_ptr outcome;
    // co_spawn hands the coroutine's exception, or null, to this handler on the loop thread.
    asio::co_spawn(io, run_cli(args), [&](std::exception_ptr error) {
        outcome = error;
        // Whatever still waits on the loop belongs to the finished run.
        io.stop();
    });
    io.run();
    // Rethrown after io.run returns, so ExitRequest and other errors reach the caller of
    // run_cli_to_end.
    if (outcome) std::rethrow_exception(outcome);
}

}  // namespace mirvel::corvane
