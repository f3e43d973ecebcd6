// The chat profile: each distinct text once, a plan once in its final state,
// and streamed text written as its blocks complete.

#include "agent_messages.hpp"
#include "capture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using namespace renderer_test;

// The loop sends four plan messages in which 0, 1, 2 and then 3 of the items A, B and C are marked
// done. The chat view holds all of them back, so only the last one, at 3/3, is printed, and only
// when complete arrives.
TEST(ChatView, PlanIsPrintedOnceInItsFinalStateAtTheEndOfTheTurn) {
    Capture capture;
    r::StreamRenderer renderer(options_for({.im = true}));
    renderer.reset_turn_state();
    for (int done = 0; done <= 3; ++done) {
        Json items = Json::array();
        // The titles are built from 'A' + i, so i = 0, 1, 2 gives A, B, C; item i counts as done
        // once i < done.
        for (int i = 0; i < 3; ++i) items.push_back(Json{{"title", std::string(1, static_cast<char>('A' + i))}, {"status", i < done ? "done" : "pending"}});
        renderer.render_message(Json{{"type", "collection_plan"}, {"plan", items}});
    }
    renderer.render_message(Json{{"type", "answer"}, {"id", "a"}, {"content", "Done."}});
    // The full answer is held back as well, and complete writes it first, then a blank line, then
    // the plan as markdown checkboxes.
    EXPECT_EQ(capture.take(), "");
    renderer.render_message(Json{{"type", "complete"}});
    EXPECT_EQ(capture.take(), "Done.\n\n**Plan** (3/3)\n- [x] A\n- [x] B\n- [x] C\n");
}

TEST(ChatView, StreamedBlocksAreWrittenAsTheyCompleteAndReadAsWritten) {
    Capture capture;
    r::StreamRenderer renderer(options_for({.im = true}));
    renderer.reset_turn_state();
    // This lambda shadows renderer_test::delta and puts the id under "id" rather than
    // "message_id".
    const auto delta = [](const std::string& text) { return Json{{"type", "answer_delta"}, {"id", "a"}, {"delta", text}}; };
    renderer.render_message(delta("First block.\n\n"));
    renderer.render_message(delta("Second"));
    // The first block is complete and written; the second waits for its end.
    EXPECT_EQ(capture.take(), "First block.");
    renderer.render_message(delta(" block.\n\n\nThird."));
    renderer.render_message(Json{{"type", "complete"}});
    // The break after a block is written only with the next block, so the first take ends at
    // "First block." and this one begins with the two line ends. The three line ends before
    // "Third." stay as they arrived, and complete closes the open block with one line end.
    EXPECT_EQ(capture.take(), "\n\nSecond block.\n\n\nThird.\n");
}

TEST(ChatView, AnsweredQuestionShowsItsAnswer) {
    Capture capture;
    r::StreamRenderer renderer(options_for({.im = true}));
    renderer.render_message(Json{{"type", "ask_message"},
                                 {"status", "answered"},
                                 {"questions", Json::array({Json{{"question", "Which vendor?"}, {"answer", "Acme"}}})}});
    // An answered question is printed at once as the question, an arrow and its answer, without
    // any turn end.
    EXPECT_EQ(capture.take(), "**Answered:** Which vendor? → Acme\n");
}

// Steps that drive a renderer, and cases of what each view shows after them.
using Step = std::function<void(r::StreamRenderer&)>;

// The message is captured by value, so one builder call can be sent again in any case without
// being rebuilt.
Step live(Json msg) {
    return [msg](r::StreamRenderer& out) { out.render_message(msg); };
}
// This sends the message with true as the second argument of render_message, the form every
// replayed history step here uses.
Step replayed(Json msg) {
    return [msg](r::StreamRenderer& out) { out.render_message(msg, true); };
}
// begin_historical_replay and flush_pending_historical_asks bracket each replayed history.
const Step begin_replay = [](r::StreamRenderer& out) { out.begin_historical_replay(); };
const Step end_replay = [](r::StreamRenderer& out) { out.flush_pending_historical_asks(); };
const Step finish = [](r::StreamRenderer& out) { out.flush_deferred_output(); };
const Step thinking_history = [](r::StreamRenderer& out) { out.render_thinking_history(); };

// Answers carry their id under "message_id"; commentary and thinking always use the fixed ids "c"
// and "t".
Json answer(const std::string& id, const std::string& text) {
    return Json{{"type", "answer"}, {"message_id", id}, {"content", text}};
}
Json commentary(const std::string& text) {
    return Json{{"type", "commentary"}, {"message_id", "c"}, {"content", text}};
}
// member names the field that holds the text: "content" for a full text, "delta" for a piece that
// continues one.
Json thinking(const std::string& member, const std::string& text) {
    return Json{{"type", "agent_thinking"}, {"message_id", "t"}, {member, text}};
}

// Each case runs the same steps once per view and compares the whole captured output with chat or
// terminal.
struct ViewCase {
    const char* name;
    std::vector<Step> steps;
    std::string chat;
    std::string terminal;
};

// Each view gets a fresh Capture and renderer, so nothing carries over between views or cases; im
// = true selects the chat profile with plain output and no colour.
void expect_views(const std::vector<ViewCase>& cases) {
    for (const auto& c : cases) {
        for (const bool im : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (im ? " (chat)" : " (terminal)"));
            // The Capture is declared before the renderer, so its interceptor is already in place
            // for everything the renderer writes.
            Capture capture;
            r::StreamRenderer renderer(options_for({.im = im}));
            renderer.reset_turn_state();
            for (const auto& step : c.steps) step(renderer);
            EXPECT_EQ(capture.take(), im ? c.chat : c.terminal);
        }
    }
}

// The model records what the chat leaves out (the commentary, replayed
// history); the chat reads its answer as if none of it had arrived, and the
// terminal, which shows all of it, still shows nothing twice.
TEST(ChatView, WhatItLeavesOutChangesNothingItShows) {
    // The single plan item is a bare string and not an object; both views still draw it as one
    // pending item, 0/1.
    const Json plan{{"type", "collection_plan"}, {"plan", Json::array({"a"})}};
    // In the first case the terminal ends the open block at the commentary and starts " is 42." on
    // a new line without its leading blank, while the chat drops the commentary and joins the two
    // deltas. In the last case "An old thought." counts 15 characters; the chat reports no
    // thinking blocks because it left out the history.
    expect_views({
        {"commentary inside an open answer block",
         {live(delta("The answer")), live(commentary("Looking.")), live(delta(" is 42.")), finish},
         "The answer is 42.\n",
         "The answer\n\nLooking.\nis 42.\n"},
        {"an answer that repeats the commentary",
         {live(commentary("Checking the ledger.")), live(answer("a", "Checking the ledger.")), finish},
         "Checking the ledger.\n",
         "Checking the ledger.\n"},
        {"a live answer that repeats the replayed one",
         {begin_replay, replayed(Json{{"type", "query"}, {"query", "And?"}}), replayed(answer("h", "Old.")), end_replay,
          live(answer("l", "Old.")), finish},
         "Old.\n",
         "── history ──\n\n› And?\n\nOld.\n\n── end of history ──\n"},
        {"a live plan that repeats the replayed one",
         {begin_replay, replayed(plan), end_replay, live(plan), live(Json{{"type", "complete"}})},
         "**Plan** (0/1)\n- [ ] a\n",
         "── history ──\n\nPlan (0/1)\n  ☐ a\n\n── end of history ──\n"},
        {"thinking of the replayed history",
         {begin_replay, replayed(thinking("content", "An old thought.")), end_replay, thinking_history},
         "No thinking blocks in this turn.\n",
         "Thinking blocks (1)\n  1. An old thought.  (15 chars)\n"
         "/thinking <n> shows one block, /thinking all shows every block.\n"},
    });
}

// A text that a view left out (a repeat in the terminal, history in the chat)
// and that then goes on under the same id is news there again: the terminal
// shows the new text as one of its own, the chat what came live as a text that
// starts there; the view that showed the start reads on as before.
TEST(ChatView, WhatGoesOnAfterATextAViewLeftOutIsShownThere) {
    // One replayed turn: the query "And?" and the answer "Old." under id x.
    const Step replayed_answer = [](r::StreamRenderer& out) {
        out.begin_historical_replay();
        out.render_message(Json{{"type", "query"}, {"query", "And?"}}, true);
        out.render_message(answer("x", "Old."), true);
        out.flush_pending_historical_asks();
    };
    // This is the terminal's frame around that replay, which the later cases prefix to their
    // expected terminal output.
    const std::string history = "── history ──\n\n› And?\n\nOld.\n\n── end of history ──\n";
    const Step replayed_thought = [](r::StreamRenderer& out) {
        out.begin_historical_replay();
        out.render_message(thinking("content", "An old thought."), true);
        out.flush_pending_historical_asks();
    };
    // 26 characters is "An old thought." (15) plus " A new one." (11), so the terminal joins the
    // live delta onto the replayed block.
    const std::string whole_thought = "Thinking blocks (1)\n  1. An old thought. A new one.  (26 chars)\n"
                                      "/thinking <n> shows one block, /thinking all shows every block.\n";
    // In "history text, then a live delta", the chat never showed "Old.", so " More." starts the
    // text there with its blank kept; the terminal strips it after the history. In the last case
    // the chat counts the live delta as a second block after "Fresh.", while the terminal appends
    // it to block 1 and draws its thinking status line once.
    expect_views({
        {"an answer repeating the commentary, then a delta under its id",
         {live(commentary("Checking the ledger.")), live(answer("a", "Checking the ledger.")), live(delta(" More.")),
          finish},
         "Checking the ledger. More.\n",
         "Checking the ledger.\n\nMore.\n"},
        {"an answer repeating the commentary, then a longer full text under its id",
         {live(commentary("Checking the ledger.")), live(answer("a", "Checking the ledger.")),
          live(answer("a", "Checking the ledger. More.")), finish},
         "Checking the ledger. More.\n",
         "Checking the ledger.\n\nChecking the ledger. More.\n"},
        {"a longer full text after blocks of the repeat were handed out",
         {live(commentary("One.\n\nTwo.")), live(answer("a", "One.\n\nTwo.")), live(answer("a", "One.\n\nTwo. More.")),
          finish},
         "One.\n\nTwo. More.\n",
         "One.\n\nTwo.\n\nOne.\n\nTwo. More.\n"},
        {"a live answer repeating the replayed one, then a delta under its id",
         {replayed_answer, live(answer("l", "Old.")), live(delta(" New.", "l")), finish},
         "Old. New.\n",
         history + "\nNew.\n"},
        {"history text, then a live delta under its id",
         {replayed_answer, live(delta(" More.", "x")), finish},
         " More.\n",
         history + "\nMore.\n"},
        {"history text, then a longer live full text under its id",
         {replayed_answer, live(answer("x", "Old. More.")), finish},
         "Old. More.\n",
         history + "\nMore.\n"},
        {"history text, then the same text live under its id and a delta",
         {replayed_answer, live(answer("x", "Old.")), live(delta(" More.", "x")), finish},
         "Old. More.\n",
         history + "\nMore.\n"},
        {"thinking from history, then a live delta under its id",
         {replayed_thought, live(thinking("delta", " A new one.")), thinking_history},
         "Thinking blocks (1):\n  1. A new one.  (11 chars)\n",
         whole_thought},
        {"thinking from history, then a longer live full text under its id",
         {replayed_thought, live(thinking("content", "An old thought. A new one.")), thinking_history},
         "Thinking blocks (1):\n  1. An old thought. A new one.  (26 chars)\n",
         whole_thought},
        {"thinking from history that goes on live after a new block began",
         {replayed_thought, live(Json{{"type", "agent_thinking"}, {"message_id", "u"}, {"content", "Fresh."}}),
          live(thinking("delta", " A new one.")), thinking_history},
         "Thinking blocks (2):\n  1. Fresh.  (6 chars)\n  2. A new one.  (11 chars)\n",
         "✻ Thinking… (/thinking shows it)\n\nThinking blocks (2)\n  1. An old thought. A new one.  (26 chars)\n"
         "  2. Fresh.  (6 chars)\n/thinking <n> shows one block, /thinking all shows every block.\n"},
    });
}

}  // namespace
