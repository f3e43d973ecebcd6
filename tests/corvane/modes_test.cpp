/*
 * Tests the startup decisions: whether a launch payload points at a chat platform, whether session
 * details are hidden, what the terminal can do, the non-interactive and plain output modes, the
 * prompt shell, line prompt components, idle-finish clamping and the render profile. Each case
 * sets its environment through ScopedEnv over CLEAN_ENV. Where a decision looks at the standard
 * streams, with_streams puts a pseudo-terminal, a pipe or /dev/null on descriptors 0 and 1. This
 * way no result depends on the terminal the tests run in.
 */
#include "corvane/startup/modes.hpp"

#include "corvane/startup/console_setup.hpp"
#include "corvane/startup/prompt_components.hpp"
#include "corvane/fd_redirect.hpp"
#include "renderer/stream_renderer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace mirvel::corvane {
namespace {

using corvane_test::FdSwap;
using corvane_test::Pipe;
using corvane_test::Pty;
using corvane_test::ScopedEnv;
using util::Json;

// Every variable the decisions read, unset, so a case sets only what it wants.
const std::map<std::string, std::optional<std::string>> CLEAN_ENV = {
    {"CORVANE_HIDE_SESSION_DETAILS", std::nullopt}, {"RUNNING_IN_FEISHU", std::nullopt},
    {"RUNNING_IN_LARK", std::nullopt},              {"NO_COLOR", std::nullopt},
    {"MIRVEL_DISABLE_PROMPT_SHELL", std::nullopt},  {"MIRVEL_ENABLE_PROMPT_SHELL", std::nullopt},
    {"MIRVEL_ENABLE_PROMPT_CPR", std::nullopt},     {"TERM", "xterm-256color"},
};

// Entries in extra replace those of CLEAN_ENV, and a nullopt unsets the variable. For example,
// {{"TERM", "dumb"}} keeps everything else unset and changes only TERM.
std::map<std::string, std::optional<std::string>> env_with(
    const std::map<std::string, std::optional<std::string>>& extra) {
    auto env = CLEAN_ENV;
    for (const auto& [k, v] : extra) env[k] = v;
    return env;
}

// The three kinds of standard stream a case can ask for.
enum class Stream { Tty, Pipe, File };

// Runs `fn` with standard input and output of the given kinds.
template <typename F>
auto with_streams(Stream in, Stream out, F fn) {
    // All three kinds are opened on every call, whichever ones are picked. The pty and pipe
    // outlive the swaps because they are declared first.
    Pty pty;
    Pipe pipe;
    // Opened read-write so the same descriptor can serve as input or output.
    const int file = ::open("/dev/null", O_RDWR);
    auto pick = [&](Stream s, bool output) {
        if (s == Stream::Tty) return pty.follower();
        // A pipe gives its write end as output and its read end as input.
        if (s == Stream::Pipe) return output ? pipe.write_end() : pipe.read_end();
        return file;
    };
    // Declared outside the inner scope so the value survives the swaps being undone. The result
    // type must be default-constructible and assignable.
    decltype(fn()) result;
    {
        FdSwap swap_in(0, pick(in, false));
        FdSwap swap_out(1, pick(out, true));
        result = fn();
    }
    ::close(file);
    return result;
}

class Modes : public ::testing::Test {
protected:
    // Only TEST_F cases get this runtime setup; the plain TEST cases below never call it.
    void SetUp() override { _initialize_console_runtime(); }
};

// The cases fix the matching rules. Letter case is ignored but surrounding spaces are not. A list
// as a value fails, while a top-level array is searched element by element. A bare string matches
// only in its key:value form, and keys are never searched. Numbers, booleans, null and empty
// containers never match.
TEST(LaunchPlatform, OpenClawFeishuPayloads) {
    const struct {
        const char* json;
        bool expected;
    } cases[] = {
        {R"({"channel": "FeiShu"})", true},
        {R"({"Source_Platform": "lark"})", true},
        {R"({"platform": "openclaw_feishu"})", true},
        {R"({"channel": " feishu"})", false},  // values are not trimmed
        {R"({"channel": ["feishu"]})", false},
        {R"({"source": "OpenClaw"})", true},
        {R"({"client": "openclaw"})", true},
        {R"({"source": "openclaw-agent"})", false},
        {R"({"a": {"b": "OpenClaw relaying Feishu"}})", true},
        {R"({"note": "openclaw channel"})", true},
        {R"({"note": "openclaw"})", false},
        {R"({"openclaw": true})", false},
        {R"([1, {"platform": "lark"}])", true},
        {R"("Channel:FEISHU")", true},
        {R"("feishu")", false},
        {R"({"channel:feishu": 1})", false},  // keys are never searched
        {"3", false},
        {"true", false},
        {"null", false},
        {"{}", false},
        {"[]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(_config_indicates_openclaw_feishu(Json::parse(c.json)), c.expected);
    }
}

// 100000 levels of nested arrays, parsed with no depth limit. The search must come back false on
// this input rather than fail.
TEST(LaunchPlatform, DeepPayloadDoesNotExhaustTheStack) {
    std::string deep(100000, '[');
    deep += std::string(100000, ']');
    const auto parsed = util::parse_json(deep, nullptr, util::UNLIMITED_JSON_DEPTH);
    ASSERT_TRUE(parsed);
    EXPECT_FALSE(_config_indicates_openclaw_feishu(*parsed));
}

// Traces: the flag alone hides details. An env value of " Yes " counts, so the value is trimmed
// and case-insensitive, while "0" does not count. A matching payload hides details. A
// platform-prefixed variable counts when non-empty, whatever its value. Lowercase names and names
// with extra leading letters do not count.
TEST(HideSessionDetails, SourcesInOrder) {
    const struct {
        std::map<std::string, std::optional<std::string>> env;
        bool flag;
        const char* payload;
        bool expected;
    } cases[] = {
        {{}, false, "null", false},
        {{}, true, "null", true},
        {{{"CORVANE_HIDE_SESSION_DETAILS", " Yes "}}, false, "null", true},
        {{{"CORVANE_HIDE_SESSION_DETAILS", "0"}}, false, "null", false},
        {{}, false, R"({"channel": "lark"})", true},
        {{{"RUNNING_IN_FEISHU", "0"}}, false, "null", true},
        {{{"FEISHU_APP_ID", ""}}, false, "null", false},
        {{{"LARK_SOMETHING", "0"}}, false, "null", true},
        {{{"lark_something", "1"}}, false, "null", false},
        {{{"XFEISHU_APP", "1"}}, false, "null", false},
    };
    for (const auto& c : cases) {
        // "lark_" is hidden as well, so lowercase variables from the real environment cannot
        // change the lowercase case.
        ScopedEnv env(env_with(c.env), {"FEISHU_", "LARK_", "lark_"});
        CliArguments args;
        args.hide_session_details = c.flag;
        EXPECT_EQ(_should_hide_session_details(args, Json::parse(c.payload)), c.expected);
    }
}

// NO_COLOR turns ANSI off when set to "1" but not when set to "0". A pipe or a file on both
// streams gives neither ability.
TEST_F(Modes, TerminalAbilities) {
    const struct {
        Stream in, out;
        std::map<std::string, std::optional<std::string>> env;
        bool interactive, ansi;
    } cases[] = {
        {Stream::Tty, Stream::Tty, {}, true, true},
        {Stream::Tty, Stream::Tty, {{"NO_COLOR", "1"}}, true, false},
        {Stream::Tty, Stream::Tty, {{"NO_COLOR", "0"}}, true, true},
        {Stream::Pipe, Stream::Pipe, {}, false, false},
        {Stream::File, Stream::File, {}, false, false},
    };
    for (const auto& c : cases) {
        ScopedEnv env(env_with(c.env));
        // The lambda runs while descriptors 0 and 1 are swapped, so both checks see the case's
        // streams.
        const auto got = with_streams(c.in, c.out, [] {
            return std::pair{_stdin_is_interactive(), _stdout_supports_ansi()};
        });
        EXPECT_EQ(got.first, c.interactive);
        EXPECT_EQ(got.second, c.ansi);
    }
}

// Traces: piped input forces non-interactive mode, and piped output forces plain output. A query
// of blanks changes nothing, but a query with text forces non-interactive mode. A payload naming
// the platform forces both.
TEST_F(Modes, OutputModes) {
    const struct {
        Stream in, out;
        std::map<std::string, std::optional<std::string>> env;
        std::function<void(CliArguments&)> set;
        const char* payload;
        bool non_interactive, plain;
    } cases[] = {
        {Stream::Tty, Stream::Tty, {}, [](CliArguments&) {}, "null", false, false},
        // NO_COLOR turns colours off but does not make output plain.
        {Stream::Tty, Stream::Tty, {{"NO_COLOR", "1"}}, [](CliArguments&) {}, "null", false, false},
        {Stream::Pipe, Stream::Tty, {}, [](CliArguments&) {}, "null", true, false},
        {Stream::Tty, Stream::Pipe, {}, [](CliArguments&) {}, "null", false, true},
        {Stream::Tty, Stream::Tty, {}, [](CliArguments& a) { a.query = "   "; }, "null", false, false},
        {Stream::Tty, Stream::Tty, {}, [](CliArguments& a) { a.query = " hi "; }, "null", true, false},
        {Stream::Tty, Stream::Tty, {}, [](CliArguments& a) { a.non_interactive = true; }, "null", true, false},
        {Stream::Tty, Stream::Tty, {}, [](CliArguments& a) { a.plain_output = true; }, "null", false, true},
        {Stream::Tty, Stream::Tty, {}, [](CliArguments&) {}, R"({"platform": "feishu"})", true, true},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // The cases have no names, so the index identifies a failure.
        SCOPED_TRACE(i);
        const auto& c = cases[i];
        ScopedEnv env(env_with(c.env));
        CliArguments args;
        c.set(args);
        const Json payload = Json::parse(c.payload);
        const auto got = with_streams(c.in, c.out, [&] {
            return std::pair{_should_use_non_interactive(args, payload), _should_use_plain_output(args, payload)};
        });
        EXPECT_EQ(got.first, c.non_interactive);
        EXPECT_EQ(got.second, c.plain);
    }
}

// Traces: two terminals give the shell unless TERM is dumb or NO_COLOR is set. Away from a
// terminal, the flag or MIRVEL_ENABLE_PROMPT_SHELL turns it on. MIRVEL_DISABLE_PROMPT_SHELL wins
// over both.
TEST_F(Modes, PromptShell) {
    const struct {
        Stream in, out;
        std::map<std::string, std::optional<std::string>> env;
        bool flag;
        bool expected;
    } cases[] = {
        {Stream::Tty, Stream::Tty, {}, false, true},
        {Stream::Tty, Stream::Tty, {{"TERM", "dumb"}}, false, false},
        {Stream::Tty, Stream::Tty, {{"NO_COLOR", "true"}}, false, false},
        {Stream::Pipe, Stream::Tty, {}, false, false},
        {Stream::Tty, Stream::Pipe, {}, false, false},
        {Stream::File, Stream::Pipe, {}, true, true},
        {Stream::File, Stream::Pipe, {{"MIRVEL_ENABLE_PROMPT_SHELL", "on"}}, false, true},
        {Stream::Tty, Stream::Tty, {{"MIRVEL_DISABLE_PROMPT_SHELL", "yes"}}, true, false},
        {Stream::Tty, Stream::Tty, {{"MIRVEL_DISABLE_PROMPT_SHELL", "yes"}, {"MIRVEL_ENABLE_PROMPT_SHELL", "1"}}, false,
         false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const auto& c = cases[i];
        ScopedEnv env(env_with(c.env));
        CliArguments args;
        args.prompt_shell = c.flag;
        EXPECT_EQ(with_streams(c.in, c.out, [&] { return _should_use_prompt_shell(args); }), c.expected);
    }
}

TEST_F(Modes, LinePromptComponentsCarryTheCursorPositionSetting) {
    for (const auto& [value, expected] : std::vector<std::pair<std::optional<std::string>, bool>>{
             {std::nullopt, false}, {"1", true}, {"no", false}}) {
        // Unset and "no" leave cursor position requests off, and "1" turns them on.
        ScopedEnv env(env_with({{"MIRVEL_ENABLE_PROMPT_CPR", value}}));
        const auto components = with_streams(Stream::Tty, Stream::Tty, [] { return _load_line_prompt_components(); });
        // Components must load here because CLEAN_ENV sets an xterm TERM and both streams are
        // terminals.
        ASSERT_TRUE(components);
        EXPECT_EQ(components->cursor_position_requests, expected);
    }
}

// A terminal the line editor cannot work in gets the plain line reader from
// the start, not a failure at the first prompt.
TEST_F(Modes, LinePromptOnlyWhereTheTerminalLayerCanServe) {
    // An unset, empty or dumb TERM gives no components, while any other name tried gives them.
    for (const auto& [term, served] : std::vector<std::pair<std::optional<std::string>, bool>>{
             {std::nullopt, false}, {"", false}, {"dumb", false}, {"xterm-256color", true}, {"screen", true}}) {
        SCOPED_TRACE(term.value_or("(unset)"));
        ScopedEnv env(env_with({{"TERM", term}}));
        const auto components = with_streams(Stream::Tty, Stream::Tty, [] { return _load_line_prompt_components(); });
        EXPECT_EQ(components.has_value(), served);
    }
}

TEST(IdleFinish, ClampedToZeroAndOff) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        std::optional<double> value;
        double expected;
    } cases[] = {{std::nullopt, 0.0}, {-5.0, 0.0}, {2.5, 2.5}, {0.0, 0.0}, {std::nan(""), 0.0}, {inf, inf}, {-inf, 0.0}};
    for (const auto& c : cases) {
        CliArguments args;
        args.idle_finish_seconds = c.value;
        EXPECT_EQ(_resolve_idle_finish_seconds(args, true), c.expected);
        // The second argument does not change any of these results.
        EXPECT_EQ(_resolve_idle_finish_seconds(args, false), c.expected);
    }
}

TEST(RenderProfile, FollowsPlainOutput) {
    // Plain output selects the IM profile, and anything else selects the terminal profile.
    EXPECT_EQ(_resolve_render_profile(true), renderer::RENDER_PROFILE_IM);
    EXPECT_EQ(_resolve_render_profile(false), renderer::RENDER_PROFILE_TERMINAL);
}

}  // namespace
}  // namespace mirvel::corvane
