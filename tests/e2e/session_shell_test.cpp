// A run started on a thread (--thread-id) in the line-editing shell, on a
// terminal (tmux): the prompt waits until the service has bound the thread and
// its history has been replayed, and the binding is told once.

#include "session_fixture.hpp"
#include "tmux_session.hpp"

#include <gtest/gtest.h>

using namespace session_e2e;
using testsupport::FakeServices;
using testsupport::TempDir;
using tmux_e2e::MirvelPane;

namespace {

using tmux_e2e::PLACEHOLDER;
const std::string THREAD = "T-given-0001";

Json echo_replies() { return Json::array({on_query({answer("echo: {query}"), complete()})}); }

Json binding(const std::string& thread_id, std::optional<bool> is_new) {
    Json metadata{{"type", "metadata"}, {"thread_id", thread_id}};
    if (is_new) metadata["is_new"] = *is_new;
    return send(metadata);
}

}  // namespace

TEST(SessionShell, ThreadGivenOnTheCommandLine) {
    struct Case {
        std::string name;
        Json on_connect;
        std::string notice;   // the binding notice
        std::string history;  // replayed text shown before the prompt; empty: none
    };
    const std::vector<Case> cases = {
        {"history ending in its end mark",
         {binding(THREAD, false), sleep_ms(600), answer("old answer"), complete(), send({{"type", "resume_complete"}})},
         "reusing thread " + THREAD, "old answer"},
        // No end mark: the prompt comes back once the replay has gone quiet.
        {"history without an end mark", {binding(THREAD, false), sleep_ms(600), answer("old answer"), complete()},
         "reusing thread " + THREAD, "old answer"},
        {"a thread that turned out new", {sleep_ms(300), binding(THREAD, true)},
         "requested thread " + THREAD + " started a new session", ""},
        {"another thread bound", {sleep_ms(300), binding("T-other", true)},
         "requested thread " + THREAD + ", server resumed T-other", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        FakeServices services(with_user_service({{"agent", agent(c.on_connect, echo_replies())}}));
        MirvelPane pane(service_args(services, {"--thread-id", THREAD}), home.str(), service_env(services));

        // Until the binding (and the history) has come, no prompt is drawn.
        bool early_prompt = false;
        const std::string awaited = c.history.empty() ? c.notice : c.history;
        pane.wait_for([&](const std::string& s) {
            const bool ready = contains(s, awaited);
            if (!ready && contains(s, PLACEHOLDER)) early_prompt = true;
            return ready;
        }, "\"" + awaited + "\"");
        EXPECT_FALSE(early_prompt);

        pane.wait_for_screen([](const std::string& s) { return contains(s, "> " + PLACEHOLDER); }, "the prompt");
        pane.line("hello");
        const std::string seen = pane.wait_for_text("echo: hello");
        EXPECT_EQ(MirvelPane::count(seen, c.notice), 1u) << seen;
        pane.line("/exit");
        pane.wait_for_text("[exit 0]");
    }
}

// The service ends the connection while the shell waits for a line: the shell
// says so at once and the run ends, with nothing typed.
TEST(SessionShell, ServiceClosingWhileIdleIsToldAtOnce) {
    const std::string notice = "the service closed the connection";
    struct Case {
        std::string name;
        int columns, rows;
        std::vector<std::string> extra;
    };
    const std::vector<Case> cases = {
        {"100x30", 100, 30, {}},
        {"60x20", 60, 20, {}},
        {"plain output", 100, 30, {"--plain-output"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        FakeServices services(
            with_user_service({{"agent", agent({bind_new(), sleep_ms(800), {{"close", 1000}}}, echo_replies())}}));
        MirvelPane pane(service_args(services, c.extra), home.str(), service_env(services), c.columns, c.rows);

        // The screen over time, from the first prompt to the end of the run.
        pane.wait_for_screen([](const std::string& s) { return contains(s, ">"); }, "the prompt");
        std::vector<std::string> screens;
        pane.wait_for_screen([&](const std::string& s) {
            screens.push_back(s);
            return contains(s, "[exit 0]");
        }, "the end of the run");
        // Once shown, the notice stays on the screen until the run has ended.
        bool shown = false;
        for (const auto& s : screens) {
            if (contains(s, notice)) shown = true;
            else EXPECT_FALSE(shown) << "the notice went away:\n" << s;
        }
        const std::string seen = pane.joined_history();
        EXPECT_EQ(MirvelPane::count(seen, notice), 1u) << seen;
        EXPECT_LT(seen.find(notice), seen.find("[exit 0]")) << seen;
        const auto types = frame_types(services);
        EXPECT_EQ(std::count(types.begin(), types.end(), "query"), 0) << seen;
    }
}
