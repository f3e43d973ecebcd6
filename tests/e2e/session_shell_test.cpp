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

const std::string PLACEHOLDER = "Ask Mirvel anything or type / for commands";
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
