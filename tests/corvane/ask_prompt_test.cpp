/*
 * Tests the line-by-line ask prompt by giving it a file as standard input and capturing what it
 * prints through the stdout interceptor. It also tests the rules for when the full-screen form may
 * be used and which styles the form loads, on a pseudo-terminal with TERM set for each case. The
 * cases cover reading option numbers, automatic answers, suppressed output, repeated and empty
 * question texts, and how service text full of markup and control bytes is shown.
 */
#include "corvane/shell/ask_prompt.hpp"

#include "ask_questions.hpp"
#include "fd_redirect.hpp"
#include "renderer/stream_renderer.hpp"
#include "support/support.hpp"
#include "util/output.hpp"

#include <gtest/gtest.h>

#include <clocale>

namespace mirvel::corvane {
namespace {

using corvane_test::FdSwap;
using corvane_test::Pty;
using corvane_test::ScopedEnv;
using util::Json;

using corvane_test::question;

struct Answered {
    Json answers;
    std::string output;
};

// The line prompts with `input` as standard input (a file) and standard
// output collected.
Answered answer_on_console(const Json& questions, const std::string& input, PromptAnswerOptions options,
                           const std::string& message_id = "ask-1") {
    testsupport::TempDir dir;
    const auto path = dir.write("stdin", input);
    // The prompt reads its answers from this descriptor once it is swapped in as standard input.
    const int fd = ::open(path.c_str(), O_RDONLY);
    // Standard output is a file too, so that no console of the prompts
    // colours its text whoever runs the test.
    const int out_fd = ::open(dir.write("stdout", "").c_str(), O_WRONLY);
    // Printed text is collected here through the interceptor, not read back from the stdout file.
    std::string output;
    Answered result;
    {
        FdSwap swap(STDIN_FILENO, fd);
        FdSwap swap_out(STDOUT_FILENO, out_fd);
        // NO_COLOR is unset for this scope, so the variable cannot leak in from the surrounding
        // environment; colour is turned off by the console options instead.
        ScopedEnv env({{"NO_COLOR", std::nullopt}});
        util::set_stdout_interceptor([&output](std::string_view text) { output += text; });
        const term::Console console(term::ConsoleOptions{.no_color = true});
        // The interceptor lambda captures the local `output` by reference, so it is removed before
        // rethrowing. Otherwise a later write would reach a string that no longer exists.
        try {
            result.answers = _prompt_and_answer_with_basic_input(
                console, renderer::AskPromptRequest{message_id, questions}, options);
        } catch (...) {
            util::set_stdout_interceptor({});
            ::close(fd);
            ::close(out_fd);
            throw;
        }
        // The swaps end with this block, before the descriptors they use are closed below.
        util::set_stdout_interceptor({});
    }
    ::close(fd);
    ::close(out_fd);
    result.output = output;
    return result;
}

PromptAnswerOptions interactive() { return {.non_interactive = false, .default_freeform_answer = "later"}; }
// Non-interactive: options get their first choice and free-form questions get "later", with
// nothing read from input.
PromptAnswerOptions automatic(bool suppress = false) {
    return {.non_interactive = true, .default_freeform_answer = "later", .suppress_output = suppress};
}

const std::string HEADER = "Agent asked for input id=ask-1\n";
// The "(1)" shows that an empty reply picks option 1.
const std::string ABC_LINES = "\nPick?\n  1. A\n  2. B\n  3. C\nYour answer (1): ";

// The reply is trimmed. A decimal number from 1 to the option count, in any Unicode decimal digit
// and with leading zeros allowed, picks that option. Anything else is kept as the trimmed text.
// Examples: "002" gives B, "0" and "4" stay as text, and "\r" is trimmed, so "3\r\n" gives C. An
// empty line or end of input gives the first option.
TEST(LinePrompts, ChoosingAnOption) {
    const Json abc = Json::array({question("Pick?", {"A", "B", "C"})});
    const struct {
        std::string input;
        std::string answer;
    } cases[] = {
        {"2\n", "B"},
        {"  2  \n", "B"},
        {"002\n", "B"},
        {"0\n", "0"},
        {"4\n", "4"},
        {"\n", "A"},
        {"   \n", "A"},
        {"", "A"},  // end of input
        {"word\n", "word"},
        {"  free text  \n", "free text"},
        {"3\r\n", "C"},
        {"99999999999999999999999999999999999999\n", "99999999999999999999999999999999999999"},
        {"18446744073709551617\n", "18446744073709551617"},  // 2^64 + 1 must not wrap round to 1
        {"\uff12\n", "B"},                                     // full-width two
        {"\u0662\n", "B"},                                     // Arabic-Indic two
        {"\U0001D7D0\n", "B"},                                 // mathematical bold two
        {"\u00b2\n", "\u00b2"},                                // superscript two is no decimal digit
        {"+2\n", "+2"},
        {"2.0\n", "2.0"},
        {"1 2\n", "1 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto r = answer_on_console(abc, c.input, interactive());
        EXPECT_EQ(r.answers, (Json{{"Pick?", c.answer}}));
        EXPECT_EQ(r.output, HEADER + ABC_LINES);
    }
}

TEST(LinePrompts, Requests) {
    struct Case {
        std::string name;
        Json questions;
        std::string input;
        PromptAnswerOptions options;
        Json answers;
        std::string output;
    };
    const Json ab = Json::array({question("Pick?", {"A", "B"})});
    const Json free = Json::array({question("Why?")});
    const Json unlabelled = Json::array(
        {Json{{"question", "Why?"}, {"options", Json::array({Json{{"label", ""}}, Json{{"label", nullptr}}})}}});
    // Free-form replies are kept untrimmed, unlike option replies. Free-form prompts print as
    // "Why?: " with no blank line before them, while option questions get one. When suppressed,
    // automatic mode prints nothing, but interactive mode still prints the questions and only
    // drops the header.
    const std::vector<Case> cases = {
        {"automatic: the first option", ab, "", automatic(), Json{{"Pick?", "A"}},
         HEADER + "auto-selected Pick?: A\n"},
        {"automatic and suppressed: nothing printed", ab, "", automatic(true), Json{{"Pick?", "A"}}, ""},
        {"automatic free-form: the default", free, "", automatic(), Json{{"Why?", "later"}},
         HEADER + "auto-filled Why?: later\n"},
        {"automatic free-form, suppressed", free, "", automatic(true), Json{{"Why?", "later"}}, ""},
        {"free-form reply kept as typed", free, "  my reason  \n", interactive(), Json{{"Why?", "  my reason  "}},
         HEADER + "Why?: "},
        {"free-form at end of input: the default", free, "", interactive(), Json{{"Why?", "later"}},
         HEADER + "Why?: "},
        {"options with empty labels: asked as free-form", unlabelled, "because\n", interactive(),
         Json{{"Why?", "because"}}, HEADER + "Why?: "},
        {"the same text twice: one entry with the later answer",
         Json::array({question("Same?", {"A", "B"}), question("Other?"), question("Same?", {"C", "D"})}),
         "1\nx\n2\n", interactive(), Json{{"Same?", "D"}, {"Other?", "x"}},
         HEADER + "\nSame?\n  1. A\n  2. B\nYour answer (1): Other?: \nSame?\n  1. C\n  2. D\nYour answer (1): "},
        {"a question without text is answered under the empty key", Json::array({question("", {"Yes", "No"})}),
         "2\n", interactive(), Json{{"", "No"}}, HEADER + "\n\n  1. Yes\n  2. No\nYour answer (1): "},
        {"no questions: the header and no answers", Json::array(), "", interactive(), Json::object(), HEADER},
        {"suppressed but interactive: the questions are still asked", ab, "2\n",
         PromptAnswerOptions{.non_interactive = false, .default_freeform_answer = "later", .suppress_output = true},
         Json{{"Pick?", "B"}}, "\nPick?\n  1. A\n  2. B\nYour answer (1): "},
        {"several questions read one line each",
         Json::array({question("Pick?", {"A", "B"}), question("Why?"), question("Size?", {"S", "M"})}),
         "2\nno reason\n\n", interactive(), Json{{"Pick?", "B"}, {"Why?", "no reason"}, {"Size?", "S"}},
         HEADER + "\nPick?\n  1. A\n  2. B\nYour answer (1): Why?: \nSize?\n  1. S\n  2. M\nYour answer (1): "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = answer_on_console(c.questions, c.input, c.options);
        EXPECT_EQ(r.answers, c.answers);
        EXPECT_EQ(r.output, c.output);
    }
}

// What the service sends is shown as text: markup tags appear literally and
// no terminal control sequence reaches the screen. The answers keep the texts
// unchanged.
TEST(LinePrompts, ServiceTextIsNeitherMarkupNorControl) {
    // Question texts, labels and the message id all carry markup-like tags and terminal control
    // sequences.
    const Json hostile = Json::array({question("[bold]Q\x1b[2J?", {"[red]A\x1b]0;t\x07", "B"}), question("[dim]F\x1b[H")});
    {
        const auto r = answer_on_console(hostile, "\nfine\n", interactive(), "[cyan]id\x1b[31m");
        // The tags print literally and only the ESC and BEL bytes are removed; the printable rest
        // of each sequence stays.
        EXPECT_EQ(r.output, "Agent asked for input id=[cyan]id[31m\n\n[bold]Q[2J?\n  1. [red]A]0;t\n  2. B\n"
                            "Your answer (1): [dim]F[H: ");
        // The answers keep the raw texts, control bytes included.
        EXPECT_EQ(r.answers, (Json{{"[bold]Q\x1b[2J?", "[red]A\x1b]0;t\x07"}, {"[dim]F\x1b[H", "fine"}}));
    }
    {
        // The automatic path filters its text in the same way.
        const auto r = answer_on_console(hostile, "", automatic(), "[cyan]id\x1b[31m");
        EXPECT_EQ(r.output, "Agent asked for input id=[cyan]id[31m\nauto-selected [bold]Q[2J?: [red]A]0;t\n"
                            "auto-filled [dim]F[H: later\n");
    }
}

// The form is used only in an interactive run on a terminal that shows colour
// and Unicode.
TEST(FormAllowed, Rules) {
    const char* saved_locale = std::setlocale(LC_CTYPE, nullptr);
    const std::string locale_before = saved_locale ? saved_locale : "C";
    // The form needs Unicode, so the test is skipped where no UTF-8 locale is available. The
    // locale saved above is restored at the end.
    if (!std::setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no UTF-8 locale";
    // force_terminal gives a colour-capable console; `plain` has colour turned off.
    const term::Console colour(term::ConsoleOptions{.force_terminal = true});
    const term::Console plain(term::ConsoleOptions{.no_color = true});
    struct Case {
        std::string name;
        bool stdin_terminal;
        std::string term;
        const term::Console* console;
        bool non_interactive;
        bool suppress;
        bool allowed;
    };
    const Case cases[] = {
        {"interactive on a colour terminal", true, "xterm", &colour, false, false, true},
        {"non-interactive", true, "xterm", &colour, true, false, false},
        {"output suppressed", true, "xterm", &colour, false, true, false},
        {"standard input not a terminal", false, "xterm", &colour, false, false, false},
        {"console without colour", true, "xterm", &plain, false, false, false},
        {"a terminal that takes no escape sequences", true, "dumb", &colour, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pty pty;
        testsupport::TempDir dir;
        const int file = ::open(dir.write("in", "").c_str(), O_RDONLY);
        bool allowed = false;
        {
            // Standard input is either the terminal or an empty file, depending on the case.
            FdSwap in(STDIN_FILENO, c.stdin_terminal ? pty.follower() : file);
            // Standard output is always the terminal, so only the varied input decides the "not a
            // terminal" case.
            FdSwap out(STDOUT_FILENO, pty.follower());
            // TERM is set per case; "dumb" must refuse the form even with every other condition
            // met.
            ScopedEnv env({{"NO_COLOR", std::nullopt}, {"TERM", c.term}});
            allowed = _should_use_form_ask_ui(*c.console, c.non_interactive, c.suppress);
        }
        ::close(file);
        EXPECT_EQ(allowed, c.allowed);
    }
    // Restores the locale saved at the start.
    std::setlocale(LC_CTYPE, locale_before.c_str());
}

TEST(FormComponents, StyleSheetOnATerminalOnly) {
    Pty pty;
    std::optional<FormComponents> on_terminal;
    std::optional<FormComponents> dumb;
    {
        FdSwap in(STDIN_FILENO, pty.follower());
        FdSwap out(STDOUT_FILENO, pty.follower());
        ScopedEnv env({{"TERM", std::string("xterm")}});
        on_terminal = _load_form_components();
        ::setenv("TERM", "dumb", 1);
        dumb = _load_form_components();
    }
    // A dumb terminal gets no form components at all.
    EXPECT_FALSE(dumb.has_value());
    ASSERT_TRUE(on_terminal.has_value());
    const struct {
        std::string style_class;
        std::string style;
    } cases[] = {
        {"ask-title", "bold ansibrightcyan"},
        {"ask-hint", "ansibrightblack"},
        {"ask-question", "bold"},
        {"ask-tab", "ansibrightblack"},
        {"ask-tab-current", "bold ansibrightcyan"},
        {"ask-option", ""},
        {"ask-option-selected", "bold ansibrightgreen"},
        {"ask-custom-label", "bold ansibrightmagenta"},
        {"ask-custom-text", ""},
        {"ask-custom-cursor", "bold ansibrightcyan"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.style_class);
        // Each class is compared against the parsed style string; an empty string means the class
        // adds no styling.
        EXPECT_EQ(on_terminal->style.resolve("class:" + c.style_class), term::parse_style(c.style));
    }
}

}  // namespace
}  // namespace mirvel::corvane
