// History replay of a resumed thread, and when the prompt may come back.

#include "corvane/constants.hpp"
#include "corvane/session/clock.hpp"
#include "corvane/session/ops.hpp"
#include "renderer/stream_renderer.hpp"

namespace mirvel::corvane {
namespace {

// The history of a resumed thread comes first; a service that never binds the
// thread or never goes quiet does not hold a query back longer than this.
constexpr double REPLAY_WAIT_SECONDS = 10.0;

// Releases the prompt once no newer replayed message came in `idle_seconds`.
boost::asio::awaitable<void> _release_when_idle(CliRunState& run, double started_at, double idle_seconds) {
    // A cancelled timer ends here, inside the sleep, without touching the run.
    co_await sleep_seconds(idle_seconds);
    if (!run.history_replay_active) co_return;
    if (!run.replay_last_message_ts || *run.replay_last_message_ts != started_at) co_return;
    _release_prompt_after_replay(run);
}

void start_replay(CliRunState& run) {
    run.history_replay_active = true;
    run.replay_user_visible_seen = false;
    run.replay_terminal_boundary_seen = false;
    run.prompt_ready_event.clear();
    run.renderer->set_live_status_enabled(false);
    // A resumed thread may replay nothing at all and send no end mark: the
    // idle timer brings the prompt back then too.
    _arm_replay_idle_release(run);
}

}  // namespace

ReplayAction _replay_binding_action(bool replay_boundary_pending, bool history_replay_active,
                                    std::optional<bool> is_new, bool prompt_held) {
    if (replay_boundary_pending) {
        if (is_new == false) return ReplayAction::start_replay;
        if (history_replay_active) return is_new == true ? ReplayAction::release : ReplayAction::nothing;
        return ReplayAction::release;
    }
    if (history_replay_active) return is_new == true ? ReplayAction::release : ReplayAction::nothing;
    // A reconnect that expects no history (a fresh thread) holds the prompt
    // until its binding arrives; nothing else would bring it back.
    return prompt_held ? ReplayAction::release : ReplayAction::nothing;
}

void _apply_replay_binding_decision(CliRunState& run, std::optional<bool> is_new) {
    switch (_replay_binding_action(run.replay_boundary_pending, run.history_replay_active, is_new,
                                   !run.prompt_ready_event.is_set())) {
        case ReplayAction::start_replay:
            start_replay(run);
            break;
        case ReplayAction::release:
            _cancel_replay_idle_release(run);
            _release_prompt_after_replay(run);
            break;
        case ReplayAction::nothing:
            break;
    }
}

void _cancel_replay_idle_release(CliRunState& run) {
    run.replay_idle_release_task.cancel();
    run.replay_idle_release_task = SessionTask();
}

void _release_prompt_after_replay(CliRunState& run) {
    run.renderer->flush_pending_historical_asks();
    run.history_replay_active = false;
    run.replay_boundary_pending = false;
    run.replay_user_visible_seen = false;
    run.replay_terminal_boundary_seen = false;
    run.replay_last_message_ts.reset();
    run.prompt_ready_event.set();
    run.renderer->set_live_status_enabled(run.base_live_status_enabled);
}

void _arm_replay_idle_release(CliRunState& run) {
    if (!run.history_replay_active) return;
    const double started_at = loop_clock_seconds();
    run.replay_last_message_ts = started_at;
    _cancel_replay_idle_release(run);
    const double idle_seconds = (run.replay_terminal_boundary_seen || !run.replay_user_visible_seen)
                                    ? PROMPT_SHELL_REPLAY_IDLE_SECONDS
                                    : PROMPT_SHELL_REPLAY_HARD_IDLE_SECONDS;
    // The timer's own failure (a renderer error) ends only the timer.
    run.replay_idle_release_task.start(run.loop, _release_when_idle(run, started_at, idle_seconds));
}

boost::asio::awaitable<void> wait_for_replay_end(CliRunState& run) {
    if (run.prompt_ready_event.is_set()) co_return;
    const bool released = co_await run.prompt_ready_event.wait_for(seconds_duration(REPLAY_WAIT_SECONDS));
    if (!released) {
        _cancel_replay_idle_release(run);
        _release_prompt_after_replay(run);
    }
}

void _begin_reconnect(CliRunState& run, bool expect_history) {
    run.binding_notice_pending = true;
    run.replay_boundary_pending = expect_history;
    run.history_replay_active = false;
    run.replay_last_message_ts.reset();
    run.replay_user_visible_seen = false;
    run.replay_terminal_boundary_seen = false;
    run.turn.end();
    run.prompt_ready_event.clear();
    _cancel_replay_idle_release(run);
    run.renderer->_stop_thinking_status();
    run.renderer->begin_historical_replay();
    run.renderer->set_live_status_enabled(false);
}

}  // namespace mirvel::corvane
