// Interactive runs with plain line input (standard input not a terminal)
// against the local test services, Ctrl+C included.

#include "session_fixture.hpp"

#include <gtest/gtest.h>

#include <csignal>

using namespace session_e2e;
using testsupport::FakeServices;
using testsupport::LiveMirvel;
using testsupport::TempDir;

namespace {

// The query text of each query frame the agent service received, in order. Non-object frames are
// skipped.
std::vector<std::string> queries(const FakeServices& services) {
    std::vector<std::string> out;
    for (auto& f : frames(services))
        if (f.is_object() && f.value("type", "") == "query") out.push_back(f.value("query", ""));
    return out;
}

// The client marks its turn as running as soon as the query has gone out,
// before it can read the service's first reply to it: once --debug traces
// that reply as received, a Ctrl+C finds the turn running.
bool turn_running(LiveMirvel& mirvel, const std::string& first_reply) { return mirvel.wait_for_output(first_reply); }

// The fake fills "{query}" with the query text, so the query "first" is answered "echo: first".
Json echo_agent() { return agent({bind_new()}, {on_query({answer("echo: {query}"), complete()})}); }

}  // namespace

TEST(SessionInteractive, PlainLines) {
    struct Case {
        std::string name;
        Json agent;
        std::vector<std::string> args;
        std::string input;
        // An empty list means no query may reach the service.
        std::vector<std::string> sent;  // query texts, in order
        std::vector<std::string> shown;
        std::vector<std::string> not_shown;
        // The expected exit status of the run.
        int status;
    };
    // Input lines are trimmed and blank ones dropped. For example, "first\n\n   \n  second  \n"
    // sends exactly "first" and "second".
    const std::vector<Case> cases = {
        {"queries until end of input, blank lines skipped", echo_agent(), {}, "first\n\n   \n  second  \n",
         {"first", "second"}, {"echo: first", "echo: second"}, {}, 0},
        {"/exit stops reading", echo_agent(), {}, "one\n/exit\nnever\n", {"one"}, {"echo: one"}, {"echo: never"}, 0},
        {"/quit stops reading", echo_agent(), {}, "/quit\nnever\n", {}, {}, {"echo: never"}, 0},
        {"an unknown slash word is a query", echo_agent(), {}, "/foo bar\n", {"/foo bar"}, {"echo: /foo bar"}, {}, 0},
        {"a last line without a line break", echo_agent(), {}, "tail", {"tail"}, {"echo: tail"}, {}, 0},
        {"connection dropped mid-turn ends the run",
         agent({bind_new()}, {on_query({answer("partial"), sleep_ms(100), {{"drop", true}}})}), {}, "one\ntwo\n", {"one"},
         {"partial", "Failed to reach the websocket endpoint."}, {}, 0},
        {"connection closed normally mid-turn ends the run",
         agent({bind_new()}, {on_query({answer("partial"), sleep_ms(100), {{"close", 1000}}})}), {}, "one\ntwo\n",
         {"one"}, {"partial", "closed the connection"}, {}, 0},
        {"replayed history is not shown as live output",
         agent({bind_existing(), answer("old answer"), complete(), send({{"type", "resume_complete"}})},
               {on_query({answer("new answer"), complete()})}),
         {"--thread-id", "T1"}, "hi\n", {"hi"}, {"new answer"}, {"old answer"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        // Fresh services per case, with the default user "u1" added to the user service.
        FakeServices services(with_user_service({{"agent", c.agent}}));
        const auto r = testsupport::run_mirvel(service_args(services, c.args), home.str(), service_env(services), c.input);
        const std::string shown = r.out + r.err;
        EXPECT_EQ(r.status, c.status) << shown;
        EXPECT_EQ(queries(services), c.sent) << shown;
        for (const auto& s : c.shown) EXPECT_TRUE(contains(shown, s)) << "missing: " << s << "\n" << shown;
        for (const auto& s : c.not_shown) EXPECT_FALSE(contains(shown, s)) << "unexpected: " << s << "\n" << shown;
        // The --token value passed by service_args must never appear in the output.
        EXPECT_FALSE(contains(shown, TOKEN));
        // Cases whose name mentions "connection" are the ones where the service ended the
        // connection, so no terminate frame can reach it there.
        if (c.status == 0 && !contains(c.name, "connection")) {
            const auto types = frame_types(services);
            // Checked before back() is called, which needs a non-empty vector.
            EXPECT_FALSE(types.empty());
            if (!types.empty()) {
                EXPECT_EQ(types.back(), "terminate");
            }
        }
    }
}

// The service ends the connection while the reader waits for a line: the run
// says so at once and ends with status 0, nothing typed and input held open.
// (A query that cannot be sent, with the service gone unnoticed, ends the run
// with status 1: the session's in-process tests cover it.)
TEST(SessionInteractive, ServiceClosingWhileIdleEndsTheRun) {
    TempDir home;
    // The agent binds a thread and closes at once with code 1000, before any line is typed.
    FakeServices services(with_user_service({{"agent", agent({bind_new(), {{"close", 1000}}})}}));
    LiveMirvel mirvel(service_args(services), home.str(), service_env(services));
    // Nothing is written to standard input. A zero status within 20 seconds therefore shows the
    // close ended the run without relying on end of input.
    EXPECT_EQ(mirvel.wait(std::chrono::seconds(20)), 0) << mirvel.out() << mirvel.err();
    EXPECT_TRUE(contains(mirvel.out() + mirvel.err(), "the service closed the connection")) << mirvel.out();
    EXPECT_TRUE(queries(services).empty());
}

TEST(SessionInteractive, CtrlC) {
    // A "times" of 1 limits the first rule to one query, so the first turn gets "working" and
    // never completes. Later queries fall through to the on_query rule, and an interrupt is
    // answered with terminated.
    const Json slow_agent = agent(
        {bind_new()},
        // The first turn runs until it is interrupted.
        {{{"match", {{"type", "query"}}}, {"times", 1}, {"reply", {answer("working")}}},
         on_query({answer("quick"), complete()}),
         {{"match", {{"type", "interrupt"}}}, {"reply", {send({{"type", "terminated"}})}}}});
    // Polls until the agent service has recorded any query frame.
    const auto query_received = [](const FakeServices& services) {
        return testsupport::wait_until([&] {
            for (auto& f : frames(services))
                if (f.is_object() && f.value("type", "") == "query") return true;
            return false;
        });
    };

    {
        SCOPED_TRACE("once during a turn: interrupt sent, the turn ends, the prompt comes back");
        TempDir home;
        FakeServices services(with_user_service({{"agent", slow_agent}}));
        // --debug is needed here, because turn_running waits for the trace of the "working" reply.
        LiveMirvel mirvel(service_args(services, {"--debug"}), home.str(), service_env(services));
        mirvel.write_stdin("long task\n");
        ASSERT_TRUE(query_received(services));
        // The order matters: the query has reached the service, and the client has traced its
        // reply. Only then does SIGINT find a running turn rather than an idle prompt.
        ASSERT_TRUE(turn_running(mirvel, "working")) << mirvel.out();
        mirvel.send_signal(SIGINT);
        EXPECT_TRUE(mirvel.wait_for_output("Interrupt sent. Press Ctrl+C again to exit.")) << mirvel.out();
        mirvel.write_stdin("next\n");
        // A second query reaching the service shows the prompt came back after the interrupt.
        EXPECT_TRUE(testsupport::wait_until([&] { return queries(services).size() == 2; })) << mirvel.out();
        // Closing input is what ends this interactive run with status 0.
        mirvel.close_stdin();
        EXPECT_EQ(mirvel.wait(), 0) << mirvel.out() << mirvel.err();
        const auto types = frame_types(services);
        // One SIGINT sends exactly one interrupt frame.
        EXPECT_EQ(std::count(types.begin(), types.end(), "interrupt"), 1);
    }
    {
        SCOPED_TRACE("once without a turn: nothing sent");
        TempDir home;
        FakeServices services(with_user_service({{"agent", slow_agent}}));
        LiveMirvel mirvel(service_args(services), home.str(), service_env(services));
        // Waits for both the upgrade and the ">" prompt, so the signal arrives with a connection
        // up and no turn running.
        ASSERT_TRUE(testsupport::wait_until([&] { return !upgrades(services).empty(); }));
        ASSERT_TRUE(mirvel.wait_for_output(">"));
        mirvel.send_signal(SIGINT);
        EXPECT_TRUE(mirvel.wait_for_output("No active turn to interrupt. Press Ctrl+C again to exit.")) << mirvel.out();
        mirvel.close_stdin();
        EXPECT_EQ(mirvel.wait(), 0);
        // Only the terminate sent on exit reaches the service; the idle Ctrl+C sends neither an
        // interrupt nor a query.
        EXPECT_EQ(frame_types(services), (std::vector<std::string>{"terminate"}));
    }
    {
        SCOPED_TRACE("twice during a turn: terminate sent, status 0");
        TempDir home;
        FakeServices services(with_user_service({{"agent", slow_agent}}));
        LiveMirvel mirvel(service_args(services, {"--debug"}), home.str(), service_env(services));
        mirvel.write_stdin("long task\n");
        ASSERT_TRUE(query_received(services));
        ASSERT_TRUE(turn_running(mirvel, "working")) << mirvel.out();
        mirvel.send_signal(SIGINT);
        ASSERT_TRUE(mirvel.wait_for_output("Interrupt sent."));
        mirvel.send_signal(SIGINT);
        // The second SIGINT ends the run; no further input is given.
        EXPECT_EQ(mirvel.wait(std::chrono::seconds(10)), 0) << mirvel.out() << mirvel.err();
        EXPECT_TRUE(contains(mirvel.out(), "Exiting (double Ctrl+C)")) << mirvel.out();
        // Polled, because the terminate frame may be recorded after the process has already
        // exited.
        EXPECT_TRUE(testsupport::wait_until([&] {
            const auto types = frame_types(services);
            return std::find(types.begin(), types.end(), "terminate") != types.end();
        }));
    }
}

TEST(SessionOneShotCtrlC, TwiceEndsTheQueryWithStatusZero) {
    TempDir home;
    // After "slow", the agent sleeps for 30 seconds without completing. The turn is therefore
    // still running when Ctrl+C arrives, and exiting within 10 seconds shows the run did not wait
    // out the sleep.
    FakeServices services(with_user_service({{"agent", agent({bind_new()}, {on_query({answer("slow"), sleep_ms(30000)})})}}));
    LiveMirvel mirvel(service_args(services, {"--query", "q", "--debug"}), home.str(), service_env(services));
    ASSERT_TRUE(testsupport::wait_until([&] { return !queries(services).empty(); })) << mirvel.out() << mirvel.err();
    ASSERT_TRUE(turn_running(mirvel, "slow")) << mirvel.out() << mirvel.err();
    mirvel.send_signal(SIGINT);
    ASSERT_TRUE(mirvel.wait_for_output("Interrupt sent."));
    mirvel.send_signal(SIGINT);
    EXPECT_EQ(mirvel.wait(std::chrono::seconds(10)), 0) << mirvel.out() << mirvel.err();
    const auto types = frame_types(services);
    // The query is the first frame the service received, and an interrupt followed it.
    EXPECT_EQ(types.front(), "query");
    EXPECT_NE(std::find(types.begin(), types.end(), "interrupt"), types.end());
}

// Attachments named on the command line go with the first query only.
TEST(SessionInteractive, CommandLineAttachmentsGoWithTheFirstQuery) {
    TempDir home;
    home.write("a.txt", "alpha");
    FakeServices services(with_user_service({{"agent", echo_agent()}}));
    const auto r = testsupport::run_mirvel(service_args(services, {"--attachment", "a.txt"}), home.str(),
                                           service_env(services), std::string("one\ntwo\n"));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::size_t> counts;
    for (auto& f : frames(services))
        if (f.is_object() && f.value("type", "") == "query") counts.push_back(f["attachments"].size());
    // The first query carries one attachment and the second none, giving counts {1, 0}.
    EXPECT_EQ(counts, (std::vector<std::size_t>{1, 0}));
    // a.txt is uploaded once only, not once per query.
    EXPECT_EQ(services.records_of("files").size(), 1u);
}
