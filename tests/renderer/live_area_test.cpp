// The terminal's live area, read off a small virtual terminal after every
// message: what has arrived is on the screen at once, complete blocks go into
// the scrollback once, and the plan is drawn in place and left once, in its
// final state.

#include "agent_messages.hpp"
#include "capture.hpp"
#include "screen.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace {

using namespace renderer_test;


Json plan_message(int done, int total) {
    Json items = Json::array();
    for (int i = 0; i < total; ++i)
        items.push_back(Json{{"title", "item " + std::to_string(i + 1)},
                             {"status", i < done ? "done" : i == done ? "running" : "pending"}});
    return Json{{"type", "collection_plan"}, {"plan", items}};
}

class LiveArea : public testing::Test {
protected:
    explicit LiveArea(int width = 40, int height = 20) : screen(width) {
        RendererSetup setup{.color = true, .width = width};
        auto options = options_for(setup);
        options.height = height;
        renderer.emplace(options);
        renderer->reset_turn_state();
        pump();
    }
    // The screen after whatever was written since the last look.
    std::string pump() {
        screen.feed(capture.take());
        return screen.text();
    }
    std::string send(const Json& msg) {
        renderer->render_message(msg);
        return pump();
    }

    Capture capture;
    VirtualScreen screen;
    std::optional<r::StreamRenderer> renderer;
};

TEST_F(LiveArea, TextThatArrivedIsOnScreenAtOnceAndInTheScrollbackOnce) {
    // A paragraph whose block is still open (a long silence may follow) shows as it is.
    EXPECT_NE(send(delta("The answer is")).find("The answer is"), std::string::npos);
    EXPECT_NE(send(delta(" forty-two, as computed.")).find("The answer is forty-two, as computed."), std::string::npos);
    // A list shows item by item.
    send(delta("\n\n- one\n"));
    EXPECT_NE(send(delta("- two")).find("• two"), std::string::npos);
    std::string out = send(delta("\n\nLast words."));
    EXPECT_NE(out.find("Last words."), std::string::npos);
    EXPECT_NE(out.find("Writing…"), std::string::npos);
    out = send(Json{{"type", "complete"}});
    EXPECT_EQ(out, "The answer is forty-two, as computed.\n\n • one\n • two\n\nLast words.\n");
}

TEST_F(LiveArea, ActivityGoesIntoTheScrollbackInOrder) {
    send(Json{{"type", "commentary"}, {"id", "c"}, {"content", "Three vendors lack orders; I'll ask."}});
    send(Json{{"type", "step_started"}, {"title", "Checking invoices"}});
    send(Json{{"type", "step_progress"}, {"title", "Checking invoices"}, {"content", "page 2"}});
    std::string out = send(Json{{"type", "tool_execution"}, {"tool_name", "grep"}, {"id", "t"}});
    // What is happening now is in the status line.
    EXPECT_NE(out.find("Running grep"), std::string::npos) << out;
    send(Json{{"type", "tool_completed"}, {"tool_name", "grep"}, {"id", "t"}, {"result", "3 hits"}});
    send(delta("Done."));
    out = send(Json{{"type", "complete"}});
    EXPECT_EQ(out,
              "Three vendors lack orders; I'll ask.\n\n· Checking invoices\n⚙ grep\n✓ grep 3 hits\n\nDone.\n");
}

TEST_F(LiveArea, PlanIsRedrawnInPlaceAndLeftOnceInItsFinalState) {
    send(delta("Collecting."));
    for (int done = 0; done <= 4; ++done) {
        const std::string out = send(plan_message(done, 4));
        EXPECT_EQ(count_of(out, "Plan ("), 1u) << out;
        EXPECT_NE(out.find("Plan (" + std::to_string(done) + "/4)"), std::string::npos) << out;
    }
    const std::string out = send(Json{{"type", "complete"}});
    EXPECT_EQ(count_of(out, "Plan ("), 1u) << out;
    EXPECT_NE(out.find("Plan (4/4)"), std::string::npos) << out;
    EXPECT_EQ(out.find("Ctrl+C"), std::string::npos) << out;
}

TEST_F(LiveArea, PlanComesBackAfterAQuestionAndIsStillLeftOnce) {
    send(plan_message(1, 2));
    const auto ask = renderer->render_message(
        Json{{"type", "ask_message"}, {"message_id", "q"}, {"questions", Json::array({"Go on?"})}});
    ASSERT_TRUE(ask.has_value());
    EXPECT_EQ(pump().find("Plan ("), std::string::npos);  // nothing drawn under the question form
    send(plan_message(2, 2));
    const std::string out = send(Json{{"type", "complete"}});
    EXPECT_EQ(count_of(out, "Plan ("), 1u) << out;
    EXPECT_NE(out.find("Plan (2/2)"), std::string::npos) << out;
}

// With the event loop's timer, messages that come close together are not
// each drawn at once: new text in the open block marks the live area, and
// the next spinner step draws it, so that text followed by a silence shows.
TEST(LiveAreaOnATimer, NewTextInTheOpenBlockIsDrawnByTheNextStep) {
    boost::asio::io_context io;
    Capture capture;
    VirtualScreen screen(40);
    auto options = options_for({.color = true, .width = 40});
    options.height = 20;
    options.executor = io.get_executor();
    r::StreamRenderer renderer(options);
    renderer.reset_turn_state();
    // The clock stands still: the text comes within the redraw interval of the first draw.
    renderer.render_message(delta("The answer is"));
    screen.feed(capture.take());
    ASSERT_EQ(screen.text().find("The answer is"), std::string::npos) << "drawn at once: " << screen.text();
    ASSERT_EQ(io.run_one(), 1u);  // one spinner step
    screen.feed(capture.take());
    EXPECT_NE(screen.text().find("The answer is"), std::string::npos) << screen.text();
    EXPECT_EQ(count_of(screen.text(), "Ctrl+C to interrupt"), 1u) << screen.text();
    renderer._stop_thinking_status();
    io.run();
}

class SmallScreen : public LiveArea {
protected:
    SmallScreen() : LiveArea(30, 8) {}
};

// An open block taller than the screen: the live area never grows past the
// screen (rows that scroll off could not be redrawn), and every line ends up
// in the scrollback exactly once.
TEST_F(SmallScreen, TallOpenBlockIsNeverCopied) {
    std::string expected;
    for (int i = 1; i <= 40; ++i) {
        const std::string line = "line " + std::to_string(i);
        send(delta(std::string(i == 1 ? "```\n" : "") + line + "\n"));
        expected += line + "\n";
    }
    send(delta("```\n\nAfter."));
    const std::string out = send(Json{{"type", "complete"}});
    for (int i = 1; i <= 40; ++i) EXPECT_EQ(count_of(out, "line " + std::to_string(i) + "\n"), 1u) << i << "\n" << out;
    EXPECT_NE(out.find("After."), std::string::npos);
}

// One endless word, as a hostile service may send it: shown in pieces as it
// comes, and all of it exactly once at the end.
TEST_F(SmallScreen, EndlessWordIsShownAsItComes) {
    const std::string piece(1000, 'x');
    for (int i = 0; i < 20; ++i) {
        const std::string out = send(delta(piece));
        std::string seen;
        for (const char c : out)
            if (c == 'x') seen += c;
        // The screen holds at least the last piece and never more than has arrived.
        EXPECT_GE(seen.size(), std::min<std::size_t>(piece.size(), 30 * 5)) << i;
        EXPECT_LE(seen.size(), piece.size() * static_cast<std::size_t>(i + 1)) << i;
    }
    std::string seen;
    for (const char c : send(Json{{"type", "complete"}}))
        if (c == 'x') seen += c;
    EXPECT_EQ(seen.size(), piece.size() * 20);
}

}  // namespace
