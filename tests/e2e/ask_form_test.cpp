// The agent's questions answered in a real terminal: tmux runs the shell of
// the real binary against the test agent service; keys go in with send-keys,
// the screen comes back with capture-pane, and the service records the answer
// message it gets.

#include "session_fixture.hpp"
#include "support/tmux.hpp"
#include "tmux_session.hpp"
#include "util/json_text.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using namespace session_e2e;
using testsupport::FakeServices;
using testsupport::TempDir;
using testsupport::SCREEN_DEADLINE;
using testsupport::TmuxPane;
using namespace std::chrono_literals;

namespace {

using tmux_e2e::PLACEHOLDER;
const std::string FORM_TITLE = "Need input \u00b7 ask-7";

const Json PICK = Json::array({{{"question", "Pick?"}, {"options", options({"Red", "Blue", "Green"})}}});
const Json PICK_AND_WHY =
    Json::array({{{"question", "Pick?"}, {"options", options({"Red", "Blue", "Green"})}}, {{"question", "Why?"}}});
const Json THREE = Json::array({
    {{"question", "Which colour?"}, {"options", options({"Red", "Blue"})}},
    {{"question", "Why?"}},
    {{"question", "Which size?"}, {"options", options({"S", "M", "L"})}},
});

// One shell session in tmux against a service that asks `questions` when it
// gets the query "hi".
class AskInTerminal : public testing::Test {
protected:
    void start(const Json& questions, std::vector<std::string> extra_args = {},
               std::map<std::string, std::optional<std::string>> extra_env = {}, int rows = 45) {
        services_ = std::make_unique<FakeServices>(with_user_service({{"agent", asking_agent(questions)}}));
        testsupport::PaneOptions options{.args = {MIRVEL_BINARY},
                                         .env = testsupport::isolated_env(home_.str()),
                                         .cwd = home_.str(),
                                         .columns = 100,
                                         .rows = rows};
        for (const auto& arg : service_args(*services_, extra_args)) options.args.push_back(arg);
        for (const auto& [name, value] : service_env(*services_)) options.env[name] = value;
        for (const auto& [name, value] : extra_env) options.env[name] = value;
        pane_ = std::make_unique<TmuxPane>(options);
    }

    // Sends the query that makes the service ask, once the prompt (either
    // kind: both show the placeholder) is up.
    void ask() {
        pane().wait_for_text(PLACEHOLDER);
        pane().type("hi");
        pane().keys({"Enter"});
    }

    // The one answer message, after the turn has finished; then the shell ends.
    Json answered() {
        EXPECT_TRUE(testsupport::wait_until([&] { return !answer_frames(*services_).empty(); }, SCREEN_DEADLINE))
            << pane().history();
        pane().wait_for_text("Thanks, noted.");
        pane().wait_for_text(PLACEHOLDER);
        pane().type("/exit");
        pane().keys({"Enter"});
        pane().wait_for_text("[exit 0]");
        const auto frames = answer_frames(*services_);
        EXPECT_EQ(frames.size(), 1u);
        if (frames.empty()) return Json();
        EXPECT_EQ(keys_of(frames[0]), (std::vector<std::string>{"type", "message_id", "answers"}));
        EXPECT_EQ(frames[0]["message_id"], "ask-7");
        return frames[0]["answers"];
    }

    TmuxPane& pane() { return *pane_; }

    TempDir home_;
    std::unique_ptr<FakeServices> services_;
    std::unique_ptr<TmuxPane> pane_;
};

TEST_F(AskInTerminal, PickAnOption) {
    start(PICK);
    ask();
    auto screen = pane().wait_for_text(FORM_TITLE);
    EXPECT_TRUE(contains(screen, "Agent asked for input")) << screen;
    EXPECT_TRUE(contains(screen, " \u276f \u25c9 Red")) << screen;
    EXPECT_TRUE(contains(screen, "Tab to type a custom answer for this question")) << screen;
    pane().keys({"Down"});
    pane().wait_for_text(" \u276f \u25c9 Blue");
    pane().keys({"Enter"});
    EXPECT_EQ(answered(), (Json{{"Pick?", "Blue"}}));
    // The answered form stays on the screen.
    screen = pane().history();
    EXPECT_TRUE(contains(screen, FORM_TITLE)) << screen;
    EXPECT_TRUE(contains(screen, " \u2713 Q1 ")) << screen;
}

TEST_F(AskInTerminal, TypeACustomAnswer) {
    start(PICK);
    ask();
    pane().wait_for_text(FORM_TITLE);
    // Letters do nothing until Tab opens the custom answer.
    pane().type("xyz");
    pane().keys({"Tab"});
    pane().wait_for_text("Custom answer: \u258c");
    pane().type("my own words");
    pane().keys({"BSpace"});
    pane().wait_for_text("Custom answer: my own word\u258c");
    pane().keys({"Enter"});
    EXPECT_EQ(answered(), (Json{{"Pick?", "my own word"}}));
}

TEST_F(AskInTerminal, EscapeGoesBackToTheOptions) {
    start(PICK);
    ask();
    pane().wait_for_text(FORM_TITLE);
    pane().keys({"Tab"});
    pane().type("draft");
    pane().wait_for_text("Custom answer: draft");
    pane().keys({"Escape"});
    pane().wait_for_text("Tab to type a custom answer");
    pane().keys({"Down", "Down"});
    pane().wait_for_text(" \u276f \u25c9 Green");
    pane().keys({"Enter"});
    EXPECT_EQ(answered(), (Json{{"Pick?", "Green"}}));
}

TEST_F(AskInTerminal, SeveralQuestions) {
    start(THREE);
    ask();
    auto screen = pane().wait_for_text(FORM_TITLE);
    EXPECT_TRUE(contains(screen, " \u25cf Q1  \u25cb Q2  \u25cb Q3 ")) << screen;
    pane().keys({"Down", "Enter"});
    // On to the free-form question, which takes typing at once.
    pane().wait_for_text(" Free-form answer required");
    pane().type("because");
    pane().keys({"Left"});
    pane().wait_for_text(" \u276f \u25c9 Blue");
    pane().keys({"Right"});
    pane().wait_for_text("Custom answer: because");
    pane().keys({"Enter"});
    pane().wait_for_text("Which size?");
    pane().keys({"Down", "Down", "Enter"});
    const Json answers = answered();
    EXPECT_EQ(answers, (Json{{"Which colour?", "Blue"}, {"Why?", "because"}, {"Which size?", "L"}}));
    EXPECT_EQ(keys_of(answers), (std::vector<std::string>{"Which colour?", "Why?", "Which size?"}));
    screen = pane().history();
    EXPECT_TRUE(contains(screen, " \u2713 Q1  \u2713 Q2  \u2713 Q3 ")) << screen;
}

TEST_F(AskInTerminal, CtrlCLeavesTheFormForLinePrompts) {
    start(PICK_AND_WHY);
    ask();
    pane().wait_for_text(FORM_TITLE);
    pane().keys({"Down"});
    pane().wait_for_text(" \u276f \u25c9 Blue");
    pane().keys({"C-c"});
    auto screen = pane().wait_for_text("Your answer (1):");
    EXPECT_TRUE(contains(screen, "Agent asked for input id=ask-7")) << screen;
    EXPECT_TRUE(contains(screen, "  1. Red\n  2. Blue\n  3. Green")) << screen;
    pane().type("3");
    pane().keys({"Enter"});
    pane().wait_for_text("Why?:");
    pane().type("no idea");
    pane().keys({"Enter"});
    // Only the answers given on the console go out, in one message.
    EXPECT_EQ(answered(), (Json{{"Pick?", "Green"}, {"Why?", "no idea"}}));
}

TEST_F(AskInTerminal, LinePromptsWithoutColour) {
    start(PICK_AND_WHY, {}, {{"NO_COLOR", "1"}});
    ask();
    auto screen = pane().wait_for_text("Your answer (1):");
    EXPECT_FALSE(contains(screen, "Need input")) << screen;
    EXPECT_TRUE(contains(screen, "Agent asked for input id=ask-7\n\nPick?\n  1. Red\n  2. Blue\n  3. Green")) << screen;
    pane().type(" 2 ");
    pane().keys({"Enter"});
    pane().wait_for_text("Why?:");
    pane().keys({"Enter"});
    EXPECT_EQ(answered(), (Json{{"Pick?", "Blue"}, {"Why?", ""}}));
}

TEST_F(AskInTerminal, NonInteractiveAnswersByItself) {
    start(PICK_AND_WHY, {"--non-interactive", "--default-freeform-answer", "tomorrow"});
    ask();
    auto screen = pane().wait_for_text("auto-filled Why?: tomorrow");
    EXPECT_TRUE(contains(screen, "Agent asked for input id=ask-7\nauto-selected Pick?: Red\n")) << screen;
    EXPECT_FALSE(contains(screen, "Need input")) << screen;
    EXPECT_EQ(answered(), (Json{{"Pick?", "Red"}, {"Why?", "tomorrow"}}));
}

TEST_F(AskInTerminal, RequestWithoutQuestions) {
    start(Json::array());
    ask();
    pane().wait_for_text("No questions.");
    // Keys that need a question do nothing; Enter sends the empty answers.
    pane().keys({"Up", "Down", "Tab", "BTab", "Escape"});
    pane().type("abc");
    pane().keys({"BSpace", "Left", "Right"});
    pane().keys({"Enter"});
    EXPECT_EQ(answered(), Json::object());
}

// Texts from the service are shown as they are written, without markup and
// without control sequences; the answer keeps the question text unchanged.
TEST_F(AskInTerminal, ServiceTextIsShownLiterally) {
    const std::string text = "[red]Look\x1b[2J here?";
    start(Json::array({{{"question", text}, {"options", options({"[bold]Yes\x1b[31m", "No"})}}}));
    ask();
    pane().wait_for_text(FORM_TITLE);
    auto screen = pane().wait_for_text("[red]Look[2J here?");
    EXPECT_TRUE(contains(screen, " \u276f \u25c9 [bold]Yes[31m")) << screen;
    // The screen was not cleared: the query line is still there.
    EXPECT_TRUE(contains(screen, "> hi")) << screen;
    pane().keys({"C-c"});
    screen = pane().wait_for_text("Your answer (1):");
    EXPECT_TRUE(contains(screen, "\n[red]Look[2J here?\n  1. [bold]Yes[31m\n  2. No\n")) << screen;
    pane().keys({"Enter"});
    EXPECT_EQ(answered(), (Json{{text, "[bold]Yes\x1b[31m"}}));
}

// Sixty options on a screen of twenty rows, then of fifteen and five: the
// highlighted option stays in view, lines count the options above and below
// it, and the question, the custom-answer line and the key hints stay.
TEST_F(AskInTerminal, FormTallerThanTheScreen) {
    std::vector<std::string> labels;
    for (int i = 0; i < 60; ++i) labels.push_back("opt" + std::to_string(i));
    start(Json::array({{{"question", "Which one?"}, {"options", options(labels)}}}), {}, {}, 20);
    ask();

    const std::regex option_row("(\u276f \u25c9|\u25cb) opt([0-9]+)");
    const std::string highlight = "\u276f \u25c9";
    // The highlighted option is `selected`, with the question. With `whole`,
    // the whole form is on the screen: its frame, key hints and custom-answer
    // line too, and the options shown and counted make sixty.
    const auto form_shown = [&](int selected, bool whole = true) {
        return [&, selected, whole](const std::string& screen) {
            const auto list = tmux_e2e::list_on_screen(screen, option_row, highlight);
            if (list.highlighted != selected || !contains(screen, "Which one?")) return false;
            return !whole || (list.adds_up(60) && contains(screen, "\u250c\u2500 Agent asked for input") &&
                              contains(screen, "Use \u2191\u2193 to choose") && contains(screen, "Enter to confirm") &&
                              contains(screen, "Tab to type a custom answer for this question") &&
                              contains(screen, "\u2514\u2500"));
        };
    };
    const auto shown_count = [&](const std::string& screen) {
        return tmux_e2e::list_on_screen(screen, option_row, highlight).shown.size();
    };

    auto screen = pane().wait_for_screen(form_shown(0), "the form's top");
    EXPECT_GE(shown_count(screen), 8u) << screen;
    int selected = 0;
    for (const int downs : {7, 13, 20}) {
        for (int i = 0; i < downs; ++i) pane().keys({"Down"});
        selected += downs;
        screen = pane().wait_for_screen(form_shown(selected), "option " + std::to_string(selected) + " in view");
        EXPECT_GE(shown_count(screen), 8u) << screen;
    }
    // Redrawn in place: no copy of the form went into the terminal's history.
    screen = pane().history();
    EXPECT_EQ(TmuxPane::count(screen, "Agent asked for input"), 1u) << screen;

    pane().resize(60, 15);
    screen = pane().wait_for_screen(form_shown(40), "the form at 60x15");
    EXPECT_GE(shown_count(screen), 3u) << screen;
    pane().keys({"Up"});
    pane().wait_for_screen(form_shown(39), "option 39 at 60x15");
    pane().keys({"Down"});
    pane().wait_for_screen(form_shown(40), "option 40 at 60x15");

    // Five rows: the frame, the question and the highlighted option.
    pane().resize(60, 5);
    pane().wait_for_screen(form_shown(40, false), "the highlighted option at 60x5");
    pane().keys({"Up", "Up"});
    pane().wait_for_screen(form_shown(38, false), "option 38 at 60x5");

    pane().resize(100, 20);
    pane().wait_for_screen(form_shown(38), "the form at 100x20 again");
    pane().keys({"Down", "Down"});
    pane().wait_for_screen(form_shown(40), "option 40 again");
    pane().keys({"Enter"});
    EXPECT_EQ(answered(), (Json{{"Which one?", "opt40"}}));
}

}  // namespace
