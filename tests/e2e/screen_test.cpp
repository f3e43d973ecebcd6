// What the shell leaves on a terminal while the user types during a turn and
// while the terminal is resized: the real binary in tmux against the test
// services, the screen read over time.

#include "session_fixture.hpp"
#include "tmux_session.hpp"

#include <gtest/gtest.h>

#include "util/text.hpp"

#include <sstream>

using namespace session_e2e;
using testsupport::FakeServices;
using testsupport::TempDir;
using tmux_e2e::MirvelPane;

namespace {

using tmux_e2e::PLACEHOLDER;
const std::string STATUS_HINT = "Ctrl+C to interrupt";

struct Size {
    int columns;
    int rows;
};
const Size SIZES[] = {{100, 30}, {60, 20}};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

void wait_for_prompt(MirvelPane& pane) {
    pane.wait_for_screen([](const std::string& s) { return contains(s, "> " + PLACEHOLDER); }, "the prompt");
}

}  // namespace

// Keys typed while a turn runs are neither echoed into the status line nor
// lost: they wait for the next prompt, and Enter leaves no status line behind.
TEST(ShellScreen, TypingDuringATurn) {
    for (const Size size : SIZES) {
        SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
        TempDir home;
        FakeServices services(with_user_service(
            {{"agent", agent({bind_new()}, {on_query({answer("echo: {query}"), sleep_ms(2500), complete()})})}}));
        MirvelPane pane(service_args(services), home.str(), service_env(services), size.columns, size.rows);
        wait_for_prompt(pane);
        pane.line("first question");
        pane.wait_for_screen([](const std::string& s) { return contains(s, STATUS_HINT); }, "the status line");

        pane.type("and what about Zig");
        pane.keys({"Enter"});
        // Until the next turn has answered, the typed words show nowhere but
        // in the prompt's line.
        std::vector<std::string> misplaced;
        pane.wait_for(
            [&](const std::string& s) {
                for (const auto& line : lines_of(s))
                    if (contains(line, "Zig") && line.rfind("> ", 0) != 0 && line.rfind("echo: ", 0) != 0)
                        misplaced.push_back(line);
                return contains(s, "echo: and what about Zig");
            },
            "the typed line answered");
        EXPECT_TRUE(misplaced.empty()) << misplaced.front();
        wait_for_prompt(pane);
        const std::string history = pane.history();
        EXPECT_EQ(MirvelPane::count(history, "> and what about Zig"), 1u) << history;
        EXPECT_EQ(MirvelPane::count(history, STATUS_HINT), 0u) << "a status line was left behind:\n" << history;
        pane.line("/exit");
        pane.wait_for_text("[exit 0]");
    }
}

namespace {

const Size RESIZES[] = {{60, 20}, {100, 30}, {45, 20}, {80, 25}, {60, 20}, {100, 30}};

// Waits until a row that begins with `edge` spans the whole width: the
// drawing has been redrawn for it.
void wait_for_edge(MirvelPane& pane, const std::string& edge, int columns) {
    pane.wait_for_padded_screen(
        [&](const std::string& s) {
            for (const auto& line : lines_of(s))
                if (line.rfind(edge, 0) == 0 && mirvel::util::display_width(line) == columns) return true;
            return false;
        },
        "the drawing redrawn " + std::to_string(columns) + " wide");
}

// Resizes the pane through RESIZES; after each step, once the drawing holding
// `marker` has been redrawn for the new width, the screen shows it exactly
// once: the copy drawn for the old width, re-wrapped by the terminal, is gone.
// (What a re-wrap pushes off the top of the screen is scrollback and stays.)
void resize_and_count(MirvelPane& pane, const std::string& marker, const std::string& edge) {
    for (const Size size : RESIZES) {
        SCOPED_TRACE("resized to " + std::to_string(size.columns) + "x" + std::to_string(size.rows));
        pane.resize(size.columns, size.rows);
        // The drawing's edge spans the new width once it is redrawn.
        wait_for_edge(pane, edge, size.columns);
        const std::string screen = pane.screen();
        EXPECT_EQ(MirvelPane::count(screen, marker), 1u) << screen;
    }
}

}  // namespace

TEST(ShellScreen, ResizingTheQuestionForm) {
    TempDir home;
    const Json ask = send({{"type", "ask_message"},
                           {"message_id", "ask-7"},
                           {"status", "pending"},
                           {"questions", Json::array({{{"question", "Pick a colour for the report?"},
                                                       {"options", Json::array({{{"label", "Red"}},
                                                                                {{"label", "Blue"}}})}}})}});
    FakeServices services(with_user_service(
        {{"agent", agent({bind_new()}, {on_query({ask}), {{"match", {{"type", "ask_message"}}},
                                                          {"reply", {answer("Thanks, noted."), complete()}}}})}}));
    MirvelPane pane(service_args(services), home.str(), service_env(services), 100, 30);
    wait_for_prompt(pane);
    pane.line("hi");
    pane.wait_for_text("Pick a colour for the report?");
    resize_and_count(pane, "Pick a colour for the report?", "┌");
    pane.keys({"Enter"});
    pane.wait_for_text("Thanks, noted.");
    wait_for_prompt(pane);
    pane.line("/exit");
    pane.wait_for_text("[exit 0]");
}

TEST(ShellScreen, ResizingThePromptAndThePicker) {
    TempDir home;
    FakeServices services(with_user_service({{"agent", agent({bind_new()})}}));
    const Json history{{"sessions",
                        {{{"thread_id", "T-alpha"},
                          {"created_at", "2024-01-01T00:00:00+00:00"},
                          {"endpoint", services.ws_url()},
                          {"user_id", USER},
                          {"updated_at", "2024-01-02T00:00:00+00:00"}}}}};
    home.write(".mirvel/sessions.json", history.dump(2));
    MirvelPane pane(service_args(services), home.str(), service_env(services), 100, 30);
    wait_for_prompt(pane);
    {
        SCOPED_TRACE("the prompt with its toolbar");
        pane.type("a line being typed");
        pane.wait_for_screen([](const std::string& s) { return contains(s, "> a line being typed"); }, "the typing");
        for (const Size size : RESIZES) {
            SCOPED_TRACE("resized to " + std::to_string(size.columns) + "x" + std::to_string(size.rows));
            pane.resize(size.columns, size.rows);
            wait_for_edge(pane, "language - |", size.columns);
            const std::string screen = pane.screen();
            EXPECT_EQ(MirvelPane::count(screen, "> a line being typed"), 1u) << screen;
            EXPECT_EQ(MirvelPane::count(screen, "language - |"), 1u) << screen;
        }
        pane.keys({"C-u"});
    }
    {
        SCOPED_TRACE("the session picker");
        pane.line("/resume");
        pane.wait_for_text("T-alpha");
        resize_and_count(pane, "T-alpha", "┌");
        pane.keys({"Escape"});
        pane.wait_for_text("Resume session (1):");
        pane.line("x");
        wait_for_prompt(pane);
    }
    pane.line("/exit");
    pane.wait_for_text("[exit 0]");
}

// An answer with a wide table, a long code line, a long address and Japanese
// with styled words, on narrow and wide terminals: the terminal wraps nothing
// but the address, which it wraps whole (so it stays one clickable run).
TEST(ShellScreen, AnswersFitTheWidth) {
    const std::string url = "https://booking.example.com/hotels/search?city=Kyoto&checkin=2024-11-01&checkout=2024-11-04"
                            "&guests=2&rooms=1&sort=price&filters=" + std::string(180, 'f');
    const std::string answer_text =
        "| Hotel | Area | Price per night | Notes |\n|---|---|--:|---|\n"
        "| Ryokan Sakura | Higashiyama | 32000 | Breakfast included, walking distance to the temples |\n"
        "| Station Inn | Kyoto Station | 12000 | Small rooms but close to every train line |\n\n"
        "```python\nresults = search(city='Kyoto', checkin='2024-11-01', checkout='2024-11-04', guests=2, rooms=1)\n```\n\n"
        "Book here: " + url + "\n\n"
        "**京都**の旅館は**早めの予約**がおすすめです。紅葉の季節は特に混雑するため、二か月前までに予約すると安心です。";
    for (const Size size : SIZES) {
        SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
        TempDir home;
        FakeServices services(
            with_user_service({{"agent", agent({bind_new()}, {on_query({answer(answer_text), complete()})})}}));
        MirvelPane pane(service_args(services, {"--query", "q"}), home.str(), service_env(services), size.columns,
                        size.rows);
        pane.wait_for_text("[exit 0]");
        const std::string joined = pane.joined_history();
        EXPECT_TRUE(contains(joined, url)) << "the address was broken:\n" << joined;
        bool in_code = false;
        for (const auto& line : lines_of(joined)) {
            // The address, and the thread hint after the answer, are single runs.
            if (contains(line, url) || contains(line, "thread_id=")) continue;
            EXPECT_LE(mirvel::util::display_width(line), size.columns) << "wrapped by the terminal: " << line;
            if (line.rfind("╭─", 0) == 0) {
                in_code = true;
            } else if (line.rfind("╰─", 0) == 0) {
                in_code = false;
            } else if (in_code) {
                EXPECT_EQ(line.rfind("│", 0), 0u) << "code outside its frame: " << line;
            }
        }
        // The Japanese paragraph fills its lines: none but its last is short.
        std::vector<int> widths;
        for (const auto& line : lines_of(joined))
            if (contains(line, "予約") || contains(line, "紅葉") || contains(line, "混雑") || contains(line, "旅館"))
                widths.push_back(mirvel::util::display_width(line));
        ASSERT_FALSE(widths.empty()) << joined;
        for (std::size_t i = 0; i + 1 < widths.size(); ++i) EXPECT_GE(widths[i], size.columns - 4) << joined;
    }
}
