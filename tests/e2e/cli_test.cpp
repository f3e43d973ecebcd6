// The built program's command line, run as a user would.

#include "support/support.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>


namespace {

using testsupport::run_mirvel;
using testsupport::TempDir;

// The exact single line both version flags must print, newline included, so any change to the
// reported version has to be made here as well.
const std::string VERSION_LINE = "mirvel cli-v20260404185017-312-15d6f09\n";

TEST(CommandLine, VersionAndHelpGoToStandardOutput) {
    TempDir home;
    for (const char* flag : {"-v", "--version"}) {
        const auto r = run_mirvel({flag}, home.str());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, VERSION_LINE);
        EXPECT_EQ(r.err, "");
    }
    // The second case puts another option before --help, so help must still be printed and end
    // with status 0.
    for (const std::vector<std::string>& argv : {std::vector<std::string>{"-h"}, {"--debug", "--help"}}) {
        const auto r = run_mirvel(argv, home.str());
        EXPECT_EQ(r.status, 0);
        // rfind from position 0 can only match at the start, so this checks that the usage line
        // opens the output.
        EXPECT_EQ(r.out.rfind("usage: mirvel [-h] [-v]", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("Vantrel CLI for websocket streaming messages."), std::string::npos);
        EXPECT_NE(r.out.find("--idle-finish-seconds IDLE_FINISH_SECONDS"), std::string::npos);
        EXPECT_EQ(r.err, "");
    }
}

TEST(CommandLine, RejectedCommandLinesEndWithUsageAndStatusTwo) {
    TempDir home;
    const struct {
        std::vector<std::string> argv;
        std::string error;
    } cases[] = {
        {{"--timeout", "1.5"}, "mirvel: error: argument --timeout: invalid int value: '1.5'"},
        {{"--idle-finish-seconds", "soon"}, "mirvel: error: argument --idle-finish-seconds: invalid float value: 'soon'"},
        {{"--query", "--debug"}, "mirvel: error: argument --query: expected one argument"},
        {{"sing"}, "mirvel: error: argument command: invalid choice: 'sing'"},
        {{"login", "--debug"}, "mirvel: error: unrecognized arguments: --debug"},
        {{"run", "-v"}, "mirvel: error: unrecognized arguments: -v"},
        {{"run", "--timeout", "x"}, "mirvel run: error: argument --timeout: invalid int value: 'x'"},
        {{"--\xff\xfe"}, "mirvel: error: unrecognized arguments: --\xef\xbf\xbd\xef\xbf\xbd"},
        {{"--timeout", "\xc3"}, "mirvel: error: argument --timeout: invalid int value: '\\udcc3'"},
    };
    for (const auto& c : cases) {
        // Adds the argument list of this case to any failure message from this iteration.
        SCOPED_TRACE(::testing::PrintToString(c.argv));
        const auto r = run_mirvel(c.argv, home.str());
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("usage: mirvel", 0), 0u) << r.err;
        // The leading newline requires the error to begin a line of its own after the usage text.
        EXPECT_NE(r.err.find("\n" + c.error), std::string::npos) << r.err;
        // The output must end with a newline.
        EXPECT_EQ(r.err.back(), '\n');
    }
}

// Writing into a pipe nobody reads must not kill the program.
TEST(CommandLine, ClosedOutputPipeIsNoCrash) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    // The child's standard output is the write end of a pipe whose read end is already closed, so
    // its first write to it fails.
    testsupport::Child child({.args = {MIRVEL_BINARY, "--help"}, .stdout_fd = fds[1]});
    ::close(fds[1]);
    // An empty result means the child was still running after sixty seconds.
    const auto status = child.wait_for(std::chrono::seconds(60));
    ASSERT_TRUE(status) << "still running";
    EXPECT_EQ(*status, 0) << "128 + signal when ended by a signal";
}

}  // namespace
