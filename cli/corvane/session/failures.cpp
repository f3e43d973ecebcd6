// Failures inside the run's tasks: shown once, classified, and the run stops
// with status 1 instead of waiting for a task that is gone.

#include "corvane/startup/cli_errors.hpp"
#include "corvane/session/ops.hpp"
#include "util/errors.hpp"

namespace mirvel::corvane {
namespace {

constexpr std::string_view TOKEN_MASK = "…";

}  // namespace

std::string _without_token(const Session& run, std::string text) {
    const std::string token = run.cfg.token.value_or("");
    if (token.empty()) return text;
    for (auto pos = text.find(token); pos != std::string::npos; pos = text.find(token, pos + TOKEN_MASK.size()))
        text.replace(pos, token.size(), TOKEN_MASK);
    return text;
}

void _fail_run(Session& run, const std::exception& error) {
    if (run.failure_status) return;
    run.failure_status = 1;
    const CliErrorInfo info = _classify_cli_error(error);
    try {
        run.view._stop_thinking_status();
        run.view.render_invocation_error(renderer::InvocationErrorDetails{
            .summary = info.summary,
            .hint = info.hint,
            .detail = info.detail ? std::optional<std::string>(_without_token(run, *info.detail)) : std::nullopt,
            .debug = run.args.debug,
        });
    } catch (const std::exception&) {
        // The renderer itself failed: the status still tells.
    }
    run.turn.end();
    run.stop_event.set();
}

void start_run_task(Session& run, SessionTask& task, boost::asio::awaitable<void> body) {
    auto guarded = [](Session& run, boost::asio::awaitable<void> inner) -> boost::asio::awaitable<void> {
        std::exception_ptr failure;
        try {
            co_await std::move(inner);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) co_return;
        // Cancelled, or cut short because the run is stopping anyway.
        if (sort_caught(failure) == Caught::cancelled || run.stop_event.is_set()) co_return;
        with_failure(failure, [&](const std::exception& error) { _fail_run(run, error); });
    };
    task.start(run.loop, guarded(run, std::move(body)));
}

}  // namespace mirvel::corvane
