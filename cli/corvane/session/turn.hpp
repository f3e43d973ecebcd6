#pragma once
// One query's turn, from its send to its end, and what the live messages of
// the run have shown. Every flag here changes only through these operations,
// so who ends a turn, and how, reads in one place. Loop thread only.

#include "corvane/session/clock.hpp"
#include "util/async.hpp"

namespace mirvel::corvane {

class Turn {
public:
    // True from the send of a query until its turn ends (what a first Ctrl+C asks).
    bool in_progress() const { return in_progress_; }
    // Set when the turn is over; the waits of both flows watch it.
    util::Event& complete_event() { return complete_; }
    bool complete() const { return complete_.is_set(); }

    // Before a query goes out: an end seen earlier (a replayed one, the
    // previous turn's) is not this query's end.
    void clear_completion() { complete_.clear(); }
    // The query is out.
    void started() { in_progress_ = true; }
    // A terminal message, a reconnect or a failed task ended it.
    void end() {
        in_progress_ = false;
        complete_.set();
    }
    // The service ended the connection while the turn ran: ended as above,
    // and the one-shot ending judges it like an idle finish.
    void end_by_connection_close() {
        connection_ended_mid_turn_ = true;
        end();
    }
    bool connection_ended_mid_turn() const { return connection_ended_mid_turn_; }
    // A second Ctrl+C: whoever waits for the turn goes on; the run is stopping.
    void release_waiters() { complete_.set(); }
    // The run's clean-up: no turn runs any more.
    void drop() { in_progress_ = false; }

    // A live message (not replayed history), as classified for the one-shot ending.
    void note_live_message(bool completion_activity, bool user_visible_output) {
        if (completion_activity) {
            saw_completion_activity_ = true;
            last_activity_at_ = loop_now();
        }
        if (user_visible_output) saw_user_visible_output_ = true;
    }
    bool saw_completion_activity() const { return saw_completion_activity_; }
    bool saw_user_visible_output() const { return saw_user_visible_output_; }
    // When the last completion activity came.
    LoopClock::time_point last_activity_at() const { return last_activity_at_; }

private:
    bool in_progress_ = false;
    util::Event complete_;
    bool saw_completion_activity_ = false;
    bool saw_user_visible_output_ = false;
    LoopClock::time_point last_activity_at_ = loop_now();
    bool connection_ended_mid_turn_ = false;
};

}  // namespace mirvel::corvane
