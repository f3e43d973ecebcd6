// The session's state machine in process: turns, the replay gate, the one-shot
// endings, Ctrl+C in each state and every way a run stops, against a scripted
// connection and a recording view.

#include "session_fakes.hpp"

#include <gtest/gtest.h>

using namespace session_fakes;

namespace {

// RecordingView records a warning notice as "warning " followed by its text, so this is the exact
// event the one-shot and stop tests look for when the service closes the connection.
const std::string CLOSED_NOTICE = "warning the service closed the connection before the turn ended";

// Matches a whole recorded send such as "query one" or "close", not a prefix.
bool sent(SessionWorld& w, const std::string& what) { return has(w.connection.sent, what); }

// Indents each event on its own line so the failure output stays readable.
std::string joined(const Events& events) {
    std::string out;
    for (const auto& e : events) out += "  " + e + "\n";
    return out;
}

// Dumps what was sent, what the view showed and what the console printed. A failed assertion
// therefore shows the whole run and not just the last value.
std::string story(const SessionWorld& w) {
    return "sent:\n" + joined(w.connection.sent) + "view:\n" + joined(w.view.events) + "console:\n" +
           joined(w.console);
}

}  // namespace

// Runs once for each terminal type, because either one must end the turn. Both lines are typed
// before the loop runs. The second query may go out only after the first turn's terminal message
// arrives.
TEST(SessionTurn, OneTurnAtATimeAndEachEndsWithItsTerminalMessage) {
    for (const std::string terminal : {"complete", "terminated"}) {
        SCOPED_TRACE(terminal);
        SessionWorld w;
        w.start();
        w.type("one");
        w.type("two");
        ASSERT_TRUE(w.run_until([&] { return sent(w, "query one"); })) << story(w);
        // Lets any ready handler run, so a "query two" sent too early would already be recorded
        // when it is checked.
        w.settle();
        EXPECT_TRUE(w.run.turn.in_progress());
        EXPECT_FALSE(sent(w, "query two")) << "a second query went out while the first turn ran";

        w.connection.push(answer("first"));
        w.connection.push(msg(terminal));
        ASSERT_TRUE(w.run_until([&] { return sent(w, "query two"); })) << story(w);
        // Ends the second turn before input ends. read_line then throws EndOfInput, and the run
        // finishes with status 0.
        w.connection.push(msg("complete"));
        w.end_input();
        ASSERT_TRUE(w.run_to_end()) << story(w);
        EXPECT_EQ(w.ending.status, 0);
        EXPECT_FALSE(w.run.turn.in_progress());
        EXPECT_TRUE(has(w.view.events, "live answer"));
        // The run closes with a terminate message, last.
        const Events tail(w.connection.sent.end() - 2, w.connection.sent.end());
        EXPECT_EQ(tail, (Events{"terminate", "close"})) << story(w);
    }
}

// The prompt is held before the run starts, so the typed line cannot go out until a binding
// arrives. The cases cover release by the resume_complete mark, by a new thread, and by the stream
// going quiet. The last of these must happen within run_until's five-second limit. Only messages
// between the binding and the release show as history; the metadata and the resume_complete mark
// themselves are not recorded as history.
TEST(SessionReplay, AQueryWaitsForTheEndOfTheReplayAndHistoryIsNotLive) {
    struct Case {
        std::string name;
        std::vector<Json> replay;
        Events history;  // what the view showed as history, in order
    };
    const std::vector<Case> cases = {
        {"the end-of-replay mark", {bind(false), answer("old"), msg("complete"), msg("resume_complete")},
         {"history answer", "history complete"}},
        {"a new thread has nothing to replay", {bind(true)}, {}},
        {"a replay that goes quiet", {bind(false), answer("old"), msg("complete")}, {"history answer", "history complete"}},
        {"a binding without replay that goes quiet", {bind(false)}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionWorld w;
        w.run.gate.hold_for_resumed_thread(false);
        w.start();
        w.type("now");
        // Gives a premature send its chance to happen before asserting that none did.
        w.settle();
        EXPECT_FALSE(sent(w, "query now")) << "sent before the thread was bound";

        for (const auto& m : c.replay) w.connection.push(m);
        ASSERT_TRUE(w.run_until([&] { return sent(w, "query now"); })) << story(w);
        EXPECT_TRUE(w.run.gate.prompt_ready());
        EXPECT_FALSE(w.run.gate.replaying());

        w.connection.push(answer("new"));
        w.connection.push(msg("complete"));
        w.end_input();
        ASSERT_TRUE(w.run_to_end()) << story(w);
        Events history;
        // rfind at position 0 is a prefix test, which keeps only the "history " events in their
        // original order.
        for (const auto& e : w.view.events)
            if (e.rfind("history ", 0) == 0) history.push_back(e);
        EXPECT_EQ(history, c.history) << story(w);
        // Messages after the release are shown live, not as history.
        EXPECT_TRUE(has(w.view.events, "live answer")) << story(w);
        EXPECT_EQ(w.ending.status, 0);
    }
}

// A reconnect started mid-turn marks the turn complete and holds the prompt. A binding for an
// existing thread, followed by its replay and the resume_complete mark, then gives the prompt
// back. The binding notice is shown, the replayed answer is shown as history, and live status is
// switched on as the last view event.
TEST(SessionReplay, AReconnectEndsTheTurnAndHoldsThePromptUntilTheNewBinding) {
    SessionWorld w;
    w.start();
    w.type("one");
    ASSERT_TRUE(w.run_until([&] { return sent(w, "query one"); }));
    _begin_reconnect(w.run, true);
    EXPECT_FALSE(w.run.turn.in_progress());
    EXPECT_TRUE(w.run.turn.complete());
    EXPECT_FALSE(w.run.gate.prompt_ready());

    w.connection.push(bind(false));
    w.connection.push(answer("old"));
    w.connection.push(msg("resume_complete"));
    // Waits on the gate itself rather than on a send, since nothing is typed after the reconnect.
    ASSERT_TRUE(w.run_until([&] { return w.run.gate.prompt_ready(); })) << story(w);
    // The new binding is announced: the reconnect made its notice due.
    EXPECT_TRUE(has(w.view.events, "notice reusing thread T1")) << story(w);
    EXPECT_TRUE(has(w.view.events, "history answer"));
    EXPECT_EQ(w.view.events.back(), "live status on");
    w.end_input();
    ASSERT_TRUE(w.run_to_end());
}

// In one-shot mode the query comes from args and goes out at once. The status is 0 when some
// visible output arrived and 1 when none did. With plain output on, a lone tool_execution is not
// visible, which is what drives the status-1 cases. Every ending, including a connection error,
// still sends close.
TEST(SessionOneShot, Endings) {
    struct Case {
        std::string name;
        bool plain_output;
        std::vector<Json> messages;
        bool connection_ends;  // the service closes normally after the messages
        int status;
        std::vector<std::string> shown;  // view events or console lines
    };
    const std::vector<Case> cases = {
        {"completed", false, {answer("a"), msg("complete")}, false, 0,
         {"flush", "notice thread_id=T1 | reuse with --thread-id T1 or /resume T1"}},
        {"idle finish after visible output", false, {answer("a")}, false, 0,
         {"No explicit complete received after idle period; returning latest output.", "flush"}},
        {"idle finish without visible output", true, {msg("tool_execution")}, false, 1,
         {"error No final answer received."}},
        {"connection closed after visible output", false, {answer("a")}, true, 0, {CLOSED_NOTICE, "flush"}},
        {"connection closed without visible output", true, {msg("tool_execution")}, true, 1,
         {CLOSED_NOTICE, "error No final answer received."}},
        {"connection error", false, {msg("_connection_error", {{"error_message", "link lost"}})}, false, 0, {"flush"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionWorld w;
        // Sets the thread up front so the completion hint names T1.
        w.connection.thread = "T1";
        w.run.args.query = "q";
        w.run.args.timeout = 30;
        w.run.non_interactive = true;
        w.run.plain_output = c.plain_output;
        // Idle finish only where no connection end is scripted, so the two do not race.
        w.run.idle_finish = mirvel::corvane::Seconds(c.connection_ends ? 0.0 : 0.05);
        w.start(true);
        ASSERT_TRUE(w.run_until([&] { return sent(w, "query q"); })) << story(w);
        for (const auto& m : c.messages) w.connection.push(m);
        // Settling first lets the pushed messages be handled before connection_ended starts
        // reporting true, so the output is seen before the end.
        if (c.connection_ends) {
            w.settle();
            w.connection.ended = true;
        }
        ASSERT_TRUE(w.run_to_end()) << story(w);
        EXPECT_EQ(w.ending.status, c.status) << story(w);
        // An expected text may appear either as a view event or as a console line, so both are
        // searched.
        for (const auto& s : c.shown)
            EXPECT_TRUE(has(w.view.events, s) || has(w.console, s)) << "missing: " << s << "\n" << story(w);
        EXPECT_TRUE(sent(w, "close"));
    }
}

// Each state is pressed once and twice. A typed "^C" line makes read_line throw KeyboardInterrupt;
// otherwise _handle_sigint is called as the signal would be. The first press always prints a
// notice, and an interrupt goes out only when a turn is running. A second press ends the run with
// status 0, sends terminate and ends the process.
TEST(SessionCtrlC, EachState) {
    enum class State { idle, turn, replay_held, one_shot_turn };
    struct Case {
        std::string name;
        State state;
        bool typed;  // pressed in the line editor rather than as a signal
        std::string first_notice;
        bool interrupt_sent;
    };
    const std::string NO_TURN = "No active turn to interrupt. Press Ctrl+C again to exit.";
    const std::string SENT = "Interrupt sent. Press Ctrl+C again to exit.";
    const std::vector<Case> cases = {
        {"idle", State::idle, false, NO_TURN, false},
        {"idle, typed at the prompt", State::idle, true, NO_TURN, false},
        {"during a turn", State::turn, false, SENT, true},
        {"while the prompt waits for the replay", State::replay_held, false, NO_TURN, false},
        {"during the one-shot turn", State::one_shot_turn, false, SENT, true},
    };
    for (const auto& c : cases) {
        for (const int presses : {1, 2}) {
            SCOPED_TRACE(c.name + ", pressed " + std::to_string(presses) + " time(s)");
            SessionWorld w;
            if (c.state == State::replay_held) w.run.gate.hold_for_resumed_thread(false);
            // A one-shot run needs its query and timeout before start, since the query goes out
            // without typing.
            if (c.state == State::one_shot_turn) {
                w.run.args.query = "q";
                w.run.args.timeout = 30;
            }
            w.start(c.state == State::one_shot_turn);
            if (c.state == State::turn) w.type("long");
            if (c.state == State::turn || c.state == State::one_shot_turn) {
                ASSERT_TRUE(w.run_until([&] { return w.run.turn.in_progress(); })) << story(w);
            }
            w.settle();

            // The typed path settles after pushing, so the editor's interrupt is handled before
            // the notice is awaited.
            const auto press = [&] {
                if (c.typed) {
                    w.type("^C");
                    w.settle();
                } else {
                    _handle_sigint(w.run);
                }
            };
            press();
            ASSERT_TRUE(w.run_until([&] { return has(w.console, c.first_notice); })) << story(w);
            w.settle();
            EXPECT_EQ(sent(w, "interrupt"), c.interrupt_sent) << story(w);
            if (presses == 1) {
                // The run goes on: the turn still waits for the service to end it.
                EXPECT_FALSE(w.run.stop_event.is_set());
                // An interrupt leaves the turn open: only the service's terminated message ends
                // it.
                EXPECT_EQ(w.run.turn.in_progress(), c.interrupt_sent);
                w.connection.push(msg("terminated"));
                w.end_input();
                // In the held state a new-thread binding releases the prompt, so the queued end of
                // input can be read and the run can finish.
                if (c.state == State::replay_held) w.connection.push(bind(true));
                ASSERT_TRUE(w.run_to_end()) << story(w);
                EXPECT_EQ(w.process_ends, 0);
                EXPECT_EQ(w.ending.status, 0);
                continue;
            }
            press();
            ASSERT_TRUE(w.run_to_end()) << story(w);
            EXPECT_EQ(w.ending.status, 0);
            EXPECT_TRUE(has(w.console, "Exiting (double Ctrl+C)")) << story(w);
            EXPECT_TRUE(sent(w, "terminate")) << story(w);
            // The process ends shortly after, whether or not the run has.
            EXPECT_TRUE(w.run_until([&] { return w.process_ends == 1; })) << story(w);
        }
    }
}

// Each way a run stops leaves it with both tasks finished, no turn in progress and close as the
// last send. The status is 1 only for a failed send. No input is ended here except in the
// end-of-input case, so each stop must finish the run by itself.
TEST(SessionStop, EveryPath) {
    enum class Stop { end_of_input, exit_command, quit_command, connection_error, closed_mid_turn, closed_idle,
                      double_ctrl_c, failed_send };
    struct Case {
        std::string name;
        Stop stop;
        int status;
        std::string shown;  // a view event or console line the run ends with
    };
    const std::vector<Case> cases = {
        {"end of input", Stop::end_of_input, 0, ""},
        {"/exit", Stop::exit_command, 0, ""},
        {"/quit", Stop::quit_command, 0, ""},
        {"a connection error", Stop::connection_error, 0, "error Failed to reach the websocket endpoint."},
        {"the service closes mid-turn", Stop::closed_mid_turn, 0, CLOSED_NOTICE},
        // Said at once, not when the next query fails to go out.
        {"the service closes while the shell is idle", Stop::closed_idle, 0, CLOSED_NOTICE},
        {"Ctrl+C twice", Stop::double_ctrl_c, 0, "Exiting (double Ctrl+C)"},
        // The service has gone but nothing said so yet: the failed send is
        // shown and the run ends instead of waiting for a turn that never comes.
        {"a query that cannot be sent", Stop::failed_send, 1, "error CLI invocation failed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionWorld w;
        w.start();
        w.settle();
        switch (c.stop) {
            case Stop::end_of_input: w.end_input(); break;
            // "never" is queued behind the command to prove that the loop stops reading after
            // /exit.
            case Stop::exit_command: w.type("/exit"); w.type("never"); break;
            case Stop::quit_command: w.type("/quit"); w.type("never"); break;
            case Stop::connection_error:
                w.connection.push(msg("_connection_error", {{"error_message", "link lost"}}));
                break;
            case Stop::closed_mid_turn:
                w.type("one");
                ASSERT_TRUE(w.run_until([&] { return w.run.turn.in_progress(); }));
                w.connection.ended = true;
                break;
            case Stop::closed_idle: w.connection.ended = true; break;
            case Stop::double_ctrl_c: _handle_sigint(w.run); _handle_sigint(w.run); break;
            // send_fails makes check_open throw, so the query send fails while the connection
            // still reports itself open.
            case Stop::failed_send: w.connection.send_fails = true; w.type("hello"); break;
        }
        // Input stays open: the run ends by the stop alone.
        ASSERT_TRUE(w.run_to_end()) << story(w);
        EXPECT_EQ(w.ending.status, c.status) << story(w);
        if (!c.shown.empty()) {
            EXPECT_TRUE(has(w.view.events, c.shown) || has(w.console, c.shown)) << "missing: " << c.shown << "\n"
                                                                               << story(w);
        }
        EXPECT_FALSE(sent(w, "query never"));
        EXPECT_TRUE(w.run.input_task.finished());
        EXPECT_TRUE(w.run.recv_task.finished());
        EXPECT_FALSE(w.run.turn.in_progress());
        // Close comes after any terminate, because FakeConnection::close appends "terminate"
        // before "close".
        EXPECT_EQ(w.connection.sent.back(), "close") << story(w);
    }
}
