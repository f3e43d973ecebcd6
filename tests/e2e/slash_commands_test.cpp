// The shell's slash commands end to end: the real mirvel on a terminal (tmux)
// against the local test services, checked on the screen and in what the
// services received.

#include "session_fixture.hpp"
#include "tmux_session.hpp"

#include <gtest/gtest.h>

using namespace session_e2e;
using testsupport::FakeServices;
using testsupport::TempDir;
using tmux_e2e::MirvelPane;

namespace {

using tmux_e2e::PLACEHOLDER;
const std::string OLD_THREAD = "T-old-0001";

// Replies every connection gives: an echo per query, "terminated" for an
// interrupt. The query "slow job" ends its turn but keeps the agent busy, as
// work that goes on after the answer.
Json replies() {
    return Json::array({
        {{"match", {{"type", "query"}, {"query", "slow job"}}},
         {"reply", {answer("job started ok"), complete(), sleep_ms(30000), answer("late output")}}},
        on_query({answer("echo: {query}"), complete()}),
        {{"match", {{"type", "interrupt"}}}, {"stop_others", true}, {"reply", {send({{"type", "terminated"}})}}},
    });
}

Json fresh_connection() { return agent({bind_new()}, replies()); }

// A thread that exists: its history is replayed, then marked complete.
Json resumed_connection() {
    return agent({bind_existing(), answer("old answer of {thread_id}"), complete(),
                  send({{"type", "resume_complete"}})},
                 replies());
}

std::vector<Json> upgrade_params(const FakeServices& services) {
    std::vector<Json> out;
    for (const auto& u : upgrades(services)) out.push_back(u.value("params", Json::object()));
    return out;
}

std::vector<Json> frames_of(const FakeServices& services, const std::string& type) {
    std::vector<Json> out;
    for (const auto& f : frames(services))
        if (f.is_object() && f.value("type", "") == type) out.push_back(f);
    return out;
}

// The thread the n-th connection asked for ("" before it is made); the
// service names one of its own when none was asked for.
std::string thread_of_connection(const FakeServices& services, std::size_t n) {
    const auto params = upgrade_params(services);
    if (params.size() < n) return "";
    return params[n - 1].value("thread_id", "fake-thread-" + std::to_string(n));
}

bool has_frame(const FakeServices& services, const std::string& type, const std::string& query = "") {
    for (const auto& f : frames_of(services, type))
        if (query.empty() || f.value("query", "") == query) return true;
    return false;
}

// The line editor's empty prompt is on the screen (a submitted line replaces
// the placeholder with what was typed).
void wait_for_prompt(MirvelPane& pane) {
    pane.wait_for_screen([](const std::string& s) { return contains(s, "> " + PLACEHOLDER); }, "the prompt");
}

}  // namespace

// The line-editing shell: commands one after another in one session.
TEST(SlashCommandsInTerminal, LineEditingShell) {
    TempDir home;
    const auto notes = home.write("notes.txt", "remember the milk\n");
    FakeServices services(with_user_service(
        {{"agent", {{"connections", {fresh_connection(), fresh_connection(), resumed_connection()}},
                    {"default", resumed_connection()}}}}));
    MirvelPane pane(service_args(services), home.str(), service_env(services));
    ASSERT_TRUE(testsupport::wait_until([&] { return !upgrade_params(services).empty(); }));
    const std::string first = thread_of_connection(services, 1);
    pane.wait_for_text(first);  // the banner
    wait_for_prompt(pane);

    {
        SCOPED_TRACE("/help and /thread");
        pane.line("/help");
        pane.wait_for_text("list queued attachments");
        wait_for_prompt(pane);
        pane.line("/thread");
        pane.wait_for_text("thread_id=" + first);
        wait_for_prompt(pane);
    }
    {
        SCOPED_TRACE("/attach, /attachments, /detach, then a query with the file");
        pane.line("/attach " + notes.string());
        pane.wait_for_text("queued attachment #1: " + notes.string());
        wait_for_prompt(pane);
        pane.line("/attach /nowhere/missing file.txt");
        pane.wait_for_text("queued attachment #2: /nowhere/missing file.txt");
        wait_for_prompt(pane);
        pane.wait_for_text("attachments 2 queued");  // the toolbar counts them
        pane.line("/attachments");
        pane.wait_for_text("  2. /nowhere/missing file.txt");
        wait_for_prompt(pane);
        pane.line("/detach 99999999999999999999");
        pane.wait_for_text("attachment index out of range");
        wait_for_prompt(pane);
        pane.line("/detach 2");
        pane.wait_for_text("removed attachment /nowhere/missing file.txt");
        wait_for_prompt(pane);

        pane.line("what is in the file");
        pane.wait_for_text("echo: what is in the file");
        wait_for_prompt(pane);
        const auto uploads = services.records_of("files");
        ASSERT_EQ(uploads.size(), 1u);
        bool file_sent = false;
        for (const auto& part : uploads[0].value("parts", Json::array()))
            if (part.value("filename", "") == "notes.txt" && part.value("value", "") == "remember the milk\n")
                file_sent = true;
        EXPECT_TRUE(file_sent) << uploads[0].dump();
        const auto queries = frames_of(services, "query");
        ASSERT_EQ(queries.size(), 1u);
        EXPECT_EQ(queries[0]["attachments"].size(), 1u) << queries[0].dump();
        EXPECT_EQ(queries[0]["attachments"][0].value("file_path", ""), "uploads/1/notes.txt");

        // The queue was emptied by the query.
        pane.line("/attachments");
        pane.wait_for_text("no queued attachments");
        wait_for_prompt(pane);
    }
    {
        SCOPED_TRACE("/interrupt while the agent is still working");
        pane.line("slow job");
        pane.wait_for_text("job started ok");
        wait_for_prompt(pane);
        pane.line("/interrupt");
        EXPECT_TRUE(testsupport::wait_until([&] { return has_frame(services, "interrupt"); }));
        wait_for_prompt(pane);
    }
    {
        SCOPED_TRACE("/new: a fresh thread, and the prompt comes back on it");
        pane.line("/new");
        ASSERT_TRUE(testsupport::wait_until([&] { return upgrade_params(services).size() == 2; }));
        const std::string fresh = thread_of_connection(services, 2);
        EXPECT_EQ(fresh.size(), 36u) << fresh;  // a version-4 UUID of the client's making
        pane.wait_for_text("started fresh session " + fresh);
        wait_for_prompt(pane);
        pane.line("/thread");
        pane.wait_for_text("thread_id=" + fresh);
        wait_for_prompt(pane);
        pane.line("after new");
        pane.wait_for_text("echo: after new");
        wait_for_prompt(pane);
    }
    {
        SCOPED_TRACE("/resume <id>: the history is replayed, then the thread goes on");
        pane.line("/resume " + OLD_THREAD);
        pane.wait_for_text("resuming thread " + OLD_THREAD);
        pane.wait_for_text("old answer of " + OLD_THREAD);
        wait_for_prompt(pane);
        EXPECT_EQ(thread_of_connection(services, 3), OLD_THREAD);
        pane.line("after resume");
        pane.wait_for_text("echo: after resume");
        wait_for_prompt(pane);
    }
    {
        SCOPED_TRACE("/resume alone: the thread is picked from the saved sessions");
        pane.line("/resume");
        // Every thread bound above was saved; the search picks the first one.
        pane.wait_for_screen(
            [&](const std::string& s) {
                return contains(s, "Type to search") && contains(s, OLD_THREAD) && contains(s, first);
            },
            "the picker");
        const std::string search = first.substr(0, 8);
        pane.type(search);
        pane.wait_for_screen(
            [&](const std::string& s) { return contains(s, "Search: " + search) && contains(s, "\u25B6 " + first); },
            "the search narrowing the list to the first thread");
        pane.keys({"Enter"});
        pane.wait_for_text("resuming thread " + first);
        pane.wait_for_text("old answer of " + first);
        wait_for_prompt(pane);
        EXPECT_EQ(thread_of_connection(services, 4), first);
    }
    {
        SCOPED_TRACE("/exit");
        pane.line("/exit");
        pane.wait_for_text("[exit 0]");
        const auto types = frame_types(services);
        ASSERT_FALSE(types.empty());
        EXPECT_EQ(types.back(), "terminate");
        // Every line above that was a command stayed on this side.
        for (const auto& q : frames_of(services, "query")) EXPECT_NE(q.value("query", "").rfind('/', 0), 0u) << q.dump();
    }
}

// Plain line input on a terminal: "/new", "/resume" and "/clear" start a fresh
// screen with the banner of the session that now runs.
TEST(SlashCommandsInTerminal, PlainInputRedrawsTheBanner) {
    TempDir home;
    FakeServices services(with_user_service(
        {{"agent", {{"connections", {fresh_connection(), fresh_connection()}}, {"default", resumed_connection()}}}}));
    auto env = service_env(services);
    env["MIRVEL_DISABLE_PROMPT_SHELL"] = "1";
    MirvelPane pane(service_args(services), home.str(), env);
    ASSERT_TRUE(testsupport::wait_until([&] { return !upgrade_params(services).empty(); }));
    pane.wait_for_text(thread_of_connection(services, 1));
    pane.wait_for_text(PLACEHOLDER);
    pane.line("first question");
    pane.wait_for_text("echo: first question");

    const auto gone = [](const std::string& screen, const std::string& text) {
        return screen.find(text) == std::string::npos;
    };

    pane.line("/new");
    ASSERT_TRUE(testsupport::wait_until([&] { return upgrade_params(services).size() == 2; }));
    const std::string fresh = thread_of_connection(services, 2);
    std::string screen = pane.wait_for_screen(
        [&](const std::string& s) { return contains(s, "started fresh session " + fresh); }, "the /new notice");
    EXPECT_TRUE(gone(screen, "echo: first question")) << screen;
    EXPECT_TRUE(contains(screen, fresh)) << screen;
    EXPECT_LT(screen.find(fresh), screen.find("started fresh session")) << "banner first\n" << screen;

    pane.line("/resume " + OLD_THREAD);
    screen = pane.wait_for_screen([&](const std::string& s) { return contains(s, "old answer of " + OLD_THREAD); },
                             "the replayed history");
    // The notice went with the old screen; the banner names the resumed thread.
    EXPECT_TRUE(gone(screen, "resuming thread")) << screen;
    EXPECT_TRUE(gone(screen, "started fresh session")) << screen;
    EXPECT_LT(screen.find(OLD_THREAD), screen.find("old answer of")) << screen;

    pane.line("/clear");
    screen = pane.wait_for_screen([&](const std::string& s) { return gone(s, "old answer of"); }, "a cleared screen");
    EXPECT_TRUE(contains(screen, OLD_THREAD)) << screen;

    pane.line("/exit");
    pane.wait_for_text("[exit 0]");
}
