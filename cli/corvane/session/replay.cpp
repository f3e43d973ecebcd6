// The run's entry points to the replay gate; a reconnect also ends the turn.

#include "corvane/session/ops.hpp"

namespace mirvel::corvane {

void _apply_replay_binding_decision(Session& run, std::optional<bool> is_new) { run.gate.apply_binding(is_new); }
void _cancel_replay_idle_release(Session& run) { run.gate.cancel_idle_release(); }
void _release_prompt_after_replay(Session& run) { run.gate.release_prompt(); }

void _begin_reconnect(Session& run, bool expect_history) {
    run.gate.begin_reconnect(expect_history);
    run.turn.end();
    run.view._stop_thinking_status();
    run.view.begin_historical_replay();
    run.view.set_live_status_enabled(false);
}

boost::asio::awaitable<void> wait_for_replay_end(Session& run) { co_await run.gate.wait_for_replay_end(); }

}  // namespace mirvel::corvane
