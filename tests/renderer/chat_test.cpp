// The chat profile: each distinct text once, a plan once in its final state,
// and streamed text written as its blocks complete.

#include "capture.hpp"

#include <gtest/gtest.h>

namespace {

using namespace renderer_test;

TEST(ChatView, PlanIsPrintedOnceInItsFinalStateAtTheEndOfTheTurn) {
    Capture capture;
    r::StreamRenderer renderer(options_for({.im = true}));
    renderer.reset_turn_state();
    for (int done = 0; done <= 3; ++done) {
        Json items = Json::array();
        for (int i = 0; i < 3; ++i) items.push_back(Json{{"title", std::string(1, static_cast<char>('A' + i))}, {"status", i < done ? "done" : "pending"}});
        renderer.render_message(Json{{"type", "collection_plan"}, {"plan", items}});
    }
    renderer.render_message(Json{{"type", "answer"}, {"id", "a"}, {"content", "Done."}});
    EXPECT_EQ(capture.take(), "");
    renderer.render_message(Json{{"type", "complete"}});
    EXPECT_EQ(capture.take(), "Done.\n\n**Plan** (3/3)\n- [x] A\n- [x] B\n- [x] C\n");
}

TEST(ChatView, StreamedBlocksAreWrittenAsTheyCompleteAndReadAsWritten) {
    Capture capture;
    r::StreamRenderer renderer(options_for({.im = true}));
    renderer.reset_turn_state();
    const auto delta = [](const std::string& text) { return Json{{"type", "answer_delta"}, {"id", "a"}, {"delta", text}}; };
    renderer.render_message(delta("First block.\n\n"));
    renderer.render_message(delta("Second"));
    // The first block is complete and written; the second waits for its end.
    EXPECT_EQ(capture.take(), "First block.");
    renderer.render_message(delta(" block.\n\n\nThird."));
    renderer.render_message(Json{{"type", "complete"}});
    EXPECT_EQ(capture.take(), "\n\nSecond block.\n\n\nThird.\n");
}

TEST(ChatView, AnsweredQuestionShowsItsAnswer) {
    Capture capture;
    r::StreamRenderer renderer(options_for({.im = true}));
    renderer.render_message(Json{{"type", "ask_message"},
                                 {"status", "answered"},
                                 {"questions", Json::array({Json{{"question", "Which vendor?"}, {"answer", "Acme"}}})}});
    EXPECT_EQ(capture.take(), "**Answered:** Which vendor? → Acme\n");
}

}  // namespace
