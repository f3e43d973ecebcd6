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

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <filesystem>
#include <string_view>

namespace mirvel::corvane {
namespace {

namespace asio = boost::asio;
using util::Json;

constexpr std::chrono::seconds GIT_TIMEOUT{2};
constexpr std::string_view UNKNOWN_BRANCH = "-";
constexpr std::string_view ELLIPSIS = "…";
// Tokens shorter than this are not even partly shown in the debug line.
constexpr std::size_t DEBUG_TOKEN_MIN_LENGTH = 24;
constexpr std::size_t DEBUG_TOKEN_SHOWN = 8;

void show_error(renderer::StreamRenderer& renderer, const CliErrorInfo& info, bool debug,
                const std::optional<std::string>& token) {
    std::optional<std::string> detail = info.detail;
    if (detail && token && !token->empty()) {
        for (auto pos = detail->find(*token); pos != std::string::npos; pos = detail->find(*token, pos))
            detail->replace(pos, token->size(), ELLIPSIS);
    }
    renderer.render_invocation_error(renderer::InvocationErrorDetails{
        .summary = info.summary, .hint = info.hint, .detail = detail, .debug = debug});
}

// A failure before the session: shown, and the run ends with status 1.
[[noreturn]] void fail_setup(renderer::StreamRenderer& renderer, const std::exception& error, bool debug,
                             const std::optional<std::string>& token, bool during_connect = false) {
    show_error(renderer, _classify_cli_error(error, during_connect), debug, token);
    throw util::ExitRequest(1);
}

std::unique_ptr<renderer::StreamRenderer> make_renderer(const std::shared_ptr<term::Console>& console,
                                                        bool plain_output, bool sticky_collection_plan_live,
                                                        const asio::any_io_executor& executor, bool debug) {
    renderer::StreamRendererOptions options;
    options.console = console;
    options.plain_output = plain_output;
    options.render_profile = _resolve_render_profile(plain_output);
    options.sticky_collection_plan_live = sticky_collection_plan_live;
    for (const auto& spec : _build_slash_command_specs())
        options.help_commands.push_back({.command = spec.display_text, .description = spec.description});
    options.executor = executor;
    options.debug = debug;  // what the renderer swallows is shown under --debug
    return std::make_unique<renderer::StreamRenderer>(std::move(options));
}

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
    return ec ? std::string() : cwd.string();
}

boost::asio::awaitable<void> handle_sigint_signals(CliRunState& run, asio::signal_set& signals) {
    while (true) {
        co_await signals.async_wait(asio::use_awaitable);
        _handle_sigint(run);
    }
}

// Connects, with one token refresh and one more try when the failure looks
// like a rejected token.
boost::asio::awaitable<void> connect_client(CliRunState& run) {
    std::exception_ptr first;
    try {
        co_await run.client->connect();
    } catch (...) {
        first = std::current_exception();
    }
    if (!first) co_return;
    if (sort_caught(first) != Caught::failure) std::rethrow_exception(first);
    const std::string detail = with_failure(first, [](const std::exception& error) { return util::error_detail(error); });
    const auto fail_with = [&](const std::exception_ptr& failure) {
        with_failure(failure, [&](const std::exception& error) {
            fail_setup(*run.renderer, error, run.args.debug, run.cfg.token, true);
        });
    };
    if (!_looks_like_auth_error(detail)) fail_with(first);

    std::optional<std::string> new_token;
    try {
        new_token = _try_refresh_token(run.cfg);
    } catch (const std::exception& error) {
        fail_setup(*run.renderer, error, run.args.debug, run.cfg.token);
    }
    if (!new_token || new_token->empty()) fail_with(first);
    run.cfg.token = *new_token;
    run.pellow_config->user_token = *new_token;

    std::exception_ptr second;
    try {
        co_await run.client->connect();
    } catch (...) {
        second = std::current_exception();
    }
    if (!second) co_return;
    if (sort_caught(second) != Caught::failure) std::rethrow_exception(second);
    fail_with(second);
}

void render_banner(CliRunState& run) {
    _render_shell_banner(*run.renderer, ShellBannerValues{
                                            .show_banner = run.show_shell_banner,
                                            .endpoint = run.cfg.url,
                                            .user_id = run.cfg.user_id,
                                            .thread_id = run.client->thread_id(),
                                            .language = run.cfg.language,
                                            .hide_session_details = run.hide_session_details,
                                        });
}

boost::asio::awaitable<void> run_interactive(CliRunState& run) {
    start_run_task(run, run.recv_task, receive_loop(run));
    start_run_task(run, run.input_task, input_loop(run));
    co_await run.stop_event.wait();
    if (run.input_task.started() && !run.input_task.finished()) {
        // A plain read waits on a worker thread: end it, then the task.
        cancel_raw_shell_input();
        run.input_task.cancel();
        co_await run.input_task.join();
    }
}

boost::asio::awaitable<void> stop_task(SessionTask& task) {
    task.cancel();
    co_await task.join();
}

boost::asio::awaitable<void> clean_up(CliRunState& run) {
    run.turn.drop();
    co_await stop_task(run.connection_watch_task);
    _cancel_replay_idle_release(run);
    co_await stop_task(run.recv_task);
    for (auto& send : run.background_sends) co_await stop_task(send);
    pellow::CloseOptions close_options{.send_terminate = true};
    co_await run.client->close(close_options);
    // The history is written before the program ends.
    if (run.history_last_write) co_await run.history_last_write->wait();
}

}  // namespace

bool _should_render_shell_banner(const CliArguments& args, bool non_interactive) {
    if (non_interactive) return false;
    return !_is_one_shot_query(args);
}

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

    return "[dim]" + util::escape_markup("debug: session_id=" + thread_id + "  user_id=" + user_id + "\n  ws_url: " +
                                         base + "/" + user_id + "?" + joined) +
           "[/dim]";
}

CliRunState::CliRunState() = default;
CliRunState::~CliRunState() = default;

boost::asio::awaitable<void> run_cli(CliArguments args) {
    CliRunState run;
    run.args = std::move(args);
    run.loop = co_await asio::this_coro::executor;
    const bool debug = run.args.debug;

    run.use_prompt_shell = _should_use_prompt_shell(run.args);
    run.bootstrap_plain_output = _should_use_plain_output(run.args, Json());
    run.console = _build_console(run.bootstrap_plain_output);
    run.renderer = make_renderer(run.console, run.bootstrap_plain_output, false, run.loop, run.args.debug);

    try {
        run.cfg = load_runtime_defaults(run.args);
    } catch (const util::KeyboardInterrupt&) {
        throw;
    } catch (const std::exception& error) {
        fail_setup(*run.renderer, error, debug, std::nullopt);
    }
    const Json& payload = run.cfg.config_payload;
    run.non_interactive = _should_use_non_interactive(run.args, payload);
    run.plain_output = _should_use_plain_output(run.args, payload);
    run.show_shell_banner = _should_render_shell_banner(run.args, run.non_interactive);
    run.idle_finish_seconds = _resolve_idle_finish_seconds(run.args, run.non_interactive);
    if (run.plain_output != run.bootstrap_plain_output) run.console = _build_console(run.plain_output);
    run.renderer =
        make_renderer(run.console, run.plain_output, run.show_shell_banner && run.use_prompt_shell, run.loop, debug);

    if (run.args.upgrade) throw util::ExitRequest(run_upgrade_option(run.cfg, *run.console, *run.renderer, debug));

    try {
        _validate_runtime_contract(run.cfg);
        // A token whose user could not be looked up leaves the run without a
        // user id: the service would be told "None".
        _validate_token_user(run.cfg);
    } catch (const std::exception& error) {
        fail_setup(*run.renderer, error, debug, run.cfg.token);
    }
    run.hide_session_details = _should_hide_session_details(run.args, payload);
    run.pending_attachments = attachments_from_options(run.args);

    hemlin::HemlinOptions hemlin_options;
    hemlin_options.on_notice = [console = run.console](const std::string& notice) {
        console->print("[dim]" + util::safe_text(notice) + "[/dim]");
    };
    run.hemlin = std::make_unique<hemlin::MirvelHemlin>(std::nullopt, std::move(hemlin_options));
    run.workspace_cwd = current_directory();
    run.workspace_branch = _detect_git_branch(run.workspace_cwd);
    if (run.show_shell_banner && run.use_prompt_shell) run.shell_input = std::make_unique<InteractiveShellInput>();

    run.interactive_live_status = _stdout_supports_ansi() && _stdout_supports_unicode();
    run.base_live_status_enabled = run.show_shell_banner ? run.interactive_live_status : true;

    // A resumed thread replays its history first, and the prompt-ready event
    // stays clear until that is over. The shell holds its prompt until then;
    // plain input reads on but sends a query only then, and so does a
    // one-shot run: the history is never taken for an answer.
    const bool one_shot = run.args.query && !run.args.query->empty();
    if (run.cfg.explicit_thread_id) {
        run.replay_boundary_pending = true;
        if (run.shell_input) run.binding_notice_pending = true;
        run.prompt_ready_event.clear();
    } else {
        run.prompt_ready_event.set();
    }
    run.renderer->set_live_status_enabled(run.base_live_status_enabled);

    run.pellow_config = std::make_shared<pellow::PellowConfig>(pellow::PellowConfig{
        .base_url = run.cfg.url,
        .user_id = run.cfg.user_id,
        .user_token = run.cfg.token.value_or(""),
        .thread_id = run.cfg.thread_id,
        .explicit_thread_id = run.cfg.explicit_thread_id,
        .user_language = run.cfg.language,
        .debug = debug,
    });
    run.client = std::make_unique<pellow::AgentWsV3Client>(run.pellow_config);

    asio::signal_set signals(run.loop);
    boost::system::error_code signal_error;
    signals.add(SIGINT, signal_error);
    // Without a handler on the loop, Ctrl+C still reaches the shell's reads;
    // any other failure to install it is a real one.
    if (signal_error && signal_error != asio::error::operation_not_supported)
        throw boost::system::system_error(signal_error);
    SessionTask sigint_task;
    if (!signal_error) sigint_task.start(run.loop, handle_sigint_signals(run, signals));

    if (debug) run.console->print(_build_debug_line(run.cfg));

    std::exception_ptr outcome;
    try {
        co_await connect_client(run);
        render_banner(run);
        start_run_task(run, run.connection_watch_task, watch_connection_end(run));
        if (one_shot) {
            co_await run_one_shot_query(run);
        } else {
            co_await run_interactive(run);
        }
    } catch (...) {
        outcome = std::current_exception();
    }
    if (outcome && sort_caught(outcome) == Caught::failure) {
        // A failed send of the one-shot query and the like: shown, status 1.
        with_failure(outcome, [&](const std::exception& error) { _fail_run(run, error); });
        outcome = nullptr;
    }

    co_await clean_up(run);
    sigint_task.cancel();
    signals.cancel();
    co_await sigint_task.join();

    if (outcome) std::rethrow_exception(outcome);
    if (run.failure_status) throw util::ExitRequest(*run.failure_status);
}

void run_cli_to_end(const CliArguments& args) {
    asio::io_context io;
    std::exception_ptr outcome;
    asio::co_spawn(io, run_cli(args), [&](std::exception_ptr error) {
        outcome = error;
        // Whatever still waits on the loop belongs to the finished run.
        io.stop();
    });
    io.run();
    if (outcome) std::rethrow_exception(outcome);
}

}  // namespace mirvel::corvane
