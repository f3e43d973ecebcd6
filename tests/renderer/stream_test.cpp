// Streams, questions, history replay, the live status and the renderer's own
// screens (banner, help, errors, thinking history).

#include "agent_messages.hpp"
#include "capture.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace renderer_test;


// Unlike delta, each snapshot carries the message's whole text so far.
Json snapshot(const std::string& id, const std::string& text) {
    return Json{{"type", "answer"}, {"message_id", id}, {"content", text}};
}

class Streaming : public testing::Test {
protected:
    // Turns the live status off, so that the captured output holds only content, and starts a
    // turn.
    r::StreamRenderer make(RendererSetup setup = {}) {
        r::StreamRenderer renderer(options_for(setup));
        renderer.set_live_status_enabled(false);
        renderer.reset_turn_state();
        return renderer;
    }
    Capture capture;
};

TEST_F(Streaming, DeltasAppendAndCompleteBlocksShowAtOnce) {
    auto renderer = make();
    // "\n\n" ends the first paragraph, so "Hello" is written at once. The blank line that
    // separates it from the next block comes out later, as the leading "\n" of "\nWorld\n".
    renderer.render_message(delta("Hel", "m"));
    renderer.render_message(delta("lo\n\nWor", "m"));
    // The first paragraph is complete; the second still grows.
    EXPECT_EQ(capture.take(), "Hello\n");
    renderer.render_message(delta("ld", "m"));
    EXPECT_EQ(capture.take(), "");
    // complete writes the open tail.
    renderer.render_message(Json{{"type", "complete"}});
    EXPECT_EQ(capture.take(), "\nWorld\n");
}

TEST_F(Streaming, DeltaMemberContinuesAnyType) {
    // In chat mode (im), text is held until flush_deferred_output.
    auto renderer = make({.im = true});
    renderer.render_message(Json{{"type", "message"}, {"id", 7}, {"delta", "a "}});
    renderer.render_message(Json{{"type", "message"}, {"id", 7}, {"delta", "b"}});
    renderer.flush_deferred_output();
    EXPECT_EQ(capture.take(), "a b\n");
}

// Snapshots with the same id replace each other, and an identical snapshot changes nothing. Only
// the last text is printed, and only once, in both modes.
TEST_F(Streaming, SnapshotsReplaceAndAreNotRepeated) {
    for (bool im : {false, true}) {
        auto renderer = make({.im = im});
        renderer.render_message(snapshot("m", "One"));
        renderer.render_message(snapshot("m", "One two"));
        renderer.render_message(snapshot("m", "One two"));
        renderer.render_message(snapshot("m", "One two three"));
        renderer.render_message(Json{{"type", "complete"}});
        EXPECT_EQ(capture.take(), "One two three\n") << (im ? "chat" : "terminal");
    }
}

TEST_F(Streaming, FinalCopyOfAStreamedAnswerIsNotPrintedTwice) {
    for (bool im : {false, true}) {
        auto renderer = make({.im = im});
        renderer.render_message(delta("The answer.", "d1"));
        renderer.render_message(Json{{"type", "final_answer"}, {"content", "The answer."}});
        renderer.render_message(Json{{"type", "complete"}});
        EXPECT_EQ(capture.take(), "The answer.\n") << (im ? "chat" : "terminal");
    }
}

// "First draft." was already written. The new snapshot does not continue it, so the revision is
// written anew instead of being appended.
TEST_F(Streaming, RevisionOfWrittenTextIsShownAnew) {
    auto renderer = make();
    renderer.render_message(snapshot("m", "First draft.\n\nTail"));
    EXPECT_EQ(capture.take(), "First draft.\n");
    renderer.render_message(snapshot("m", "Second draft."));
    renderer.render_message(Json{{"type", "complete"}});
    EXPECT_EQ(capture.take(), "\nSecond draft.\n");
}

TEST_F(Streaming, HeldBackTextComesBeforeOtherLines) {
    auto renderer = make();
    renderer.render_message(delta("Let me check", "m"));
    renderer.render_message(Json{{"type", "tool_execution"}, {"tool_name", "ls"}, {"id", "t"}});
    renderer.render_message(delta(" the files.", "m"));
    renderer.render_message(Json{{"type", "complete"}});
    // The tool line interrupts the held text, which is written first. The continuation comes after
    // it with its leading space dropped.
    EXPECT_EQ(capture.take(), "Let me check\n\n⚙ ls\n\nthe files.\n");
}

TEST_F(Streaming, ChatHoldsAnswersUntilTheyEnd) {
    auto renderer = make({.im = true});
    renderer.render_message(delta("Part one, ", "m"));
    renderer.render_message(delta("part two.", "m"));
    EXPECT_EQ(capture.take(), "");
    // A question is shown after the text that came before it.
    renderer.render_message(
        Json{{"type", "ask_message"}, {"id", "q"}, {"status", "called"}, {"questions", Json::array({"Go on?"})}});
    EXPECT_EQ(capture.take(), "Part one, part two.\n\n**Question:** Go on?\n");
    renderer.flush_deferred_output();
    EXPECT_EQ(capture.take(), "");
}

TEST_F(Streaming, ChatKeepsMarkdownAsWritten) {
    auto renderer = make({.im = true});
    const std::string text = "# Title\n\n- a\n- b\n\n```js\nx()\n```\n\n| h |\n|---|\n| 1 |";
    // The text is fed in 3-byte deltas and must come out unchanged, apart from a final newline.
    for (std::size_t i = 0; i < text.size(); i += 3) renderer.render_message(delta(text.substr(i, 3), "m"));
    renderer.flush_deferred_output();
    EXPECT_EQ(capture.take(), text + "\n");
}

TEST_F(Streaming, ResetStartsAFreshTurn) {
    auto renderer = make();
    renderer.render_message(snapshot("m", "Same words."));
    renderer.render_message(Json{{"type", "complete"}});
    // reset_turn_state forgets what was shown, so the same id and text are shown again.
    renderer.reset_turn_state();
    renderer.render_message(snapshot("m", "Same words."));
    renderer.render_message(Json{{"type", "complete"}});
    EXPECT_EQ(capture.take(), "Same words.\n\nSame words.\n");
}

// ---- questions

const Json QUESTIONS = Json::array({Json{{"question", "Pick one"}, {"options", Json::array({"x", Json{{"label", "y"}}})}}});

TEST_F(Streaming, LivePendingQuestionIsReturnedOnce) {
    auto renderer = make();
    const Json msg{{"type", "ask_user_input"}, {"message_id", "q1"}, {"status", "pending"}, {"questions", QUESTIONS}};
    const auto first = renderer.render_message(msg);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->message_id, "q1");
    // Plain-string options are turned into label objects.
    EXPECT_EQ(first->questions,
              Json::array({Json{{"question", "Pick one"}, {"options", Json::array({Json{{"label", "x"}}, Json{{"label", "y"}}})}}}));
    // The same pending message a second time yields no request.
    EXPECT_FALSE(renderer.render_message(msg).has_value());
    // A new turn may ask it again.
    renderer.reset_turn_state();
    EXPECT_TRUE(renderer.render_message(msg).has_value());
}

TEST_F(Streaming, QuestionRequestShapes) {
    struct Case {
        Json msg;
        std::optional<std::string> id;  // no value: no request
        Json questions;
    };
    const Json one = Json::array({Json{{"question", "Q"}}});
    // In order, the cases show that a numeric id becomes the string "12", and that message_id wins
    // over id. A questions string or a content string becomes one question object, and status
    // "called" still asks. With no id at all, the id is "". Answered, error and cancelled messages
    // ask nothing.
    const std::vector<Case> cases = {
        {Json{{"type", "ask_message"}, {"id", 12}, {"payload", {{"questions", one}}}}, "12", one},
        {Json{{"type", "askuserinput"}, {"message_id", "m"}, {"id", "other"}, {"questions", "Q"}}, "m", one},
        {Json{{"type", "ask_message"}, {"message_id", "m"}, {"content", "Q"}}, "m", one},
        {Json{{"type", "ask_message"}, {"message_id", "m"}, {"status", "called"}, {"questions", one}}, "m", one},
        {Json{{"type", "ask_message"}, {"questions", one}}, "", one},
        {Json{{"type", "ask_message"}, {"message_id", "m"}, {"status", "answered"}, {"questions", one}}, std::nullopt, {}},
        {Json{{"type", "ask_message"}, {"message_id", "m"}, {"status", "error"}, {"questions", one}}, std::nullopt, {}},
        {Json{{"type", "ask_message"}, {"message_id", "m"}, {"status", "cancelled"}, {"questions", one}}, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        auto renderer = make();
        const auto request = renderer.render_message(c.msg);
        ASSERT_EQ(request.has_value(), c.id.has_value()) << c.msg.dump();
        if (!request) continue;
        EXPECT_EQ(request->message_id, *c.id) << c.msg.dump();
        EXPECT_EQ(request->questions, c.questions) << c.msg.dump();
    }
    // Drops the output, since only the requests are checked.
    capture.take();
}

TEST_F(Streaming, ReplayedQuestionsAreKeptAndShownAsPast) {
    auto renderer = make();
    renderer.begin_historical_replay();
    const Json pending{{"type", "ask_message"}, {"message_id", "old"}, {"questions", QUESTIONS}};
    // During replay, questions are not returned as requests.
    EXPECT_FALSE(renderer.render_message(pending, true).has_value());
    EXPECT_FALSE(renderer.render_message(Json{{"type", "ask_message"}, {"message_id", "done"}, {"questions", QUESTIONS}}, true)
                     .has_value());
    // A later replayed message that answers one of them takes it off the list.
    renderer.render_message(Json{{"type", "ask_message"}, {"message_id", "done"}, {"status", "answered"}, {"questions", QUESTIONS}},
                            true);
    renderer.flush_pending_historical_asks();
    // The output shows the answered question before the one still open.
    EXPECT_EQ(capture.take(),
              "── history ──\n"
              "\n✓ Answered: Pick one\n"
              "\n? Pick one (from the history, not answered)\n  x / y\n"
              "\n── end of history ──\n");
    // Flushed questions are gone, and a live one with the same id is asked.
    renderer.flush_pending_historical_asks();
    EXPECT_EQ(capture.take(), "");
    // The id "old" was asked only in history, so the live message is asked.
    EXPECT_TRUE(renderer.render_message(pending).has_value());
}

// ---- live status

class LiveStatus : public testing::Test {
protected:
    // Colour on: the console takes control sequences. Output is read without colours.
    static r::StreamRendererOptions live(RendererSetup setup = {}) {
        setup.color = true;
        return options_for(setup);
    }
    // Strips only the colour codes. "\r" and the erase sequence stay, so tests can see the
    // redraws.
    std::string take() { return without_sgr(capture.take()); }
    Capture capture;
};

TEST_F(LiveStatus, DrawnInPlaceAndClearedBeforeOtherLines) {
    r::StreamRenderer renderer(live());
    renderer.reset_turn_state();
    std::string out = take();
    EXPECT_NE(out.find("Thinking…"), std::string::npos);
    EXPECT_EQ(out.find('\n'), std::string::npos);  // one line, redrawn in place

    // A new step gets a line of its own in the scrollback, and the status below names it.
    renderer.render_message(Json{{"type", "step_started"}, {"title", "Reading the docs"}});
    out = take();
    // "\r\x1b[2K" erases the status before the step line is written. The redrawn status then shows
    // the step name followed by "  (".
    EXPECT_EQ(out.rfind("\r\x1b[2K· Reading the docs\n", 0), 0u) << out;
    EXPECT_NE(out.find("Reading the docs  ("), std::string::npos) << out;
    // Its progress changes the status line only, still under the step's name.
    renderer.render_message(Json{{"type", "step_progress"}, {"content", "page 2"}});
    out = take();
    EXPECT_EQ(out.rfind("\r\x1b[2K", 0), 0u);
    EXPECT_NE(out.find("Reading the docs page 2"), std::string::npos) << out;
    EXPECT_EQ(out.find('\n'), std::string::npos);

    renderer.render_message(Json{{"type", "tool_execution"}, {"tool_name", "grep"}, {"id", "t"}});
    out = take();
    // The status line goes, the tool line is written, the status comes back below it.
    EXPECT_EQ(out.rfind("\r\x1b[2K⚙ grep\n", 0), 0u) << out;
    EXPECT_NE(out.find("Running grep"), std::string::npos);

    // The first stop erases the line. A second stop writes nothing.
    renderer._stop_thinking_status();
    EXPECT_EQ(take(), "\r\x1b[2K");
    renderer._stop_thinking_status();
    EXPECT_EQ(take(), "");
}

TEST_F(LiveStatus, ShowsElapsedTimeAndTheCurrentThought) {
    std::chrono::steady_clock::time_point now{std::chrono::seconds(100)};
    auto options = live();
    // An injected clock. The 65 seconds between the reset at 100 s and the thought at 165 s show
    // as "1m 05s".
    options.clock = [&now] { return now; };
    r::StreamRenderer renderer(options);
    renderer.reset_turn_state();
    now = std::chrono::steady_clock::time_point{std::chrono::seconds(165)};
    renderer.render_message(Json{{"type", "agent_thinking"}, {"id", "t"}, {"delta", "first idea\nsecond idea"}});
    const std::string out = take();
    // The status shows the thought's last line.
    EXPECT_NE(out.find("Thinking… second idea"), std::string::npos) << out;
    EXPECT_NE(out.find("1m 05s"), std::string::npos) << out;
}

TEST_F(LiveStatus, NeverWithoutControlSequencesOrWhenDisabledOrOutsideATurn) {
    {
        r::StreamRenderer plain(live({.im = true}));
        plain.reset_turn_state();
        plain.render_message(Json{{"type", "step_started"}, {"title", "x"}});
        plain._stop_thinking_status();
    }
    {
        r::StreamRenderer disabled(live());
        disabled.set_live_status_enabled(false);
        disabled.reset_turn_state();
        disabled.render_message(Json{{"type", "agent_thinking"}, {"content", "x"}});
    }
    {
        // A terminal that takes no control sequences (colour off) gets no status line.
        r::StreamRenderer no_control(options_for({}));
        no_control.reset_turn_state();
        no_control.render_message(Json{{"type", "step_started"}, {"title", "x"}});
    }
    {
        // Before any query (between turns) progress draws nothing over the prompt.
        r::StreamRenderer idle(live());
        idle.render_message(Json{{"type", "step_progress"}, {"title", "x"}});
        idle.render_message(Json{{"type", "tool_progress"}, {"tool_name", "x"}});
    }
    EXPECT_EQ(take().find('\x1b'), std::string::npos);
}

TEST_F(LiveStatus, EndsWithTheTurnAndBeforeAQuestion) {
    for (const Json& msg : {Json{{"type", "complete"}}, Json{{"type", "terminated"}}, Json{{"type", "_connection_error"}},
                            Json{{"type", "ask_message"}, {"message_id", "q"}, {"questions", QUESTIONS}}}) {
        r::StreamRenderer renderer(live());
        renderer.reset_turn_state();
        take();
        renderer.render_message(msg);
        const std::string out = take();
        // Every ending message erases the status line and does not redraw it.
        EXPECT_EQ(out.rfind("\r\x1b[2K", 0), 0u) << msg.dump();
        EXPECT_EQ(out.find("Thinking"), std::string::npos) << msg.dump();
        // A late step is a line either way; after a question the turn goes on, and its status comes back.
        renderer.render_message(Json{{"type", "step_started"}, {"title", "late"}});
        const std::string late = take();
        EXPECT_NE(late.find("· late\n"), std::string::npos) << msg.dump();
        // The status, with its interrupt hint, comes back only after a question. After complete,
        // terminated or a connection error, it does not.
        EXPECT_EQ(late.find("Ctrl+C to interrupt") != std::string::npos, msg.value("type", "") == "ask_message")
            << msg.dump();
    }
}

TEST_F(LiveStatus, ReplayTurnsItOff) {
    r::StreamRenderer renderer(live());
    renderer.reset_turn_state();
    take();
    renderer.begin_historical_replay();
    // Replay erases the status at once, and replayed thinking and steps draw nothing.
    EXPECT_EQ(take(), "\r\x1b[2K");
    renderer.render_message(Json{{"type", "agent_thinking"}, {"content", "old"}}, true);
    renderer.render_message(Json{{"type", "step_started"}, {"title", "old"}}, true);
    EXPECT_EQ(take(), "");
}

TEST_F(LiveStatus, StickyPlanStaysAboveTheStatusAndIsLeftOnScreen) {
    r::StreamRenderer renderer(live({.sticky_plan = true}));
    renderer.reset_turn_state();
    take();
    const Json plan{{"type", "collection_plan"}, {"plan", Json::array({Json{{"title", "A"}, {"status", "running"}}, "B"})}};
    renderer.render_message(plan);
    std::string out = take();
    // The header counts done items out of all items. A running item gets ◐ and an item with no
    // status gets ☐.
    EXPECT_NE(out.find("Plan (0/2)\n  ◐ A\n  ☐ B\n"), std::string::npos) << out;
    // Output above it redraws the plan and the status under the new line.
    renderer.render_message(Json{{"type", "tool_execution"}, {"tool_name", "ls"}});
    out = take();
    // The status line is erased, then the cursor moves up and erases the three plan rows before
    // the tool line is written.
    EXPECT_EQ(out.rfind("\r\x1b[2K\x1b[1A\x1b[2K\x1b[1A\x1b[2K\x1b[1A\x1b[2K⚙ ls\n\nPlan (0/2)", 0), 0u) << out;
    // The same plan again changes nothing; at the end the plan stays, the status goes.
    renderer.render_message(plan);
    renderer._stop_thinking_status();
    out = take();
    EXPECT_EQ(out.find("Plan"), std::string::npos) << out;
    // The last 5 bytes are "\r\x1b[2K". The plan is not redrawn or erased, so it stays on screen.
    EXPECT_EQ(out.substr(out.size() - 5), "\r\x1b[2K");
}

TEST_F(LiveStatus, TimerAnimatesAndStopsWithTheStatus) {
    boost::asio::io_context io;
    auto options = live();
    // With an executor, the renderer animates the status on a timer driven by this io_context.
    options.executor = io.get_executor();
    r::StreamRenderer renderer(options);
    renderer.reset_turn_state();
    const std::string first = take();
    ASSERT_EQ(io.run_one(), 1u);  // one spinner step
    const std::string step = take();
    EXPECT_EQ(step.rfind("\r\x1b[2K", 0), 0u);
    // Skips the 5-byte erase prefix and compares the next three bytes with the start of the first
    // frame.
    EXPECT_NE(step.substr(5, 3), first.substr(0, 3));  // another spinner frame
    renderer._stop_thinking_status();
    // Nothing is left to run: the event loop can end.
    const auto started = std::chrono::steady_clock::now();
    // io.run returns only when no work is left, so a timer still armed after the stop would hold
    // it past the 5-second bound.
    io.run();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST_F(LiveStatus, DestroyingTheRendererTakesTheStatusAwayAndStopsTheTimer) {
    boost::asio::io_context io;
    {
        auto options = live();
        options.executor = io.get_executor();
        r::StreamRenderer renderer(options);
        renderer.reset_turn_state();
        take();
    }
    // The destructor erases the status line. The io.run below returns, so no timer outlives the
    // renderer.
    EXPECT_EQ(take(), "\r\x1b[2K");
    io.run();
}

// What the renderer swallows is never lost: a handler gets it, else --debug
// writes it to standard error. The clock is the seam that fails here.
TEST_F(LiveStatus, SwallowedErrorsAreReported) {
    const struct {
        const char* name;
        bool debug;
        bool handler;
        const char* on_stderr;
    } cases[] = {
        {"debug writes it", true, false, "[DEBUG][RENDERER] reset_turn_state: clock broke [31m\n"},
        {"silent without debug", false, false, ""},
        {"the handler takes it", true, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto options = live();
        options.clock = []() -> std::chrono::steady_clock::time_point { throw std::runtime_error("clock broke \x1b[31m"); };
        options.debug = c.debug;
        std::vector<std::string> reported;
        // Cleared first, so that only the case decides whether a handler exists.
        options.on_swallowed_error = nullptr;
        if (c.handler) options.on_swallowed_error = [&](std::string_view what) { reported.emplace_back(what); };
        r::StreamRenderer renderer(options);
        testing::internal::CaptureStderr();
        renderer.reset_turn_state();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.on_stderr);
        if (c.handler) {
            EXPECT_EQ(reported, std::vector<std::string>{"reset_turn_state: clock broke \x1b[31m"});
        }
        take();
    }
}

TEST_F(LiveStatus, FailedTimerStepIsReported) {
    boost::asio::io_context io;
    auto options = live();
    options.executor = io.get_executor();
    bool broken = false;
    // The clock works for reset_turn_state and fails only in the timer step, whose error carries
    // the "timer: " prefix.
    options.clock = [&broken]() -> std::chrono::steady_clock::time_point {
        if (broken) throw std::runtime_error("clock broke");
        return {};
    };
    std::vector<std::string> reported;
    options.on_swallowed_error = [&](std::string_view what) { reported.emplace_back(what); };
    r::StreamRenderer renderer(options);
    renderer.reset_turn_state();
    broken = true;
    ASSERT_EQ(io.run_one(), 1u);  // one spinner step
    EXPECT_EQ(reported, std::vector<std::string>{"timer: clock broke"});
    renderer._stop_thinking_status();
    io.run();
}

// ---- thinking history

TEST_F(Streaming, ThinkingBlocksAreCachedPerTurn) {
    auto renderer = make();
    // Deltas with the same id join into one block, and id "b" makes a second one. The list shows
    // each block's first line and its length: "Second\nthought." is 15 characters, newline
    // included.
    renderer.render_message(Json{{"type", "agent_thinking"}, {"id", "a"}, {"delta", "First "}});
    renderer.render_message(Json{{"type", "agent_thinking"}, {"id", "a"}, {"delta", "thought."}});
    renderer.render_message(Json{{"type", "thinking_commentary"}, {"id", "b"}, {"content", "Second\nthought."}});
    capture.take();

    renderer.render_thinking_history();
    EXPECT_EQ(capture.take(),
              "\nThinking blocks (2)\n  1. First thought.  (14 chars)\n  2. Second  (15 chars)\n"
              "/thinking <n> shows one block, /thinking all shows every block.\n");
    struct Case {
        std::string selector;
        std::string expected;
    };
    // Selectors are 1-based and trimmed, "all" matches in any case, and -1 and "last" pick the
    // final block. Zero, out of range and anything else give the error with the valid range.
    for (const auto& c : std::vector<Case>{
             {"2", "\nThinking 2/2\nSecond thought.\n"},
             {"-1", "\nThinking 2/2\nSecond thought.\n"},
             {"last", "\nThinking 2/2\nSecond thought.\n"},
             {" 1 ", "\nThinking 1/2\nFirst thought.\n"},
             {"ALL", "\nThinking 1/2\nFirst thought.\n\nThinking 2/2\nSecond thought.\n"},
             {"3", "\nNo thinking block matches \"3\" (1-2, -1, last or all)\n"},
             {"0", "\nNo thinking block matches \"0\" (1-2, -1, last or all)\n"},
             {"-", "\nNo thinking block matches \"-\" (1-2, -1, last or all)\n"},
             {"[red]x", "\nNo thinking block matches \"[red]x\" (1-2, -1, last or all)\n"},
         }) {
        renderer.render_thinking_history(c.selector);
        EXPECT_EQ(capture.take(), c.expected) << c.selector;
    }
    // A new turn empties the thinking cache.
    renderer.reset_turn_state();
    renderer.render_thinking_history();
    EXPECT_EQ(capture.take(), "\nNo thinking blocks in this turn.\n");
}

// ---- banner, help, errors

TEST_F(Streaming, BannerShowsTheSessionOrHidesItsDetails) {
    r::StreamRenderer renderer(options_for({.width = 40}));
    // At width 40, a missing user shows "-" and an empty thread shows "(awaiting metadata)". A
    // line too long for the box is cut with "…".
    renderer.render_banner({.endpoint = "wss://a.example/ws", .user_id = std::nullopt, .thread_id = "", .language = "zh"});
    EXPECT_EQ(capture.take(),
              "╭──────────────────────────────────────╮\n"
              "│ ✻ Mirvel                             │\n"
              "│                                      │\n"
              "│ endpoint  wss://a.example/ws         │\n"
              "│ user      -                          │\n"
              "│ thread    (awaiting metadata)        │\n"
              "│ language  zh                         │\n"
              "│                                      │\n"
              "│ /help lists the commands · Ctrl+C i… │\n"
              "╰──────────────────────────────────────╯\n");
    r::StreamRenderer chat(options_for({.im = true}));
    // In chat mode the banner is plain lines. Hiding session details replaces endpoint, user and
    // thread with one line, and a missing language still shows "-".
    chat.render_banner({.endpoint = "wss://secret", .user_id = "u9", .thread_id = "t-1", .language = std::nullopt,
                        .hide_session_details = true});
    const std::string hidden = capture.take();
    EXPECT_EQ(hidden, "Mirvel\nlanguage: -\nsession details hidden\n");
}

TEST_F(Streaming, HelpListsTheCommandsInOrder) {
    auto options = options_for({});
    options.help_commands = {{"/help", "show available commands"}, {"/resume <thread_id>", "resume a specific thread"}};
    r::StreamRenderer renderer(options);
    renderer.render_help();
    // The command column is as wide as the longest command (19) plus two spaces, so "/help" is
    // followed by 16 spaces.
    EXPECT_EQ(capture.take(),
              "Commands\n  /help                show available commands\n  /resume <thread_id>  resume a specific thread\n");
}

TEST_F(Streaming, InvocationErrorShowsSummaryHintAndDetail) {
    struct Case {
        bool im;
        std::optional<std::string> detail;
        bool debug;
        std::string expected;
    };
    const std::string long_detail = [] {
        std::string text;
        for (int i = 1; i <= 30; ++i) text += "line " + std::to_string(i) + "\n";
        return text;
    }();
    std::string first_twenty;
    for (int i = 1; i <= 20; ++i) first_twenty += "  line " + std::to_string(i) + "\n";
    std::string all_thirty;
    for (int i = 1; i <= 30; ++i) all_thirty += "  line " + std::to_string(i) + "\n";
    // The cases show that a missing or empty detail prints no detail line, and that chat uses
    // "Error:" and "Detail:" prefixes. Without debug, the detail is cut at 20 lines with a note.
    // With debug, all 30 lines show, and the empty piece after the final newline still gets its
    // indent.
    const std::vector<Case> cases = {
        {false, std::nullopt, false, "✗ No final answer received.\n  Retry with --debug.\n"},
        {false, "", false, "✗ No final answer received.\n  Retry with --debug.\n"},
        {false, "refused", false, "✗ No final answer received.\n  Retry with --debug.\n  refused\n"},
        {true, "refused", false, "Error: No final answer received.\nRetry with --debug.\nDetail: refused\n"},
        {false, long_detail, false,
         "✗ No final answer received.\n  Retry with --debug.\n" + first_twenty +
             "  … (cut short; run with --debug for the full text)\n"},
        {false, long_detail, true, "✗ No final answer received.\n  Retry with --debug.\n" + all_thirty + "  \n"},
    };
    for (const auto& c : cases) {
        r::StreamRenderer renderer(options_for({.im = c.im, .width = 80}));
        renderer.render_invocation_error(
            {.summary = "No final answer received.", .hint = "Retry with --debug.", .detail = c.detail, .debug = c.debug});
        EXPECT_EQ(capture.take(), c.expected);
    }
}

// ---- hostile text

TEST_F(Streaming, OutsideTextCannotRestyleOrControlTheTerminal) {
    // Markup-like tags, operating-system commands, a screen clear, an 8-bit CSI and an invalid
    // byte are all fed through every output path, in both modes.
    const std::string evil = "[blink magenta]x[/blink magenta]\x1b]0;title\x07\x1b[2J\x1b]52;c;QUJD\x07\xc2\x9b" "1m\xff";
    for (bool im : {false, true}) {
        auto options = options_for({.im = im, .color = true});
        options.help_commands = {{evil, evil}};
        r::StreamRenderer renderer(options);
        renderer.set_live_status_enabled(false);
        renderer.reset_turn_state();
        renderer.render_message(Json{{"type", "answer"}, {"content", evil}});
        renderer.render_message(Json{{"type", evil}, {"other", evil}});
        renderer.render_message(Json{{"type", "tool_execution"}, {"tool_name", evil}, {"arguments", evil}});
        renderer.render_message(Json{{"type", "subagent_message"}, {"name", evil}, {"status", "error"}, {"content", evil}});
        renderer.render_message(Json{{"type", "collection_plan"}, {"title", evil}, {"plan", Json::array({evil})}});
        renderer.render_message(Json{{"type", "_raw"}, {"raw", evil}});
        renderer.render_message(Json{{"type", "ask_message"}, {"status", "answered"}, {"answers", {{evil, evil}}}});
        renderer.render_message(Json{{"type", "agent_thinking"}, {"content", evil}});
        renderer.render_thinking_history("1");
        renderer.render_thinking_history(evil);
        renderer.render_session_notice(evil, true);
        renderer.render_invocation_error({.summary = evil, .hint = evil, .detail = evil});
        renderer.render_banner({.endpoint = evil, .user_id = evil, .thread_id = evil, .language = evil});
        renderer.render_help();
        renderer.flush_deferred_output();
        const std::string out = capture.take();
        for (const std::string bad : {"\x1b]", "\x1b[2J", "\x07", "\xc2\x9b", "\xff", "\x1b[5;35m"})
            EXPECT_EQ(out.find(bad), std::string::npos) << (im ? "chat: " : "terminal: ") << testing::PrintToString(bad);
        // The tags must appear literally, and the blink-and-magenta sequence they would map to
        // must not appear.
        EXPECT_NE(out.find("[blink magenta]x[/blink magenta]"), std::string::npos);
        if (im) {
            EXPECT_EQ(out.find('\x1b'), std::string::npos);
        }
    }
}

TEST_F(Streaming, OddMessageShapesNeverFail) {
    for (bool im : {false, true}) {
        r::StreamRenderer renderer(options_for({.im = im}));
        renderer.reset_turn_state();
        // Malformed shapes, wrong types and nulls in both modes, live and replayed, must not
        // throw, and neither may the flushes afterwards.
        for (const Json& msg :
             {Json(), Json("text"), Json(3), Json::object(), Json{{"type", nullptr}}, Json{{"type", Json::array({1})}},
              Json{{"type", "answer"}, {"content", nullptr}}, Json{{"type", "answer"}, {"content", Json::object()}},
              Json{{"type", "ask_message"}, {"questions", 5}}, Json{{"type", "ask_message"}, {"payload", "x"}},
              Json{{"type", "collection_plan"}, {"plan", "x"}}, Json{{"type", "collection_plan"}, {"plan", Json::array({1, nullptr})}},
              Json{{"type", "tool_completed"}, {"tool", Json::array()}}, Json{{"type", "_raw"}, {"raw", Json::object()}},
              Json{{"type", "answer"}, {"id", Json::object()}, {"delta", 1.5}}, Json{{"type", "agent_thinking"}}}) {
            EXPECT_NO_THROW(renderer.render_message(msg)) << msg.dump();
            EXPECT_NO_THROW(renderer.render_message(msg, true)) << msg.dump();
        }
        renderer.flush_pending_historical_asks();
        renderer.flush_deferred_output();
    }
    capture.take();
}

}  // namespace
