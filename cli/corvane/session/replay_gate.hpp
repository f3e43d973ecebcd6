#pragma once
// When the prompt may come back while a resumed thread replays its history.
// The replayed messages are shown as history, not as a live answer; the
// prompt-ready event stays clear until the service marks the end of the
// replay, the binding says there is none, or the replay goes quiet. Every
// replay flag changes only here. Loop thread only.

#include "corvane/session/clock.hpp"
#include "corvane/common/task.hpp"
#include "util/async.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <optional>

namespace mirvel::corvane {

class SessionView;

enum class ReplayAction { nothing, start_replay, release };

// What a binding does to the replay state: the binding decision table, plus a
// release for a prompt still held after a reconnect that expects no history.
ReplayAction _replay_binding_action(bool replay_boundary_pending, bool history_replay_active,
                                    std::optional<bool> is_new, bool prompt_held);

class ReplayGate {
public:
    ReplayGate(boost::asio::any_io_executor loop, SessionView& view);
    ReplayGate(const ReplayGate&) = delete;
    ReplayGate& operator=(const ReplayGate&) = delete;

    // Set-up: a run on a thread the user named holds its first prompt until
    // the service has bound the thread and any replay has ended; the shell
    // also announces the binding. Any other run has its prompt at once.
    void hold_for_resumed_thread(bool announce_binding);
    void open_at_once() { prompt_ready_.set(); }
    // The live status the run wants outside a replay.
    void set_base_live_status(bool enabled) { base_live_status_enabled_ = enabled; }
    bool base_live_status_enabled() const { return base_live_status_enabled_; }

    util::Event& prompt_ready_event() { return prompt_ready_; }
    bool prompt_ready() const { return prompt_ready_.is_set(); }
    bool replaying() const { return history_replay_active_; }

    // A binding arrived: true once when its notice is due.
    bool take_binding_notice();
    void apply_binding(std::optional<bool> is_new);
    // A message that arrived during the replay.
    void note_replayed_message(bool user_visible, bool terminal);
    // The service's end-of-replay mark.
    void resume_complete();
    // Releases a prompt that is still held (after a failed command).
    void release_if_held();

    void cancel_idle_release();
    void release_prompt();
    void arm_idle_release();
    // The gate's part of a reconnect: hold the prompt until the new binding
    // (and the replay it may start) says otherwise.
    void begin_reconnect(bool expect_history);

    // Returns once a replay that is expected or running has ended, ending it
    // after a bounded wait.
    boost::asio::awaitable<void> wait_for_replay_end();

private:
    boost::asio::awaitable<void> release_when_idle(LoopClock::time_point started_at, Seconds idle);
    void start_replay();

    boost::asio::any_io_executor loop_;
    SessionView& view_;
    bool base_live_status_enabled_ = true;
    bool history_replay_active_ = false;
    bool binding_notice_pending_ = false;
    bool replay_boundary_pending_ = false;
    bool replay_user_visible_seen_ = false;
    bool replay_terminal_boundary_seen_ = false;
    std::optional<LoopClock::time_point> replay_last_message_ts_;
    SessionTask replay_idle_release_task_;
    util::Event prompt_ready_;
};

}  // namespace mirvel::corvane
