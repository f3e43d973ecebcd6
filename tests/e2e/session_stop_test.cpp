// Every way an interactive run with plain line input stops while the reader
// waits on a standard input that stays open: the reader is blocked on a
// worker thread when the run ends, and the run must still end cleanly with
// status 0, every time.

#include "session_fixture.hpp"

#include <gtest/gtest.h>

#include <csignal>

using namespace session_e2e;
using testsupport::FakeServices;
using testsupport::LiveMirvel;
using testsupport::TempDir;

namespace {

constexpr int ROUNDS = 20;

enum class Stop { dropped, connection_error, double_ctrl_c };

struct StopCase {
    std::string name;
    Stop stop;
    Json agent;
    std::string shown;  // the last thing the run says
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

// The reader is waiting by the time the service acts: it starts right after
// the connection is up and the binding is a message like any other.
const std::vector<StopCase> STOP_CASES = {
    {"service_drops_the_connection", Stop::dropped, agent({bind_new(), sleep_ms(100), {{"drop", true}}}),
     "Failed to reach the websocket endpoint."},
    {"service_sends_a_connection_error", Stop::connection_error,
     agent({bind_new(), sleep_ms(100), send({{"type", "_connection_error"}, {"error_message", "link lost"}})}),
     "link lost"},
    {"ctrl_c_twice", Stop::double_ctrl_c, agent({bind_new()}), "Exiting (double Ctrl+C)"},
};

class SessionStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(SessionStop, WithInputHeldOpenEndsWithStatusZero) {
    const StopCase& c = GetParam();
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir home;
        FakeServices services(with_user_service({{"agent", c.agent}}));
        LiveMirvel mirvel(service_args(services), home.str(), service_env(services));
        if (c.stop == Stop::double_ctrl_c) {
            ASSERT_TRUE(mirvel.wait_for_output(">")) << mirvel.out();
            mirvel.send_signal(SIGINT);
            ASSERT_TRUE(mirvel.wait_for_output("No active turn to interrupt.")) << mirvel.out();
            mirvel.send_signal(SIGINT);
        }
        // Standard input is never closed: the run ends by the stop alone.
        const int status = mirvel.wait(std::chrono::seconds(20));
        ASSERT_EQ(status, 0) << mirvel.out() << mirvel.err();
        EXPECT_TRUE(contains(mirvel.out() + mirvel.err(), c.shown)) << mirvel.out() << mirvel.err();
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, SessionStop, ::testing::ValuesIn(STOP_CASES),
                         [](const auto& info) { return info.param.name; });

}  // namespace
