// The real binary against hostile input: values nested 100 000 levels deep in
// frames (on a terminal, where the compact traces are written), in --config
// and in the files it reads; NaN and the infinities in a frame.

#include "session_fixture.hpp"
#include "tmux_session.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>
#include <thread>

using namespace session_e2e;
using testsupport::FakeServices;
using testsupport::TempDir;

namespace {

namespace fs = std::filesystem;

constexpr int DEEP = 100000;

std::string nested(int depth, const std::string& open, const std::string& close, const std::string& inner) {
    std::string out;
    out.reserve(static_cast<std::size_t>(depth) * (open.size() + close.size()) + inner.size());
    for (int i = 0; i < depth; ++i) out += open;
    out += inner;
    for (int i = 0; i < depth; ++i) out += close;
    return out;
}

Json text_frame(const std::string& text) { return Json{{"text", text}}; }

}  // namespace

// Each frame kind whose shape leads to a compact trace or a copy of the
// message, nested deep, then an ordinary answer: the run on a terminal goes
// on to the answer and ends normally.
TEST(HostileInput, DeepFramesOnATerminal) {
    struct Case {
        std::string name, frame;
    };
    const std::vector<Case> cases = {
        {"answer content", R"({"type": "answer", "content": )" + nested(DEEP, "[", "]", R"("x")") + "}"},
        {"tool arguments", R"({"type": "tool_execution", "tool_name": "t", "arguments": )" + nested(DEEP, "[", "]", "") + "}"},
        {"unknown shape", R"({"type": "weird", "x": )" + nested(DEEP, R"({"a": )", "}", "1") + "}"},
        {"questions", R"({"type": "ask_user_input", "message_id": "m", "status": "answered", "questions": [{"question": "Q?", "x": )" +
                          nested(DEEP, "[", "]", "") + "}]}"},
        {"service config", R"({"type": "config", "config": {"scenario": )" + nested(DEEP, "[", "]", "") + "}}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        FakeServices services(with_user_service(
            {{"agent", agent({bind_new()}, {on_query({text_frame(c.frame), answer("after the deep one"), complete()})})}}));
        tmux_e2e::MirvelPane pane(service_args(services, {"--query", "q", "--thread-id", "t1"}), home.str(),
                                  service_env(services), 100, 30);
        const std::string screen = pane.wait_for_text("[exit ");
        EXPECT_TRUE(contains(screen, "after the deep one")) << screen;
        EXPECT_TRUE(contains(screen, "[exit 0]")) << screen;
    }
}

// Nesting beyond what is read from files and options is handled as any other
// text that is not such JSON: --config falls back to its loose key:value form,
// the token file counts as holding no tokens, and the history file as corrupt
// (moved aside, a new one started).
TEST(HostileInput, DeepConfigAndFiles) {
    TempDir home;
    FakeServices services(with_user_service({{"agent", agent({bind_new()}, {on_query({answer("fine"), complete()})})}}));
    // As deep as one command-line argument can hold (128 KiB).
    const std::string deep_config = R"({"a": )" + nested(50000, "[", "]", "") + "}";
    const std::string deep_history = nested(DEEP, "[", "]", "");
    home.write(".mirvel/auth.json", R"({"accessToken": "a", "x": )" + nested(DEEP, "[", "]", "") + "}");
    home.write(".mirvel/sessions.json", deep_history);
    const auto r = testsupport::run_mirvel(service_args(services, {"--config", deep_config, "--query", "q"}), home.str(),
                                           service_env(services));
    EXPECT_EQ(r.status, 0) << r.out << r.err.substr(0, 2000);
    EXPECT_TRUE(contains(r.out, "fine")) << r.out;
    EXPECT_TRUE(contains(r.out + r.err, "could not be read; moved it to")) << r.out << r.err.substr(0, 2000);
    const auto history = mirvel::util::parse_json(testsupport::read_file(home.path() / ".mirvel" / "sessions.json"));
    ASSERT_TRUE(history && history->is_array());
    EXPECT_EQ(history->size(), 1u);
    // The query carried the option in its loose form.
    const auto sent = frames(services);
    ASSERT_FALSE(sent.empty());
    EXPECT_TRUE(contains(mirvel::util::to_json_text(sent[0]), R"("a": "[[[)")) << mirvel::util::to_json_text(sent[0]).substr(0, 500);
}

// A service that writes NaN and the infinities (as a Python service does by
// default): the frames are understood, the turn ends at the completion.
TEST(HostileInput, NonFiniteNumbersInFrames) {
    TempDir home;
    FakeServices services(with_user_service({{"agent", agent({bind_new()}, {on_query({
        text_frame(R"({"type": "answer", "content": "scored", "score": Infinity, "low": -Infinity})"),
        text_frame(R"({"type": "complete", "score": NaN})"),
    })})}}));
    const auto r = testsupport::run_mirvel(service_args(services, {"--query", "q", "--timeout", "30"}), home.str(),
                                           service_env(services));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "scored")) << r.out;
    EXPECT_FALSE(contains(r.out + r.err, "Timed out")) << r.out << r.err;
    EXPECT_EQ(frame_types(services), (std::vector<std::string>{"query", "terminate"}));
}

// TERM unset or empty: the shell reads plain lines from the start (the line
// editor would refuse such a terminal at the first prompt).
TEST(HostileInput, ShellWithoutUsableTerm) {
    for (const std::optional<std::string>& term : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        SCOPED_TRACE(term ? "TERM empty" : "TERM unset");
        TempDir home;
        FakeServices services(with_user_service({{"agent", agent({bind_new()}, {on_query({answer("plain reply"), complete()})})}}));
        auto env = service_env(services);
        env["TERM"] = term;
        tmux_e2e::MirvelPane pane(service_args(services), home.str(), env, 100, 30);
        pane.line("hello");
        pane.wait_for_text("plain reply");
        pane.line("/exit");
        const std::string screen = pane.wait_for_text("[exit ");
        EXPECT_TRUE(contains(screen, "[exit 0]")) << screen;
        EXPECT_FALSE(contains(screen, "cannot show an inline screen")) << screen;
    }
}

// A FIFO where the program expects one of its files: nobody writes to it, so
// reading it would block for ever. It counts as a file that cannot be read:
// the token file as holding no tokens, the history as unreadable (the run goes
// on and says the history was not saved), .env as absent.
TEST(HostileInput, FifoInPlaceOfAFile) {
    struct Case {
        std::string name, fifo;  // below the home folder
        bool history_env;        // MIRVEL_HEMLIN names the FIFO
        bool token_arg;
        int status;
        std::string shown;
    };
    const std::vector<Case> cases = {
        // No saved tokens and none given: the run stops at once, as without the file.
        {"token file", ".mirvel/auth.json", false, false, 1, "Missing auth token."},
        {"history named by MIRVEL_HEMLIN", "history.fifo", true, true, 0, "not a regular file"},
        {"history in its usual place", ".mirvel/sessions.json", false, true, 0, "not a regular file"},
        {".env in the working folder", ".env", false, true, 0, "fine"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        FakeServices services(with_user_service({{"agent", agent({bind_new()}, {on_query({answer("fine"), complete()})})}}));
        const fs::path fifo = home.path() / c.fifo;
        fs::create_directories(fifo.parent_path());
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        auto env = service_env(services);
        if (c.history_env) env["MIRVEL_HEMLIN"] = fifo.string();
        std::vector<std::string> args = service_args(services, {"--query", "q", "--timeout", "20"});
        if (!c.token_arg)
            args = {"--url", services.ws_url(), "--user-id", USER, "--query", "q", "--timeout", "20"};
        const auto r = testsupport::run_mirvel(args, home.str(), env, std::nullopt, home.str(), std::chrono::seconds(60));
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_TRUE(contains(r.out + r.err, c.shown)) << r.out << r.err;
        EXPECT_TRUE(fs::is_fifo(fifo));
    }
}

// Several runs recording sessions into one history file at the same moment:
// every session is kept.
TEST(HostileInput, ParallelRunsKeepEverySession) {
    constexpr int RUNS = 8;
    TempDir home;
    FakeServices services(with_user_service({{"agent", agent({bind_new()}, {on_query({answer("fine"), complete()})})}}));
    std::vector<std::thread> runs;
    std::vector<int> statuses(RUNS, -1);
    for (int i = 0; i < RUNS; ++i) {
        runs.emplace_back([&, i] {
            const auto r = testsupport::run_mirvel(
                service_args(services, {"--query", "q"}), home.str(), service_env(services));
            statuses[static_cast<std::size_t>(i)] = r.status;
        });
    }
    for (auto& t : runs) t.join();
    EXPECT_EQ(statuses, std::vector<int>(RUNS, 0));
    const auto history = mirvel::util::parse_json(testsupport::read_file(home.path() / ".mirvel" / "sessions.json"));
    ASSERT_TRUE(history && history->is_array());
    // Each run binds a new thread of its own.
    std::set<std::string> kept;
    for (const auto& entry : *history) kept.insert(entry.value("thread_id", ""));
    EXPECT_EQ(kept.size(), static_cast<std::size_t>(RUNS)) << testsupport::read_file(home.path() / ".mirvel" / "sessions.json");
}

// A reply of a gigabyte (streamed by the test service, never held whole) is
// not read past the cap: the token check counts as failed and the run goes
// on with the given user; the upload fails with an error naming the cap.
TEST(HostileInput, HugeRepliesAreCutAtTheCap) {
    constexpr std::uint64_t GIGABYTE = std::uint64_t{1} << 30;
    const Json huge = Json::array({{{"streamed_size", GIGABYTE}}});
    struct Case {
        std::string name;
        Json scenario;
        std::vector<std::string> args;
        std::vector<std::string> shown;
    };
    const std::vector<Case> cases = {
        {"token check", {{"user", {{"user_id", USER}, {"replies", {{"check", huge}}}}}}, {}, {"fine"}},
        {"upload", {{"user", {{"user_id", USER}}}, {"files", {{"replies", huge}}}}, {"--attachment", "note.txt"},
         {"failed to upload attachments: reply from ", "is larger than 8 MiB, the most this program reads"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        home.write("note.txt", "attached\n");
        Json scenario = c.scenario;
        scenario["agent"] = agent({bind_new()}, {on_query({answer("fine"), complete()})});
        FakeServices services(scenario);
        std::vector<std::string> extra{"--query", "q"};
        extra.insert(extra.end(), c.args.begin(), c.args.end());
        const auto r = testsupport::run_mirvel(service_args(services, extra), home.str(), service_env(services),
                                               std::nullopt, home.str());
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        for (const auto& shown : c.shown) EXPECT_TRUE(contains(r.out, shown)) << shown << "\n" << r.out << r.err;
    }
}
