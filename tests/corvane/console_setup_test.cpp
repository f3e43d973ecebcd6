/*
 * Tests the console start-up helpers on a POSIX build. It covers the flags set by initialisation,
 * the console options derived from the plain and ansi switches, styled notices, and the raw line
 * reader behind the shell prompt. The reader tests replace descriptor 0 with a pipe so input can
 * be fed from the test. Because a cancel stays in effect until it is reset, the fixture resets it
 * after every test.
 */
#include "corvane/startup/console_setup.hpp"

#include "corvane/fd_redirect.hpp"
#include "support/support.hpp"
#include "util/errors.hpp"
#include "util/output.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <sys/types.h>
#include <unistd.h>

namespace mirvel::corvane {
namespace {

using corvane_test::FdSwap;
using corvane_test::Pipe;

using testsupport::CapturedStdout;

// Returns once the thread `tid` (0 until it has started) sleeps in the kernel,
// as a thread blocked on its input does.
void wait_until_asleep(const std::atomic<pid_t>& tid) {
    // The 30-second limit turns a reader that never blocks into a test failure instead of a hang.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < give_up) {
        if (const pid_t id = tid.load(); id != 0) {
            std::ifstream stat("/proc/self/task/" + std::to_string(id) + "/stat");
            std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
            // The state follows the command name, which ends at the last ')'.
            const auto close = text.rfind(')');
            // The /proc stat line reads "tid (name) state ...". The name may itself contain ')',
            // so the last one is used, and the state letter sits two characters after it, where
            // 'S' means a sleep that can be interrupted.
            if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S') return;
        }
        std::this_thread::yield();
    }
    ADD_FAILURE() << "the reader never waited for input";
}

TEST(ConsoleSetup, RedirectedStreamsCountAsUtf8AndNoWindowsModeIsTouched) {
    Pipe pipe;
    // With standard output sent to a pipe it is no terminal, which counts as UTF-8 with no Windows
    // mode changed.
    FdSwap out(1, pipe.write_end());
    _initialize_console_runtime();
    EXPECT_TRUE(console_runtime_flags().windows_utf8_streams_configured);
    EXPECT_FALSE(console_runtime_flags().windows_vt_enabled);
    EXPECT_FALSE(_is_windows_runtime());
}

TEST(ConsoleSetup, ConsoleSwitches) {
    // Plain output overrides ansi: only ansi without plain forces a terminal with automatic
    // colour, and every other combination turns colour off.
    const struct {
        bool plain, ansi;
        bool force_terminal, no_color;
        std::string color_system;
    } cases[] = {
        {true, true, false, true, ""},
        {true, false, false, true, ""},
        {false, true, true, false, "auto"},
        {false, false, false, true, ""},
    };
    for (const auto& c : cases) {
        const auto o = console_options_for(c.plain, c.ansi);
        EXPECT_EQ(o.force_terminal, c.force_terminal);
        EXPECT_EQ(o.no_color, c.no_color);
        EXPECT_EQ(o.color_system, c.color_system);
        EXPECT_TRUE(o.soft_wrap);
    }
}

TEST(ConsoleSetup, NoticeIsStyledOnlyOnAColourConsole) {
    const term::Console colour(console_options_for(false, true));
    const term::Console plain(console_options_for(true, true));
    const struct {
        const term::Console* console;
        std::optional<std::string> style;
        std::string expected;
    } cases[] = {
        {&colour, "yellow", term::render_markup("[yellow]Saved.[/yellow]", true) + "\n"},
        {&colour, "", "Saved.\n"},
        {&colour, std::nullopt, "Saved.\n"},
        {&plain, "yellow", "Saved.\n"},
    };
    for (const auto& c : cases) {
        CapturedStdout out;
        _print_console_notice(*c.console, "Saved.", c.style);
        EXPECT_EQ(out.text(), c.expected);
    }
}

class RawShellInput : public ::testing::Test {
protected:
    void TearDown() override { reset_raw_shell_input_cancel(); }
    Pipe input;
};

TEST_F(RawShellInput, PromptPlaceholderAndLineEnds) {
    FdSwap in(0, input.read_end());
    // The input has a CRLF line, an empty line and a final line with no newline, followed by end
    // of input.
    input.write("first\r\n\nlast");
    input.close_write();
    CapturedStdout out;
    EXPECT_EQ(_read_raw_shell_input("\n> ", std::string("Ask anything")), "first");
    // The placeholder is printed once on its own line after a newline, ahead of the prompt. An
    // empty placeholder prints nothing extra.
    EXPECT_EQ(out.text(), "\nAsk anything\n\n> ");
    EXPECT_EQ(_read_raw_shell_input("\n> ", std::string("")), "");
    EXPECT_EQ(_read_raw_shell_input(), "last");
    EXPECT_THROW(_read_raw_shell_input(), util::EndOfInput);
    // The prompt, "\n> " by default, is printed on every call, including the one that then meets
    // end of input.
    EXPECT_EQ(out.text(), "\nAsk anything\n\n> \n> \n> \n> ");
}

TEST_F(RawShellInput, ClosedStandardInputIsEndOfInput) {
    // With descriptor 0 closed the read fails and must surface as EndOfInput. The saved copy then
    // restores standard input.
    const int saved = ::dup(0);
    ::close(0);
    CapturedStdout out;
    EXPECT_THROW(_read_raw_shell_input(), util::EndOfInput);
    ::dup2(saved, 0);
    ::close(saved);
}

TEST_F(RawShellInput, CancelEndsAWaitingReadAndLaterOnes) {
    FdSwap in(0, input.read_end());
    CapturedStdout out;
    std::atomic<pid_t> reader_tid{0};
    auto reader = std::async(std::launch::async, [&] {
        // The kernel thread id is published so wait_until_asleep can find this thread under /proc.
        reader_tid = ::gettid();
        return _read_raw_shell_input();
    });
    // Cancelled while the read sleeps for input, not before it starts.
    wait_until_asleep(reader_tid);
    cancel_raw_shell_input();
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_THROW(reader.get(), InputCancelled);
    // The cancel persists, so a fresh read fails at once until reset_raw_shell_input_cancel is
    // called.
    EXPECT_THROW(_read_raw_shell_input(), InputCancelled);
    reset_raw_shell_input_cancel();
    input.write("again\n");
    EXPECT_EQ(_read_raw_shell_input(), "again");
}

}  // namespace
}  // namespace mirvel::corvane
