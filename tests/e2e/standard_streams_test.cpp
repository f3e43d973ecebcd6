// The real binary in hostile surroundings of its standard streams: started
// with descriptors 0, 1 or 2 closed, with output that cannot be written, and
// with a reader that went away.

#include "session_fixture.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

using namespace session_e2e;
using testsupport::FakeServices;
using testsupport::TempDir;

namespace {

namespace fs = std::filesystem;

const std::string ANSWER = "The answer is 42.";

Json answering_agent(const std::string& text = ANSWER) {
    return agent({bind_new()}, {on_query({answer(text), complete()})});
}

struct Launch {
    std::vector<std::string> args;   // after the service options
    std::vector<int> closed_fds{};   // descriptors the program starts without
    std::string stdout_path{};       // default: a file in the home folder
    int stdout_fd = -1;              // instead of stdout_path when >= 0
};

struct Ended {
    std::optional<int> status;  // none: still running after a minute (killed)
    std::string out;
    std::string err;
};

// Runs mirvel against `services` with standard input on /dev/null unless it
// is closed, and standard output and error in files unless given or closed.
Ended run(const FakeServices& services, const TempDir& home, const Launch& launch) {
    auto env = testsupport::isolated_env(home.str());
    for (const auto& [k, v] : service_env(services)) env[k] = v;
    std::vector<std::string> argv{MIRVEL_BINARY};
    for (auto& a : service_args(services, launch.args)) argv.push_back(a);
    const auto out_path = home.path() / "stdout";
    const auto err_path = home.path() / "stderr";
    const int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    Ended ended;
    {
        testsupport::Child child({.args = argv,
                                  .env = testsupport::environment_with(env),
                                  .cwd = home.str(),
                                  .stdin_fd = null_in,
                                  .stdout_path = launch.stdout_path.empty() ? out_path.string() : launch.stdout_path,
                                  .stderr_path = err_path.string(),
                                  .stdout_fd = launch.stdout_fd,
                                  .closed_fds = launch.closed_fds});
        ::close(null_in);
        ended.status = child.wait_for(std::chrono::seconds(60));
    }
    if (fs::exists(out_path)) ended.out = testsupport::read_file(out_path);
    ended.err = testsupport::read_file(err_path);
    return ended;
}

// Twenty thousand rows: more than a pipe holds.
std::string long_answer() {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "row " + std::to_string(i) + "\n";
    return text + "the last row";
}

}  // namespace

// A closed descriptor is taken by the first file the program opens: the
// event loop's would be read as standard input, or receive the screen's text.
TEST(StandardStreams, ClosedAtStart) {
    struct Case {
        std::string name;
        std::vector<int> closed;
        std::vector<std::string> args;
        std::vector<std::string> shown;  // on standard output, when open
        bool query_sent;
    };
    const std::vector<Case> cases = {
        {"standard input closed: the shell ends as at end of input", {0}, {}, {"Ask Mirvel anything"}, false},
        {"standard input closed: a one-shot run", {0}, {"--query", "q"}, {ANSWER}, true},
        {"standard output closed: what is shown is discarded", {1}, {"--query", "q"}, {}, true},
        {"standard error closed", {2}, {"--query", "q"}, {ANSWER}, true},
        {"all three closed: the shell", {0, 1, 2}, {}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        FakeServices services(with_user_service({{"agent", answering_agent()}}));
        const auto r = run(services, home, {.args = c.args, .closed_fds = c.closed});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        for (const auto& s : c.shown) EXPECT_TRUE(contains(r.out, s)) << "missing: " << s << "\n" << r.out;
        EXPECT_FALSE(contains(r.out, "CLI invocation failed")) << r.out;
        EXPECT_EQ(r.err, "");
        const auto types = frame_types(services);
        EXPECT_EQ(std::find(types.begin(), types.end(), "query") != types.end(), c.query_sent) << r.out;
    }
}

// Output that cannot be written ends the run with status 1 and one line on
// standard error; a reader that went away is no failure of ours.
TEST(StandardStreams, OutputThatCannotBeWritten) {
    int gone[2];
    ASSERT_EQ(::pipe2(gone, O_CLOEXEC), 0);
    ::close(gone[0]);
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string stdout_path;
        int stdout_fd;
        int status;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"a full device", {"--query", "q", "--plain-output"}, "/dev/full", -1, 1,
         "mirvel: cannot write the output: No space left on device\n"},
        {"a full device, the run failing as well", {"--query", "q", "--idle-finish-seconds", "0.3"}, "/dev/full", -1,
         1, "mirvel: cannot write the output: No space left on device\n"},
        {"a full device, help", {"--help"}, "/dev/full", -1, 1,
         "mirvel: cannot write the output: No space left on device\n"},
        {"a reader that went away", {"--query", "q", "--plain-output"}, "", gone[1], 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        const bool idle = std::find(c.args.begin(), c.args.end(), "--idle-finish-seconds") != c.args.end();
        // The idle case shows nothing and ends with "No final answer received.".
        const Json scenario = idle ? agent({bind_new()}, {on_query({send({{"type", "tool_completed"}, {"tool", "x"}})})})
                                   : answering_agent(long_answer());
        FakeServices services(with_user_service({{"agent", scenario}}));
        const auto r = run(services, home, {.args = c.args, .stdout_path = c.stdout_path, .stdout_fd = c.stdout_fd});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err, c.err);
    }
    ::close(gone[1]);
}

// Standard output left non-blocking by whoever started us: a full pipe is a
// reader that is slow, not a failure; all of the answer arrives.
TEST(StandardStreams, NonBlockingOutputPipe) {
    TempDir home;
    FakeServices services(with_user_service({{"agent", answering_agent(long_answer())}}));
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
    std::string out;
    std::thread reader([&] {
        // Late, so that the pipe fills up first.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fds[0], buffer, sizeof buffer)) != 0) {
            if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
            else if (errno != EINTR) break;
        }
    });
    const auto r = run(services, home, {.args = {"--query", "q", "--plain-output"}, .stdout_fd = fds[1]});
    // The reader sees the end once the program and this test have let go of the pipe.
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(contains(out, "row 0\n")) << out.substr(0, 200);
    EXPECT_TRUE(contains(out, "the last row")) << out.size() << " bytes";
}
