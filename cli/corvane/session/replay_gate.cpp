#include "corvane/session/replay_gate.hpp"

#include "corvane/constants.hpp"
#include "corvane/session/clock.hpp"
#include "corvane/common/connection.hpp"

namespace mirvel::corvane {
namespace {

// The history of a resumed thread comes first; a service that never binds the
// thread or never goes quiet does not hold a query back longer than this.
constexpr auto REPLAY_WAIT = std::chrono::seconds(10);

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

ReplayGate::ReplayGate(boost::asio::any_io_executor loop, SessionView& view) : loop_(std::move(loop)), view_(view) {}

void ReplayGate::hold_for_resumed_thread(bool announce_binding) {
    replay_boundary_pending_ = true;
    binding_notice_pending_ = announce_binding;
    prompt_ready_.clear();
}

bool ReplayGate::take_binding_notice() {
    if (!binding_notice_pending_) return false;
    binding_notice_pending_ = false;
    return true;
}

void ReplayGate::apply_binding(std::optional<bool> is_new) {
    switch (_replay_binding_action(replay_boundary_pending_, history_replay_active_, is_new, !prompt_ready())) {
        case ReplayAction::start_replay:
            start_replay();
            break;
        case ReplayAction::release:
            cancel_idle_release();
            release_prompt();
            break;
        case ReplayAction::nothing:
            break;
    }
}

void ReplayGate::note_replayed_message(bool user_visible, bool terminal) {
    if (user_visible) replay_user_visible_seen_ = true;
    if (terminal) replay_terminal_boundary_seen_ = true;
    arm_idle_release();
}

void ReplayGate::resume_complete() {
    cancel_idle_release();
    release_prompt();
    binding_notice_pending_ = false;
}

void ReplayGate::release_if_held() {
    if (prompt_ready()) return;
    cancel_idle_release();
    release_prompt();
}

void ReplayGate::start_replay() {
    history_replay_active_ = true;
    replay_user_visible_seen_ = false;
    replay_terminal_boundary_seen_ = false;
    prompt_ready_.clear();
    view_.set_live_status_enabled(false);
    // A resumed thread may replay nothing at all and send no end mark: the
    // idle timer brings the prompt back then too.
    arm_idle_release();
}

void ReplayGate::cancel_idle_release() {
    replay_idle_release_task_.cancel();
    replay_idle_release_task_ = SessionTask();
}

void ReplayGate::release_prompt() {
    view_.flush_pending_historical_asks();
    history_replay_active_ = false;
    replay_boundary_pending_ = false;
    replay_user_visible_seen_ = false;
    replay_terminal_boundary_seen_ = false;
    replay_last_message_ts_.reset();
    prompt_ready_.set();
    view_.set_live_status_enabled(base_live_status_enabled_);
}

// Releases the prompt once no newer replayed message came in `idle`.
boost::asio::awaitable<void> ReplayGate::release_when_idle(LoopClock::time_point started_at, Seconds idle) {
    // A cancelled timer ends here, inside the sleep, without touching the gate.
    co_await sleep_on_loop(idle);
    if (!history_replay_active_) co_return;
    if (!replay_last_message_ts_ || *replay_last_message_ts_ != started_at) co_return;
    release_prompt();
}

void ReplayGate::arm_idle_release() {
    if (!history_replay_active_) return;
    const LoopClock::time_point started_at = loop_now();
    replay_last_message_ts_ = started_at;
    cancel_idle_release();
    const Seconds idle((replay_terminal_boundary_seen_ || !replay_user_visible_seen_)
                           ? PROMPT_SHELL_REPLAY_IDLE_SECONDS
                           : PROMPT_SHELL_REPLAY_HARD_IDLE_SECONDS);
    // The timer's own failure (a view error) ends only the timer.
    replay_idle_release_task_.start(loop_, release_when_idle(started_at, idle));
}

void ReplayGate::begin_reconnect(bool expect_history) {
    binding_notice_pending_ = true;
    replay_boundary_pending_ = expect_history;
    history_replay_active_ = false;
    replay_last_message_ts_.reset();
    replay_user_visible_seen_ = false;
    replay_terminal_boundary_seen_ = false;
    prompt_ready_.clear();
    cancel_idle_release();
}

boost::asio::awaitable<void> ReplayGate::wait_for_replay_end() {
    if (prompt_ready()) co_return;
    const bool released = co_await prompt_ready_.wait_for(REPLAY_WAIT);
    if (!released) {
        cancel_idle_release();
        release_prompt();
    }
}

}  // namespace mirvel::corvane
