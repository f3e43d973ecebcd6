/*
 * Checks the command-line reader against tables of inputs, sorted by the three ways it can end. An
 * accepted line gives a CliArguments record and writes nothing. A rejected line gives no record,
 * exit status 2, and a usage line followed by an error line on the error stream. A help or version
 * request gives status 0 and text on the output stream only. Further tables fix the rules of the
 * --timeout and --idle-finish-seconds number readers and of version_text. A closing sweep feeds
 * awkward three-word combinations to show that no input ends any other way.
 */
#include "corvane/startup/cli_args.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace mirvel::corvane {
namespace {

using Args = std::vector<std::string>;

// Helper for lines that must parse. A failure is recorded together with the error text, but the
// test goes on with a default record, so the later field checks fail instead of the optional
// access throwing.
CliArguments parsed(const Args& argv) {
    const auto outcome = parse_command_line(argv);
    EXPECT_TRUE(outcome.args.has_value()) << outcome.err;
    return outcome.args.value_or(CliArguments{});
}

TEST(ParseCommandLine, DefaultsWithoutArgumentsAndWithRun) {
    // An empty command line and a bare "run" must give the same record, because run is the command
    // chosen when none is named.
    for (const Args& argv : {Args{}, Args{"run"}}) {
        const auto a = parsed(argv);
        EXPECT_EQ(a.command, "run");
        // No run option has a default value, so an unset field stays distinguishable from an
        // option given with an empty string.
        EXPECT_FALSE(a.url || a.token || a.user_id || a.thread_id || a.language || a.config || a.system_prompt ||
                     a.query || a.scenario || a.file_api_url || a.attachment || a.attachments ||
                     a.default_freeform_answer || a.idle_finish_seconds || a.wheel_server_url);
        // The timeout is kept twice: as a number for the wait and as decimal text for messages,
        // and both start at 1000000.
        EXPECT_EQ(a.timeout, 1000000);
        EXPECT_EQ(a.timeout_decimal, "1000000");
        EXPECT_FALSE(a.debug || a.hide_session_details || a.non_interactive || a.plain_output || a.prompt_shell ||
                     a.upgrade);
    }
}

// One accepted command line paired with its own checks on the resulting record, so a single loop
// can run all cases.
struct Accepted {
    Args argv;
    std::function<void(const CliArguments&)> check;
};

TEST(ParseCommandLine, AcceptedCommandLines) {
    const std::vector<Accepted> cases = {
        {{"--query", "hi"}, [](const CliArguments& a) { EXPECT_EQ(a.query, "hi"); }},
        {{"run", "--query", "hi"}, [](const CliArguments& a) { EXPECT_EQ(a.query, "hi"); }},
        // Options before "run" are set again by the run subcommand.
        {{"--query", "hi", "run"}, [](const CliArguments& a) { EXPECT_FALSE(a.query); }},
        {{"--debug", "run"}, [](const CliArguments& a) { EXPECT_FALSE(a.debug); }},
        {{"--debug", "login"},
         [](const CliArguments& a) {
             // Options placed before a subcommand other than run survive in the record, unlike
             // options placed before "run".
             EXPECT_EQ(a.command, "login");
             EXPECT_TRUE(a.debug);
         }},
        {{"--token", "t", "logout"},
         [](const CliArguments& a) {
             EXPECT_EQ(a.command, "logout");
             EXPECT_EQ(a.token, "t");
         }},
        {{"--attachment", "a", "--attachment", "b"},
         [](const CliArguments& a) { EXPECT_EQ(a.attachment, (std::vector<std::string>{"a", "b"})); }},
        {{"--attachment", "", "--attachment="},
         [](const CliArguments& a) { EXPECT_EQ(a.attachment, (std::vector<std::string>{"", ""})); }},
        {{"--timeout", "30"}, [](const CliArguments& a) { EXPECT_EQ(a.timeout, 30); }},
        {{"--timeout", " 30 "}, [](const CliArguments& a) { EXPECT_EQ(a.timeout, 30); }},
        {{"--timeout", "-5"}, [](const CliArguments& a) { EXPECT_EQ(a.timeout, -5); }},
        {{"--timeout", "1_000"}, [](const CliArguments& a) { EXPECT_EQ(a.timeout, 1000); }},
        {{"--timeout=7", "--timeout", "8"},
         [](const CliArguments& a) {
             // A repeated option keeps its last value, and the decimal text follows that same
             // occurrence.
             EXPECT_EQ(a.timeout, 8);
             EXPECT_EQ(a.timeout_decimal, "8");
         }},
        // The wait saturates; messages show the number as given.
        {{"--timeout=-99999999999999999999"},
         [](const CliArguments& a) {
             // -99999999999999999999 lies below the int64 minimum of -9223372036854775808, so the
             // numeric timeout clamps there while the text keeps every digit.
             EXPECT_EQ(a.timeout, std::numeric_limits<std::int64_t>::min());
             EXPECT_EQ(a.timeout_decimal, "-99999999999999999999");
         }},
        {{"--url", "a", "--url", "b"}, [](const CliArguments& a) { EXPECT_EQ(a.url, "b"); }},
        {{"--thread-id", "   "}, [](const CliArguments& a) { EXPECT_EQ(a.thread_id, "   "); }},
        {{"--url=ws://h/x?a=b"}, [](const CliArguments& a) { EXPECT_EQ(a.url, "ws://h/x?a=b"); }},
        {{"--query="}, [](const CliArguments& a) { EXPECT_EQ(a.query, ""); }},
        {{"--query", "-"}, [](const CliArguments& a) { EXPECT_EQ(a.query, "-"); }},
        // A value with a blank is never read as an option.
        {{"--query", "-x y"}, [](const CliArguments& a) { EXPECT_EQ(a.query, "-x y"); }},
        {{"--query", "run"},
         [](const CliArguments& a) {
             // The word "run" right after --query is consumed as its value, not as a subcommand,
             // and the command still defaults to run.
             EXPECT_EQ(a.command, "run");
             EXPECT_EQ(a.query, "run");
         }},
        {{"--idle-finish-seconds", "-5"}, [](const CliArguments& a) { EXPECT_EQ(a.idle_finish_seconds, -5.0); }},
        {{"--idle-finish-seconds", "2.5"}, [](const CliArguments& a) { EXPECT_EQ(a.idle_finish_seconds, 2.5); }},
        {{"--idle-finish-seconds", "nan"},
         [](const CliArguments& a) { EXPECT_TRUE(a.idle_finish_seconds && std::isnan(*a.idle_finish_seconds)); }},
        {{"--idle-finish-seconds", "inf"},
         [](const CliArguments& a) { EXPECT_TRUE(a.idle_finish_seconds && std::isinf(*a.idle_finish_seconds)); }},
        // Abbreviated long options.
        {{"--que", "q", "--non"},
         [](const CliArguments& a) {
             // Each prefix here starts exactly one long option name, so it expands to that option.
             EXPECT_EQ(a.query, "q");
             EXPECT_TRUE(a.non_interactive);
         }},
        {{"--debug", "--hide-session-details", "--non-interactive", "--plain-output", "--prompt-shell", "--upgrade"},
         [](const CliArguments& a) {
             EXPECT_TRUE(a.debug && a.hide_session_details && a.non_interactive && a.plain_output && a.prompt_shell &&
                         a.upgrade);
         }},
        {{"--", "run"}, [](const CliArguments& a) { EXPECT_EQ(a.command, "run"); }},
        {{"--query", "\xff\xfe"}, [](const CliArguments& a) { EXPECT_EQ(a.query, "\xff\xfe"); }},
    };
    // Every case must parse and write nothing to either stream. The trace prints the argv so a
    // failing row can be identified.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.argv));
        const auto outcome = parse_command_line(c.argv);
        ASSERT_TRUE(outcome.args.has_value()) << outcome.err;
        EXPECT_TRUE(outcome.out.empty());
        EXPECT_TRUE(outcome.err.empty());
        c.check(*outcome.args);
    }
}

// A command line that must fail, together with the program name expected in the usage line and a
// text expected somewhere on the error stream.
struct Rejected {
    Args argv;
    std::string usage_prog;  // whose usage line is shown
    std::string error;       // the error line
};

TEST(ParseCommandLine, RejectedCommandLinesEndWithStatusTwo) {
    const std::vector<Rejected> cases = {
        {{"--timeout", "1.5"}, "mirvel", "mirvel: error: argument --timeout: invalid int value: '1.5'"},
        {{"--timeout", "0x10"}, "mirvel", "mirvel: error: argument --timeout: invalid int value: '0x10'"},
        {{"--timeout", "abc"}, "mirvel", "mirvel: error: argument --timeout: invalid int value: 'abc'"},
        {{"--timeout", "1__0"}, "mirvel", "invalid int value: '1__0'"},
        {{"--timeout", ""}, "mirvel", "invalid int value: ''"},
        {{"--idle-finish-seconds", "0x1p3"}, "mirvel",
         "mirvel: error: argument --idle-finish-seconds: invalid float value: '0x1p3'"},
        {{"--idle-finish-seconds", "abc"}, "mirvel", "invalid float value: 'abc'"},
        {{"--query", "--debug"}, "mirvel", "mirvel: error: argument --query: expected one argument"},
        {{"--query"}, "mirvel", "mirvel: error: argument --query: expected one argument"},
        {{"--timeout", "-1_000"}, "mirvel", "argument --timeout: expected one argument"},
        {{"--debug=1"}, "mirvel", "mirvel: error: argument --debug: ignored explicit argument '1'"},
        {{"--bogus"}, "mirvel", "mirvel: error: unrecognized arguments: --bogus"},
        {{"frobnicate"}, "mirvel",
         "mirvel: error: argument command: invalid choice: 'frobnicate' (choose from 'login', 'logout', 'run')"},
        {{"login", "run"}, "mirvel", "mirvel: error: unrecognized arguments: run"},
        {{"run", "login"}, "mirvel", "mirvel: error: unrecognized arguments: login"},
        {{"login", "--debug"}, "mirvel", "mirvel: error: unrecognized arguments: --debug"},
        {{"logout", "--token", "x"}, "mirvel", "mirvel: error: unrecognized arguments: --token x"},
        {{"run", "-v"}, "mirvel", "mirvel: error: unrecognized arguments: -v"},
        {{"run", "--timeout", "x"}, "mirvel run", "mirvel run: error: argument --timeout: invalid int value: 'x'"},
        {{"--h"}, "mirvel", "mirvel: error: ambiguous option: --h could match --help, --hide-session-details"},
        {{"-hx"}, "mirvel", "mirvel: error: argument -h/--help: ignored explicit argument 'x'"},
        {{"--timeout", "it's"}, "mirvel", "invalid int value: \"it's\""},
        {{"--timeout", "\x1b[31m"}, "mirvel", "invalid int value: '\\x1b[31m'"},
        {{"--timeout", "\xff"}, "mirvel", "invalid int value: '\\udcff'"},
        // A cut-short sequence: one escape for each of its bytes.
        {{"--timeout", "\xe2\x82" "c"}, "mirvel", "invalid int value: '\\udce2\\udc82c'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.argv));
        const auto outcome = parse_command_line(c.argv);
        EXPECT_FALSE(outcome.args.has_value());
        // Both kinds of failure, usage errors and bad values, share status 2 and leave the output
        // stream empty.
        EXPECT_EQ(outcome.exit_status, 2);
        EXPECT_TRUE(outcome.out.empty());
        // rfind with a start position of 0 is a starts-with test: the error text must open with
        // the usage line.
        EXPECT_EQ(outcome.err.rfind("usage: " + c.usage_prog + " [-h]", 0), 0u) << outcome.err;
        // The trailing "\n" makes the expected text match the end of the error line rather than
        // just a prefix of it.
        EXPECT_NE(outcome.err.find(c.error + "\n"), std::string::npos) << outcome.err;
    }
}

// With "-vh", the version acts first and ends parsing before help is shown. "--bogus -h" still
// prints help, because unrecognised words are only reported once all options have been read.
TEST(ParseCommandLine, HelpAndVersionEndWithStatusZero) {
    const struct {
        Args argv;
        std::string starts;
        std::string contains;
    } cases[] = {
        {{"-v"}, "mirvel cli-v20260404185017-312-15d6f09\n", ""},
        {{"--version"}, "mirvel cli-v20260404185017-312-15d6f09\n", ""},
        {{"-vh"}, "mirvel cli-v20260404185017-312-15d6f09\n", ""},
        {{"-h"}, "usage: mirvel [-h] [-v]", "Vantrel CLI for websocket streaming messages."},
        {{"--help"}, "usage: mirvel [-h] [-v]", "    login               Log in via browser OAuth flow.\n"},
        // Help wins over a later bad value: options act in order.
        {{"-h", "--timeout", "x"}, "usage: mirvel [-h]", "--timeout TIMEOUT"},
        {{"--bogus", "-h"}, "usage: mirvel [-h]", "--timeout TIMEOUT"},
        {{"run", "-h"}, "usage: mirvel run [-h] [--url URL]", "--upgrade"},
        {{"login", "-h"}, "usage: mirvel login [-h]\n", "  -h, --help  show this help message and exit\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.argv));
        const auto outcome = parse_command_line(c.argv);
        EXPECT_FALSE(outcome.args.has_value());
        EXPECT_EQ(outcome.exit_status, 0);
        EXPECT_TRUE(outcome.err.empty());
        // The output must start with the expected text, while the second check only needs the
        // other text somewhere in it.
        EXPECT_EQ(outcome.out.rfind(c.starts, 0), 0u) << outcome.out;
        EXPECT_NE(outcome.out.find(c.contains), std::string::npos) << outcome.out;
    }
}

// Searches the help text from a moving start position, so each option must appear after the one
// before it. The "\n  " prefix limits matches to the start of an option line. "--attachment "
// keeps its trailing space so it cannot match "--attachments".
TEST(ParseCommandLine, HelpListsEveryRunOptionInOrder) {
    const auto out = parse_command_line({"-h"}).out;
    std::size_t pos = 0;
    for (const char* name : {"--url", "--token", "--user-id", "--thread-id", "--language", "--config",
                             "--system-prompt", "--query", "--scenario", "--file-api-url", "--attachment ",
                             "--attachments", "--timeout", "--debug", "--hide-session-details", "--non-interactive",
                             "--plain-output", "--prompt-shell", "--default-freeform-answer",
                             "--idle-finish-seconds", "--wheel-server-url", "--upgrade"}) {
        const auto at = out.find(std::string("\n  ") + name, pos);
        ASSERT_NE(at, std::string::npos) << name;
        // Resuming one character past the match makes the next search begin after this option's
        // line start.
        pos = at + 1;
    }
}

TEST(VersionText, FallsBackToInstalledVersionWithoutReleaseTag) {
    // A non-empty tag is shown as it stands after the program name, and an empty one gives
    // "0.0.0".
    EXPECT_EQ(version_text("cli-v1"), "mirvel cli-v1");
    EXPECT_EQ(version_text(""), "mirvel 0.0.0");
}

// parse_python_int reads whole numbers by Python's int text rules. Blanks are allowed only at the
// ends, the sign must touch the digits, and single underscores may stand only between digits.
// Out-of-range values clamp to the int64 bounds, and anything else gives nullopt.
TEST(PythonNumbers, WholeNumbers) {
    const struct {
        std::string text;
        std::optional<std::int64_t> value;
    } cases[] = {
        {"30", 30},
        {" 30 ", 30},
        {"\t+7\n", 7},
        {"-5", -5},
        {"007", 7},
        {"1_000", 1000},
        {"\u0663\u0660", 30},          // Arabic-Indic digits
        {"\u00a012\u3000", 12},         // Unicode white space around
        {"99999999999999999999999", std::numeric_limits<std::int64_t>::max()},
        {"-99999999999999999999999", std::numeric_limits<std::int64_t>::min()},
        {"1.5", std::nullopt},
        {"0x10", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"_1", std::nullopt},
        {"1_", std::nullopt},
        {"1__0", std::nullopt},
        {"+ 1", std::nullopt},
        {"1 0", std::nullopt},
        {"\xff", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_python_int(c.text), c.value);
    }
}

// Written as Python writes the int it reads, whatever its size.
TEST(PythonNumbers, WholeNumbersInDecimal) {
    // python_int_decimal drops leading zeros, underscores, a plus sign and the sign of zero, and
    // has no size limit, so it can print values that parse_python_int clamps.
    const struct {
        std::string text;
        std::optional<std::string> decimal;
    } cases[] = {
        {"30", "30"},
        {" +0_07 ", "7"},
        {"-0", "0"},
        {"000", "0"},
        {"-007", "-7"},
        {"\u0663\u0660", "30"},
        {"99999999999999999999999", "99999999999999999999999"},
        {"-1_000_000_000_000_000_000_000", "-1000000000000000000000"},
        {"1.5", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(python_int_decimal(c.text), c.decimal);
    }
}

// Underscores are also allowed between exponent digits. Infinity words match in any case with an
// optional sign, and an overflowing exponent gives infinity. Hex floats, a lone ".", an exponent
// without digits, underscores next to the point, and trailing letters are all rejected.
TEST(PythonNumbers, DecimalNumbers) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        std::string text;
        std::optional<double> value;
    } cases[] = {
        {"2.5", 2.5},      {" -5 ", -5.0},   {".5", 0.5},          {"5.", 5.0},         {"1e3", 1000.0},
        {"1E-2", 0.01},    {"1_0.2_5", 10.25}, {"1e1_0", 1e10},    {"inf", inf},        {"-Infinity", -inf},
        {"+INF", inf},     {"1e999", inf},   {"\u0662.5", 2.5},
        {"0x1p3", std::nullopt}, {".", std::nullopt}, {"e5", std::nullopt}, {"1e", std::nullopt},
        {"1._5", std::nullopt},  {"_1.0", std::nullopt}, {"1.5f", std::nullopt}, {"", std::nullopt},
        {"infinit", std::nullopt}, {"nan1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_python_float(c.text), c.value);
    }
    // NaN is checked on its own because NaN never compares equal, so the EXPECT_EQ table could not
    // express it.
    const auto nan = parse_python_float(" NaN ");
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(*nan));
}

// Any bytes at all give a record or a usage error, never a crash.
TEST(ParseCommandLine, ArbitraryWordsNeverCrash) {
    // Twenty pieces: each ordered pair (a, b) forms a line with a third word chosen as (a + b) mod
    // 20, giving 400 three-word command lines in total.
    const std::vector<std::string> pieces = {"-",   "--",   "-h",  "--x=", "=",     "run",  "login", "\xff",
                                             "\xc3", "-\xff", "--t", "--url", "-5",  "-v", "--timeout", " ",
                                             "",    "-hv",  "-\xe2\x82", "--=x"};
    for (std::size_t a = 0; a < pieces.size(); ++a) {
        for (std::size_t b = 0; b < pieces.size(); ++b) {
            const Args argv{pieces[a], pieces[b], pieces[(a + b) % pieces.size()]};
            const auto outcome = parse_command_line(argv);
            // A record, status 0 (help or version) or status 2 are the only allowed outcomes, and
            // any usage error must begin with a usage line.
            EXPECT_TRUE(outcome.args.has_value() || outcome.exit_status == 0 || outcome.exit_status == 2);
            if (!outcome.args && outcome.exit_status == 2) {
                EXPECT_EQ(outcome.err.rfind("usage: mirvel", 0), 0u);
            }
        }
    }
}

}  // namespace
}  // namespace mirvel::corvane
