// What a person sees while a turn streams, read off a real terminal (tmux)
// again and again while the turn runs, and what a relay reads in plain output.

#include "session_fixture.hpp"
#include "tmux_session.hpp"

#include <gtest/gtest.h>

using namespace session_e2e;
using testsupport::FakeServices;
using testsupport::TempDir;
using tmux_e2e::MirvelPane;

namespace {

const std::string PARAGRAPH = "Three vendors have invoices without purchase orders.";

Json delta(const std::string& text) { return send({{"type", "answer_delta"}, {"message_id", "a1"}, {"delta", text}}); }

Json plan(int done) {
    Json items = Json::array();
    for (int i = 0; i < 4; ++i)
        items.push_back(Json{{"title", "source " + std::to_string(i + 1)},
                             {"status", i < done ? "done" : i == done ? "running" : "pending"}});
    return send({{"type", "collection_plan"}, {"title", "Sources"}, {"plan", items}});
}

// A turn with activity, a plan that changes four times and an answer.
Json agentic_turn() {
    Json steps = Json::array({send({{"type", "commentary"}, {"message_id", "c1"}, {"content", "I'll check the invoices first."}}),
                              send({{"type", "step_started"}, {"title", "Reading invoices"}}),
                              send({{"type", "tool_execution"}, {"tool_name", "ledger"}, {"id", "t1"}}),
                              send({{"type", "tool_completed"}, {"tool_name", "ledger"}, {"id", "t1"}, {"result", "42 rows"}})});
    for (int done = 0; done <= 4; ++done) {
        steps.push_back(plan(done));
        steps.push_back(sleep_ms(50));
    }
    steps.push_back(delta(PARAGRAPH + "\n\nThat is all."));
    steps.push_back(complete());
    return steps;
}

}  // namespace

// A paragraph that arrives and is followed by a long silence is on the
// screen at once, while the turn still runs.
TEST(RendererScreen, TextThatArrivedIsShownDuringALongSilence) {
    for (const auto& [columns, rows] : std::vector<std::pair<int, int>>{{100, 30}, {60, 20}}) {
        SCOPED_TRACE(std::to_string(columns) + "x" + std::to_string(rows));
        TempDir home;
        FakeServices services(with_user_service(
            {{"agent", agent({bind_new()}, {on_query({delta(PARAGRAPH), sleep_ms(20000), complete()})})}}));
        MirvelPane pane(service_args(services, {"--query", "q"}), home.str(), service_env(services), columns, rows);
        const std::string shown = pane.wait_for_screen(
            [](const std::string& s) { return contains(s, "invoices without purchase orders."); }, "the paragraph");
        // Still in the turn: the status line runs below the paragraph.
        EXPECT_TRUE(contains(shown, "Ctrl+C to interrupt")) << shown;
        EXPECT_FALSE(contains(shown, "[exit")) << shown;
        // And it stays there, once, while the silence goes on.
        for (int look = 0; look < 5; ++look) {
            const std::string again = pane.screen();
            EXPECT_EQ(MirvelPane::count(again, "purchase orders."), 1u) << again;
            EXPECT_FALSE(contains(again, "[exit")) << again;
        }
    }
}

// A one-shot run that times out in the middle of a turn: what was shown
// stays, once, and the time-out line comes under it, not into the status line.
TEST(RendererScreen, TimeOutLineComesUnderTheAnswer) {
    TempDir home;
    FakeServices services(with_user_service(
        {{"agent", agent({bind_new()}, {on_query({plan(1), delta(PARAGRAPH), sleep_ms(20000), complete()})})}}));
    MirvelPane pane(service_args(services, {"--query", "q", "--timeout", "2"}), home.str(), service_env(services), 60, 20);
    const std::string last = pane.wait_for([](const std::string& s) { return contains(s, "[exit"); }, "the end of the run");
    EXPECT_EQ(MirvelPane::count(last, "purchase orders."), 1u) << last;
    EXPECT_EQ(MirvelPane::count(last, "Plan · Sources"), 1u) << last;
    EXPECT_FALSE(contains(last, "Ctrl+C to interrupt")) << last;
    auto timed_out = last.find("No explicit complete received");
    if (timed_out == std::string::npos) timed_out = last.find("Timed out waiting for complete");
    ASSERT_NE(timed_out, std::string::npos) << last;
    EXPECT_LT(last.find("purchase orders."), timed_out) << last;
    // The line starts a row of its own.
    EXPECT_TRUE(timed_out == 0 || last[timed_out - 1] == '\n') << last;
}

// Resizing the terminal while the live area shows leaves exactly one copy of
// it on the screen, drawn for the new width.
TEST(RendererScreen, ResizesLeaveOneCopyOfTheLiveArea) {
    TempDir home;
    std::string earlier;
    for (int i = 1; i <= 40; ++i) earlier += "- earlier line " + std::to_string(i) + "\n";
    const std::string open = "A paragraph still arriving while the terminal is resized under it, so the live area is "
                             "drawn anew for each width.";
    // The silence outlasts the test however slow the machine: the resizes
    // must all happen while the live area shows.
    FakeServices services(with_user_service(
        {{"agent", agent({bind_new()},
                         {on_query({plan(1), delta(earlier + "\n" + open), sleep_ms(300000), complete()})})}}));
    MirvelPane pane(service_args(services, {"--query", "q"}), home.str(), service_env(services), 100, 30);
    pane.wait_for_screen([](const std::string& s) { return contains(s, "width.") && contains(s, "Ctrl+C"); }, "the paragraph");
    for (const auto& [columns, rows] : std::vector<std::pair<int, int>>{{60, 20}, {90, 25}, {50, 25}, {100, 30}}) {
        pane.resize(columns, rows);
        // The live area is redrawn for the new width within a spinner step or two.
        const std::string shown = pane.wait_for_screen(
            [&](const std::string& s) {
                return MirvelPane::count(s, "Plan · Sources") == 1 && MirvelPane::count(s, "Ctrl+C to interrupt") == 1 &&
                       contains(s, "width.") && MirvelPane::count(s, "A paragraph still") == 1;
            },
            "one live area at " + std::to_string(columns) + " columns");
        EXPECT_EQ(MirvelPane::count(shown, "A paragraph still"), 1u) << shown;
    }
}

// On a terminal the plan is redrawn in place and left once, in its final
// state; commentary and the step have lines of their own.
TEST(RendererScreen, OneShotTurnOnATerminal) {
    for (const auto& [columns, rows] : std::vector<std::pair<int, int>>{{100, 30}, {60, 20}}) {
        SCOPED_TRACE(std::to_string(columns) + "x" + std::to_string(rows));
        TempDir home;
        FakeServices services(with_user_service({{"agent", agent({bind_new()}, {on_query(agentic_turn())})}}));
        MirvelPane pane(service_args(services, {"--query", "q"}), home.str(), service_env(services), columns, rows);
        // Looked at over time: never two plans on the screen at once.
        std::string last;
        pane.wait_for(
            [&](const std::string& s) {
                last = s;
                EXPECT_LE(MirvelPane::count(s, "Plan · Sources"), 1u) << s;
                return contains(s, "[exit");
            },
            "the end of the run");
        EXPECT_EQ(MirvelPane::count(last, "Plan · Sources"), 1u) << last;
        EXPECT_TRUE(contains(last, "Plan · Sources (4/4)")) << last;
        EXPECT_TRUE(contains(last, "I'll check the invoices first.")) << last;
        EXPECT_TRUE(contains(last, "· Reading invoices")) << last;
        EXPECT_TRUE(contains(last, "✓ ledger 42 rows")) << last;
        EXPECT_EQ(MirvelPane::count(last, "purchase orders."), 1u) << last;
        EXPECT_FALSE(contains(last, "Ctrl+C to interrupt")) << last;
    }
}

// A relay reads each text once and the plan once, in its final state.
TEST(RendererScreen, RelayOutputSaysEachThingOnce) {
    TempDir home;
    FakeServices services(with_user_service({{"agent", agent({bind_new()}, {on_query(agentic_turn())})}}));
    const auto r = testsupport::run_mirvel(service_args(services, {"--query", "q", "--plain-output"}), home.str(),
                                           service_env(services));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(MirvelPane::count(r.out, "**Plan: Sources**"), 1u) << r.out;
    EXPECT_TRUE(contains(r.out, "**Plan: Sources** (4/4)")) << r.out;
    EXPECT_EQ(MirvelPane::count(r.out, "purchase orders."), 1u) << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
}
