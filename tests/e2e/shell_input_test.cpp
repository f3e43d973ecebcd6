// The shell's line input in a real terminal: tmux runs a small driver program
// that reads lines with it; keys go in with send-keys and the screen is read
// back with capture-pane.

#include "support/tmux.hpp"
#include "tmux_session.hpp"
#include "util/text.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using testsupport::TmuxPane;

// The driver in a pane of the given size; the waits look at the screen only.
testsupport::PaneOptions driver(std::vector<std::string> args, int columns, int rows,
                                std::map<std::string, std::optional<std::string>> env = {}) {
    args.insert(args.begin(), MIRVEL_TERM_DRIVER);
    return {.args = args, .env = env, .columns = columns, .rows = rows, .wait_on_history = false};
}

using tmux_e2e::PLACEHOLDER;
const std::string TOOLBAR = "language zh | thread (awaiting metadata) | attachments 2 queued | type / for commands | "
                            "/new fresh session";

std::size_t line_index(const std::vector<std::string>& lines, const std::string& needle) {
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(needle) != std::string::npos) return i;
    return std::string::npos;
}

std::string trimmed_line(const std::vector<std::string>& lines, std::size_t index) {
    return index < lines.size() ? mirvel::util::trim_right(lines[index]) : "";
}

class ShellInputInTerminal : public testing::Test {
protected:
    void start(int columns = 120, int rows = 30, std::map<std::string, std::optional<std::string>> env = {}) {
        env["TERM_DRIVER_LANGUAGE"] = "zh";
        pane_ = std::make_unique<TmuxPane>(driver({}, columns, rows, env));
        pane_->wait_for_text(PLACEHOLDER);
    }
    TmuxPane& pane() { return *pane_; }

    std::unique_ptr<TmuxPane> pane_;
};

TEST_F(ShellInputInTerminal, PlaceholderAndToolbarThenTheLineAsTyped) {
    start();
    auto lines = pane().lines();
    const auto prompt = line_index(lines, "> " + PLACEHOLDER);
    ASSERT_NE(prompt, std::string::npos) << pane().screen();
    // The toolbar sits below the rows kept free for the completion menu.
    EXPECT_EQ(trimmed_line(lines, prompt + 9), TOOLBAR);

    pane().type("  hello  ");
    pane().wait_for([](const std::string& s) { return s.find(PLACEHOLDER) == std::string::npos; }, "placeholder gone");
    pane().keys({"Enter"});
    const std::string screen = pane().wait_for_text("READ[  hello  ]");
    // The submitted line stays; toolbar and spare rows are gone until the next prompt.
    lines = pane().lines();
    const auto read = line_index(lines, "READ[");
    EXPECT_EQ(trimmed_line(lines, read - 1), ">   hello");
    EXPECT_NE(line_index(lines, "> " + PLACEHOLDER), std::string::npos);
}

TEST_F(ShellInputInTerminal, EditingKeys) {
    start();
    // Left, Home and End move; Backspace and Delete remove; Ctrl+W a word;
    // Ctrl+K the rest of the line; Ctrl+U what is before the cursor.
    pane().type("wrold");
    pane().keys({"Left", "Left", "Left", "BSpace", "Right"});
    pane().type("r");
    pane().keys({"Home"});
    pane().type("hello ");
    pane().keys({"End"});
    pane().type(" extra words");
    pane().keys({"C-w", "C-a", "C-e", "Enter"});
    pane().wait_for_text("READ[hello world extra ]");

    // Tab with nothing to complete leaves the line alone.
    pane().type("abXc");
    pane().keys({"Tab", "Left", "Left", "DC", "Enter"});
    pane().wait_for_text("READ[abc]");

    pane().type("keep cut");
    pane().keys({"Left", "Left", "Left", "C-k", "Enter"});
    pane().wait_for_text("READ[keep ]");

    pane().type("drop keep");
    pane().keys({"Left", "Left", "Left", "Left", "C-u", "Enter"});
    pane().wait_for_text("READ[keep]");

    // Wide characters: the cursor lands after them, so typing goes on in place.
    pane().type("你好");
    pane().keys({"Left"});
    pane().type("们");
    pane().keys({"Enter"});
    pane().wait_for_text("READ[你们好]");
}

TEST_F(ShellInputInTerminal, CompletionMenuOffersAndReplacesTheCommandWord) {
    start();
    pane().type("/att");
    auto screen = pane().wait_for_text("/attach <path>");
    auto lines = pane().lines();
    const auto first = line_index(lines, "/attach <path>");
    EXPECT_NE(lines[first].find("queue a local attachment"), std::string::npos);
    EXPECT_NE(lines[first + 1].find("/attachments"), std::string::npos);
    EXPECT_NE(lines[first + 1].find("list queued attachments"), std::string::npos);
    EXPECT_EQ(line_index(lines, "/help"), std::string::npos);

    // Tab takes the first row, Tab again the second; Enter submits the line shown.
    pane().keys({"Tab", "Tab", "Enter"});
    pane().wait_for_text("READ[/attachments]");

    // "/" offers all twelve rows.
    pane().type("/");
    screen = pane().wait_for_text("/exit");
    for (const char* row : {"/help", "/new", "/resume <thread_id>", "/thread", "/attach <path>", "/attachments",
                            "/detach <index|all>", "/clear", "/interrupt", "/upgrade", "/thinking", "/exit"})
        EXPECT_NE(screen.find(row), std::string::npos) << row;
    pane().keys({"C-u"});
    pane().wait_for_text(PLACEHOLDER);

    // With an argument typed, accepting a row replaces the command word only.
    pane().type("/res abc");
    pane().wait_for_text("/resume <thread_id>");
    pane().keys({"Tab", "Enter"});
    pane().wait_for_text("READ[/resume abc]");

    // Capitals offer nothing.
    pane().type("/HELP");
    pane().wait_for_text("> /HELP");
    EXPECT_EQ(pane().screen().find("show available commands"), std::string::npos);
    pane().keys({"Enter"});
    pane().wait_for_text("READ[/HELP]");
}

TEST_F(ShellInputInTerminal, OutputArrivesAboveAHalfTypedLine) {
    start(120, 30, {{"TERM_DRIVER_TICKS", "6"}});
    pane().type("half typ");
    const std::string screen = pane().wait_for_text("tick 6 from a thread");
    auto lines = pane().lines();
    for (int i = 1; i <= 6; ++i) {
        const std::string tick = "tick " + std::to_string(i) + (i % 2 ? " from the loop" : " from a thread");
        const auto at = line_index(lines, tick);
        ASSERT_NE(at, std::string::npos) << tick << "\n" << screen;
        EXPECT_EQ(trimmed_line(lines, at), tick);  // whole lines, nothing mixed in
        EXPECT_LT(at, line_index(lines, "> half typ")) << screen;
    }
    // The prompt was drawn again below the output, line and toolbar whole.
    const auto prompt = line_index(lines, "> half typ");
    EXPECT_EQ(trimmed_line(lines, prompt), "> half typ");
    EXPECT_EQ(trimmed_line(lines, prompt + 9), TOOLBAR);
    pane().type("ed");
    pane().keys({"Enter"});
    pane().wait_for_text("READ[half typed]");
}

TEST_F(ShellInputInTerminal, PasteIsTextAndItsLineEndsDoNotSubmit) {
    start();
    pane().paste("first line\nsecond line");
    pane().wait_for_text("second line");
    EXPECT_EQ(pane().screen().find("READ["), std::string::npos);
    pane().type(" end");
    pane().keys({"Enter"});
    pane().wait_for_text("READ[first line\\nsecond line end]");
}

TEST_F(ShellInputInTerminal, CtrlCInterruptsAndCtrlDEndsInput) {
    start();
    pane().type("abandoned");
    pane().keys({"C-c"});
    pane().wait_for_text("INTERRUPT");
    // The prompt comes back; Ctrl+D on a non-empty line deletes, on an empty line ends.
    pane().type("ab");
    pane().keys({"Left", "C-d", "Enter"});
    pane().wait_for_text("READ[a]");
    pane().keys({"C-d"});
    const std::string screen = pane().wait_for_text("[exit 0]");
    EXPECT_NE(screen.find("EOF"), std::string::npos);
    // The terminal is back in its normal mode: the shell's echo works again.
    pane().type("echoed");
    pane().wait_for_text("echoed");
}

TEST_F(ShellInputInTerminal, CancelledReadPutsTheTerminalBack) {
    start(120, 30, {{"TERM_DRIVER_CANCEL_MS", "1500"}});
    pane().type("never sent");
    const std::string screen = pane().wait_for_text("[exit 0]");
    EXPECT_NE(screen.find("CANCELLED"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("READ["), std::string::npos) << screen;
    EXPECT_EQ(screen.find("language zh"), std::string::npos) << screen;  // the toolbar went with it
    pane().type("echoed");
    pane().wait_for_text("echoed");
}

TEST_F(ShellInputInTerminal, SignalThatEndsTheProgramPutsTheTerminalBack) {
    start();
    const std::string screen = pane().screen();
    const auto at = screen.find("PID ");
    ASSERT_NE(at, std::string::npos) << screen;
    const std::string pid = screen.substr(at + 4, screen.find('\n', at) - at - 4);
    pane().type("half");
    pane().wait_for_text("> half");
    ASSERT_EQ(::kill(std::stoi(mirvel::util::trim(pid)), SIGTERM), 0);
    pane().wait_for_text("[exit 143]");
    pane().type("echoed");
    pane().wait_for_text("echoed");
}

TEST_F(ShellInputInTerminal, RedrawsForANewTerminalSize) {
    start(120, 30);
    pane().type("resized line");
    pane().wait_for_text("> resized line");
    pane().resize(60, 20);
    // The toolbar is cut to the new width and the line is drawn once.
    pane().wait_for([](const std::string& s) { return s.find("language zh | thread (awaiting metadata) | attac") != std::string::npos &&
                                                      s.find("queued | type") == std::string::npos; },
                    "toolbar cut to 60 columns");
    pane().keys({"Enter"});
    const std::string screen = pane().wait_for_text("READ[resized line]");
    EXPECT_EQ(line_index(pane().lines(), "> resized line"), line_index(pane().lines(), "READ[") - 1) << screen;
}

TEST(InlineApplicationInTerminal, FramedListIsErasedWhenItEnds) {
    TmuxPane pane(driver({"--list"}, 60, 20));
    pane.wait_for_text("┌─ Pick");
    auto lines = pane.lines();
    EXPECT_NE(line_index(lines, "│> alpha"), std::string::npos) << pane.screen();
    pane.keys({"Down", "Down"});
    pane.wait_for_text("│> gamma");
    pane.keys({"Up", "Enter"});
    const std::string screen = pane.wait_for_text("PICKED[beta]");
    EXPECT_EQ(screen.find("Pick"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("alpha"), std::string::npos) << screen;

    TmuxPane cancelled(driver({"--list"}, 60, 20));
    cancelled.wait_for_text("┌─ Pick");
    cancelled.keys({"Escape"});
    cancelled.wait_for_text("PICKED[none]");
}

TEST(PlainLineInput, WhenTheTerminalCannotServe) {
    TmuxPane pane(driver({}, 80, 20, {{"TERM", "dumb"}}));
    pane.wait_for_text("MODE plain");
    pane.wait_for_text(PLACEHOLDER);
    pane.type("plain words");
    pane.keys({"Enter"});
    pane.wait_for_text("READ[plain words]");
    auto lines = pane.lines();
    const auto placeholder = line_index(lines, PLACEHOLDER);
    EXPECT_EQ(trimmed_line(lines, placeholder + 2), "> plain words");
}

}  // namespace
