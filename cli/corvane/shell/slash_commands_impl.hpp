#pragma once
// How the slash commands are carried out, written once for the run's own
// picker and installer and for the stand-ins of the handler's tests. Only
// slash_commands.cpp and those tests include this file.
//
// `Steps` supplies the two commands' outside work:
//   asio::awaitable<std::optional<std::string>> pick_saved_session(
//       const term::Console&, const hemlin::MirvelHemlin&, std::string endpoint,
//       std::optional<std::string> user_id);
//   void self_upgrade(const std::string& wheel_server_url, const term::Console&);  // blocking

#include "corvane/startup/self_upgrade.hpp"
#include "corvane/common/task.hpp"
#include "corvane/shell/shell_banner.hpp"
#include "corvane/shell/slash_commands.hpp"
#include "ostrand/ostrand.hpp"
#include "corvane/common/connection.hpp"
#include "util/async.hpp"
#include "util/text.hpp"

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mirvel::corvane::slash_detail {

namespace asio = boost::asio;

// The commands that only print and edit the queue of attachments.
void print_thread(const term::Console& console, const std::string& thread_id);
void attach(const term::Console& console, std::vector<ostrand::LocalAttachment>& pending, const std::string& argument);
void list_attachments(const term::Console& console, const std::vector<ostrand::LocalAttachment>& pending);
void detach(const term::Console& console, std::vector<ostrand::LocalAttachment>& pending, const std::string& argument);

inline ShellBannerValues banner_values(InteractiveCommandContext& ctx) {
    return ShellBannerValues{
        .show_banner = ctx.show_shell_banner,
        .endpoint = ctx.cfg.url,
        .user_id = ctx.cfg.user_id,
        .thread_id = ctx.client.thread_id(),
        .language = ctx.cfg.language,
        .hide_session_details = ctx.hide_session_details,
    };
}

inline void render_banner(InteractiveCommandContext& ctx) {
    _render_shell_banner(ctx.renderer, banner_values(ctx));
}

// After "/new" and "/resume" with plain line input: a fresh screen that starts
// with the new session's banner.
inline void redraw_after_reconnect(InteractiveCommandContext& ctx) {
    if (!ctx.show_shell_banner || !ctx.rerender_shell_banner_on_reconnect) return;
    ctx.console.clear();
    render_banner(ctx);
}

template <class Steps>
asio::awaitable<void> upgrade(InteractiveCommandContext& ctx, Steps& steps) {
    // The installer runs for a while: on a worker thread, so the connection
    // keeps being served. It prints its own progress.
    // The worker gets copies: a run that stops meanwhile does not wait for it.
    auto work = [steps, url = ctx.cfg.wheel_server_url, console = term::Console(ctx.console)]() mutable {
        steps.self_upgrade(url, console);
    };
    std::exception_ptr failure;
    try {
        co_await util::run_blocking(std::move(work));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    if (sort_caught(failure) == Caught::cancelled) std::rethrow_exception(failure);
    with_failure(failure, [&](const std::exception& error) {
        ctx.renderer.render_invocation_error(upgrade_failure(error, ctx.debug));
    });
}

inline asio::awaitable<void> start_new_session(InteractiveCommandContext& ctx) {
    if (ctx.before_reconnect) ctx.before_reconnect(false);
    pellow::ReconnectOptions options;
    options.new_thread = true;
    co_await ctx.client.reconnect(std::move(options));
    redraw_after_reconnect(ctx);
    ctx.renderer.render_session_notice(_build_new_session_notice(ctx.client.thread_id()));
}

template <class Steps>
asio::awaitable<void> resume(InteractiveCommandContext& ctx, Steps& steps, std::string target) {
    if (target.empty()) {
        std::string endpoint = ctx.cfg.url;
        std::optional<std::string> user_id = ctx.cfg.user_id;
        std::optional<std::string> picked =
            co_await steps.pick_saved_session(ctx.console, ctx.hemlin, std::move(endpoint), std::move(user_id));
        if (!picked || picked->empty()) co_return;
        target = std::move(*picked);
    }
    ctx.renderer.render_session_notice(_build_resume_request_notice(target));
    if (ctx.before_reconnect) ctx.before_reconnect(true);
    // The rest of the line goes to the service as it is: it knows its threads.
    pellow::ReconnectOptions options;
    options.thread_id = target;
    co_await ctx.client.reconnect(std::move(options));
    redraw_after_reconnect(ctx);
}

template <class Steps>
asio::awaitable<bool> handle_interactive_command(const std::string& raw, InteractiveCommandContext& ctx,
                                                 Steps& steps) {
    const std::pair<std::string, std::string> split = _split_shell_command(raw);
    const std::string& command = split.first;
    const std::string& argument = split.second;
    // Command words are matched exactly: "/HELP" or "/help\tme" is a query.
    if (!util::starts_with(command, "/")) co_return false;
    if (command == "/quit" || command == "/exit") {
        ctx.stop_event.set();
    } else if (command == "/help" || command == "/") {
        ctx.renderer.render_help();
    } else if (command == "/upgrade") {
        co_await upgrade(ctx, steps);
    } else if (command == "/thread") {
        print_thread(ctx.console, ctx.client.thread_id());
    } else if (command == "/thinking") {
        ctx.renderer.render_thinking_history(argument.empty() ? std::nullopt : std::optional<std::string>(argument));
    } else if (command == "/clear") {
        ctx.console.clear();
        render_banner(ctx);
    } else if (command == "/interrupt") {
        co_await ctx.client.send_interrupt();
    } else if (command == "/new") {
        co_await start_new_session(ctx);
    } else if (command == "/resume") {
        std::string target = argument;
        co_await resume(ctx, steps, std::move(target));
    } else if (command == "/attach") {
        attach(ctx.console, ctx.pending_attachments, argument);
    } else if (command == "/attachments") {
        list_attachments(ctx.console, ctx.pending_attachments);
    } else if (command == "/detach") {
        detach(ctx.console, ctx.pending_attachments, argument);
    } else {
        co_return false;
    }
    co_return true;
}

}  // namespace mirvel::corvane::slash_detail
