// One-shot runs (--query) of the real binary against the local test services.

#include "session_fixture.hpp"

#include <gtest/gtest.h>

using namespace session_e2e;
using testsupport::FakeServices;
using testsupport::TempDir;

namespace {

// One row of the Outcomes table: the agent script the fake service plays, the arguments placed
// after the service options, the text that must and must not appear in stdout plus stderr, the
// expected exit status and the frame types the agent must have received.
struct OneShotCase {
    std::string name;
    Json agent;
    std::vector<std::string> args;  // after the service options
    std::vector<std::string> shown;
    std::vector<std::string> not_shown;
    // In the shown cases this is 1 for the idle finish without visible output and for a normal
    // close mid-turn with nothing shown, and 0 for every other case, including time-outs and a
    // dropped connection.
    int status;
    // This list is compared whole with EXPECT_EQ, so an extra or missing frame fails the case;
    // runs where the service closes or drops the connection expect only "query", with no
    // "terminate".
    std::vector<std::string> frames;  // types the agent service received, in order
};

// Builds a pending ask_user_input message with one choice question offering two options and one
// free-form question. The "question answered automatically" case pairs it with a reply rule that
// fires when an ask_message frame arrives.
Json ask(const std::string& id) {
    return send({{"type", "ask_user_input"},
                 {"message_id", id},
                 {"status", "pending"},
                 {"questions",
                  Json::array({{{"question", "Which colour?"}, {"options", Json::array({{{"label", "Red"}}, {{"label", "Blue"}}})}},
                               {{"question", "Why?"}}})}});
}

// Each case gets its own TempDir home and its own FakeServices, so history files and recorded
// frames never carry over from one case to the next.
void run_case(const OneShotCase& c) {
    SCOPED_TRACE(c.name);
    TempDir home;
    FakeServices services(with_user_service({{"agent", c.agent}}));
    const auto r = testsupport::run_mirvel(service_args(services, c.args), home.str(), service_env(services));
    // stdout and stderr are joined, out first, so a case need not know which stream a message is
    // written to.
    const std::string shown = r.out + r.err;
    EXPECT_EQ(r.status, c.status) << shown;
    for (const auto& s : c.shown) EXPECT_TRUE(contains(shown, s)) << "missing: " << s << "\n" << shown;
    for (const auto& s : c.not_shown) EXPECT_FALSE(contains(shown, s)) << "unexpected: " << s << "\n" << shown;
    EXPECT_EQ(frame_types(services), c.frames) << shown;
    // This check runs for every case: the full token must never be printed, not even under
    // --debug, where only its start may appear.
    EXPECT_FALSE(contains(shown, TOKEN)) << shown;
}

}  // namespace

TEST(SessionOneShot, Outcomes) {
    // Shared by several cases: it binds a new thread on connect, then answers the query and
    // completes.
    const Json bound_answer = agent({bind_new()}, {on_query({answer("The answer is 42."), complete()})});
    // Some rows pin behaviour that is easy to miss. A time-out after visible output exits 0
    // without "Timed out". A timeout value too large for 64 bits is echoed back exactly as typed.
    // A drop after an answer still exits 0.
    const std::vector<OneShotCase> cases = {
        {"completion with the thread hint", bound_answer, {"--query", "what is it?"},
         {"The answer is 42.", "| reuse with --thread-id "}, {"Timed out"}, 0, {"query", "terminate"}},
        {"hint left out with --hide-session-details", bound_answer, {"--query", "q", "--hide-session-details"},
         {"The answer is 42."}, {"reuse with"}, 0, {"query", "terminate"}},
        {"only progress: no hint", agent({bind_new()}, {on_query({send({{"type", "agent_thinking"}}), complete()})}),
         {"--query", "q"}, {}, {"reuse with"}, 0, {"query", "terminate"}},
        {"time-out without output", agent({bind_new()}, {on_query({send({{"type", "agent_thinking"}})})}),
         {"--query", "q", "--timeout", "1"}, {"Timed out waiting for complete (1s)"}, {}, 0, {"query", "terminate"}},
        {"time-out beyond 64 bits written in decimal as given", agent({bind_new()}, {on_query({send({{"type", "agent_thinking"}})})}),
         {"--query", "q", "--timeout=-99999999999999999999"}, {"Timed out waiting for complete (-99999999999999999999s)"},
         {}, 0, {"query", "terminate"}},
        {"time-out after visible output is silent in plain output", agent({bind_new()}, {on_query({answer("partial")})}),
         {"--query", "q", "--timeout", "1"}, {"partial", "reuse with"}, {"Timed out", "No explicit complete"}, 0,
         {"query", "terminate"}},
        {"idle finish after visible output", agent({bind_new()}, {on_query({answer("idle answer")})}),
         {"--query", "q", "--idle-finish-seconds", "0.5"}, {"idle answer", "reuse with"}, {"Timed out"}, 0,
         {"query", "terminate"}},
        {"idle finish without visible output", agent({bind_new()}, {on_query({send({{"type", "tool_completed"}, {"tool", "x"}})})}),
         {"--query", "q", "--idle-finish-seconds", "0.5"}, {"No final answer received."}, {"reuse with"}, 1,
         {"query", "terminate"}},
        {"connection closed normally mid-turn, nothing shown", agent({bind_new()}, {on_query({{{"close", 1000}}})}),
         {"--query", "q"}, {"closed the connection", "No final answer received."}, {}, 1, {"query"}},
        {"connection closed normally after an answer",
         agent({bind_new()}, {on_query({answer("last words"), sleep_ms(100), {{"close", 1000}}})}), {"--query", "q"},
         {"last words", "closed the connection"}, {"No final answer"}, 0, {"query"}},
        {"connection dropped mid-turn", agent({bind_new()}, {on_query({answer("half"), sleep_ms(100), {{"drop", true}}})}),
         {"--query", "q"}, {"half", "Failed to reach the websocket endpoint."}, {}, 0, {"query"}},
        {"question answered automatically",
         agent({bind_new()}, {on_query({ask("q-1")}),
                              {{"match", {{"type", "ask_message"}}}, {"reply", {answer("thanks"), complete()}}}}),
         {"--query", "q"}, {"thanks"}, {}, 0, {"query", "ask_message", "terminate"}},
        {"debug line shows only the start of the token", bound_answer, {"--query", "q", "--debug"},
         {"userToken=tok-0123…", "[DEBUG][SEND] "}, {}, 0, {"query", "terminate"}},
    };
    // All cases run in one test. The SCOPED_TRACE in run_case names the case that fails.
    for (const auto& c : cases) run_case(c);
}

// One fake service serves three runs in turn and keeps every frame it receives, so each run looks
// only at the frames past the count taken before it started.
TEST(SessionOneShot, QuestionAnswersReachTheService) {
    TempDir home;
    FakeServices services(with_user_service(
        {{"agent", agent({bind_new()}, {on_query({send({{"type", "ask_user_input"},
                                                         {"message_id", "q-7"},
                                                         {"status", "pending"},
                                                         {"questions", Json::array({{{"question", "Which?"},
                                                                                     {"options", Json::array({{{"label", "A"}}, {{"label", "B"}}})}},
                                                                                    {{"question", "Why?"}}})}})}),
                                          {{"match", {{"type", "ask_message"}}}, {"reply", {complete()}}}})}}));
    // Three runs. With no option the free-form answer is "later". With "--default-freeform-answer
    // soon" it is "soon". With an empty value it is "later" again, so an empty value acts as
    // unset. The choice question is answered "A" every time.
    for (const auto& [extra, freeform] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{}, "later"}, {{"--default-freeform-answer", "soon"}, "soon"}, {{"--default-freeform-answer", ""}, "later"}}) {
        std::vector<std::string> args{"--query", "q"};
        args.insert(args.end(), extra.begin(), extra.end());
        const auto before = frames(services).size();
        const auto r = testsupport::run_mirvel(service_args(services, args), home.str(), service_env(services));
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const auto all = frames(services);
        // Each run sends a query and then an ask_message, so the answer frame sits at before + 1.
        // The ASSERT keeps that index in range before it is read.
        ASSERT_GE(all.size(), before + 2);
        const Json& answer_frame = all[before + 1];
        // The answers object is keyed by question text. The choice question takes the label of its
        // first option.
        EXPECT_EQ(answer_frame, (Json{{"type", "ask_message"}, {"message_id", "q-7"}, {"answers", {{"Which?", "A"}, {"Why?", freeform}}}}));
    }
}

// Checks that the query frame keeps the query untrimmed ("  hello  "), carries the user id and an
// empty attachments array, and holds the --config string parsed into a JSON object. It also checks
// the system prompt and language.
TEST(SessionOneShot, QueryFrameCarriesTheRunSettings) {
    TempDir home;
    FakeServices services(with_user_service({{"agent", agent({bind_new()}, {on_query({complete()})})}}));
    const auto r = testsupport::run_mirvel(
        service_args(services, {"--query", "  hello  ", "--scenario", "s1", "--language", "en", "--system-prompt", "be brief",
                                "--config", "{\"k\": \"v\"}"}),
        home.str(), service_env(services));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const auto all = frames(services);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all[0], (Json{{"type", "query"},
                            {"query", "  hello  "},
                            {"user_id", USER},
                            {"attachments", Json::array()},
                            {"scenario", "s1"},
                            {"config", {{"k", "v"}}},
                            {"system_prompt", "be brief"},
                            {"language", "en"}}));
    // Exactly one upgrade means one connection. Its params carry both the token and the requested
    // language.
    const auto ups = upgrades(services);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0]["params"].value("userToken", ""), TOKEN);
    EXPECT_EQ(ups[0]["params"].value("User_language", ""), "en");
}

// A resumed thread replays its history before the live answer: nothing of the
// history may be taken for the answer, and the query goes out after it.
TEST(SessionOneShot, ReplayOfAnExistingThread) {
    // Three on-connect scripts are tried: a replay ending in resume_complete, a replay with no end
    // mark, and no binding at all. In each, the live answer comes 300 ms after the query.
    const Json replay_then_end = Json::array({bind_existing(), answer("old answer"), complete(),
                                              send({{"type", "resume_complete"}})});
    const Json replay_without_end = Json::array({bind_existing(), answer("old answer"), complete()});
    const Json never_bound = Json::array();
    for (const auto& [name, on_connect] : std::vector<std::pair<std::string, Json>>{
             {"ended by resume_complete", replay_then_end},
             {"ended by going quiet", replay_without_end},
             {"no binding at all", never_bound}}) {
        SCOPED_TRACE(name);
        TempDir home;
        FakeServices services(with_user_service(
            {{"agent", agent(on_connect, {on_query({sleep_ms(300), answer("new answer"), complete()})})}}));
        const auto r = testsupport::run_mirvel(service_args(services, {"--query", "q", "--thread-id", "T1"}), home.str(),
                                               service_env(services));
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, "new answer")) << r.out << r.err;
        // Only stdout is checked for the replayed text. The replayed answer must not be printed as
        // the result of this run.
        EXPECT_FALSE(contains(r.out, "old answer")) << r.out;
        // No frame is sent during the replay, and the query goes out exactly once, in every one of
        // the three scripts.
        EXPECT_EQ(frame_types(services), (std::vector<std::string>{"query", "terminate"}));
        const auto ups = upgrades(services);
        ASSERT_EQ(ups.size(), 1u);
        // The requested thread id reaches the service as an upgrade parameter.
        EXPECT_EQ(ups[0]["params"].value("thread_id", ""), "T1");
    }
}

// The service reports scenario s2 and language en, while the run asked for s1 and en. Only the
// field that differs is named, so "language=" must not appear.
TEST(SessionOneShot, ResumedContextDriftNotice) {
    TempDir home;
    FakeServices services(with_user_service(
        {{"agent", agent({bind_existing(), send({{"type", "config"}, {"config", {{"scenario", "s2"}, {"language", "en"}}}}),
                          send({{"type", "resume_complete"}})},
                         {on_query({answer("done"), complete()})})}}));
    const auto r = testsupport::run_mirvel(
        service_args(services, {"--query", "q", "--thread-id", "T1", "--scenario", "s1", "--language", "en"}), home.str(),
        service_env(services));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out + r.err, "resumed context differs: scenario=s2 (requested s1)")) << r.out << r.err;
    EXPECT_FALSE(contains(r.out + r.err, "language=")) << r.out;
}

// The topic title "  Colours  " is saved trimmed as "Colours". The history goes to
// .mirvel/sessions.json under home, and only its first entry is checked.
TEST(SessionOneShot, SessionIsRecordedInTheHistory) {
    TempDir home;
    FakeServices services(with_user_service(
        {{"agent", agent({bind_new(), send({{"type", "topic_message"}, {"payload", {{"title", "  Colours  "}}}})},
                         {on_query({answer("ok"), complete()})})}}));
    const auto r = testsupport::run_mirvel(service_args(services, {"--query", "q", "--thread-id", "T9"}), home.str(),
                                           service_env(services));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const auto saved = mirvel::util::parse_json(testsupport::read_file(home.path() / ".mirvel" / "sessions.json"));
    ASSERT_TRUE(saved) << r.out;
    const Json& entry = (*saved)[0];
    EXPECT_EQ(entry["thread_id"], "T9");
    EXPECT_EQ(entry["endpoint"], services.ws_url());
    EXPECT_EQ(entry["user_id"], USER);
    EXPECT_EQ(entry["conversation"], "Colours");
    // The saved cwd equals home.str(), the directory passed to run_mirvel.
    EXPECT_EQ(entry["cwd"], home.str());
}

// A history file that cannot be written is said once; the session goes on.
TEST(SessionOneShot, HistoryWriteFailureIsNotFatal) {
    TempDir home;
    // "blocker" is a plain file, so no sessions.json can be created beneath it. MIRVEL_HEMLIN is
    // then set to that path.
    home.write("blocker", "a file where a folder should be");
    FakeServices services(with_user_service({{"agent", agent({bind_new()}, {on_query({answer("still here"), complete()})})}}));
    auto env = service_env(services);
    env["MIRVEL_HEMLIN"] = (home.path() / "blocker" / "sessions.json").string();
    const auto r = testsupport::run_mirvel(service_args(services, {"--query", "q"}), home.str(), env);
    // The failed history write must not change the exit status or the answer output.
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "still here")) << r.out;
    EXPECT_TRUE(contains(r.out, "session history not saved")) << r.out;
}

TEST(SessionOneShot, ConnectFailures) {
    struct Case {
        std::string name;
        Json scenario;
        // When true, an auth.json holding a refresh token is written under home before the run.
        bool saved_tokens;
        std::vector<std::string> shown;
        int status;
        // This is the expected number of upgrade requests the agent service sees. It is 4 when the
        // token is rejected and then refreshed, and 3 when the service refuses with 401 and there
        // is no saved sign-in.
        int upgrades;
        std::string last_token;  // of the last upgrade request, when given
    };
    const Json answered = agent({bind_new()}, {on_query({answer("after refresh"), complete()})});
    const std::vector<Case> cases = {
        {"rejected token, refreshed, connected again",
         {{"agent", [&] {
               // A copy of answered with reject_tokens set to TOKEN, so an upgrade carrying the
               // passed token is rejected. The last upgrade must then carry the refreshed token.
               Json a = answered;
               a["reject_tokens"] = Json::array({TOKEN});
               return a;
           }()}},
         true, {"after refresh"}, 0, 4, "fake-access-token-refreshed-1"},
        {"rejected token and no saved sign-in", {{"agent", {{"refuse", 401}}}}, false, {"Authentication failed."}, 1, 3, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        FakeServices services(with_user_service(c.scenario));
        // The saved sign-in has saved_at 0 and expiresIn 3600, and its oauth_base_url points at
        // the fake HTTP service, so any refresh request goes there.
        if (c.saved_tokens)
            home.write(".mirvel/auth.json", Json{{"accessToken", "old-access"},
                                                 {"refreshToken", "fake-refresh-token"},
                                                 {"expiresIn", 3600},
                                                 {"saved_at", 0},
                                                 {"oauth_base_url", services.http_url() + "/"},
                                                 {"client_id", "mirvel-cli"}}
                                                .dump());
        const auto r = testsupport::run_mirvel(service_args(services, {"--query", "q"}), home.str(), service_env(services));
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        for (const auto& s : c.shown) EXPECT_TRUE(contains(r.out + r.err, s)) << s << "\n" << r.out << r.err;
        const auto ups = upgrades(services);
        EXPECT_EQ(static_cast<int>(ups.size()), c.upgrades);
        // The token of the last upgrade is compared only when the case names one and at least one
        // upgrade was recorded.
        if (!c.last_token.empty() && !ups.empty()) {
            EXPECT_EQ(ups.back()["params"].value("userToken", ""), c.last_token);
        }
        EXPECT_FALSE(contains(r.out + r.err, TOKEN));
    }
}

// The run is started without service_args or service_env: the URL and token are passed directly,
// and the OAuth base is set as the comment below says.
TEST(SessionOneShot, StopsBeforeConnectingWithoutAUser) {
    TempDir home;
    FakeServices services(with_user_service({{"agent", agent({bind_new()})}}));
    // The user look-up cannot reach any service: the token's user stays unknown.
    std::map<std::string, std::optional<std::string>> env{{"MIRVEL_OAUTH_BASE_URL", "http://127.0.0.1:9/"}};
    const auto r = testsupport::run_mirvel({"--url", services.ws_url(), "--token", TOKEN, "--query", "q"}, home.str(), env);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.out + r.err, "Missing user identity.")) << r.out << r.err;
    // The token was passed: the hint says what went wrong with it, not to pass one.
    EXPECT_TRUE(contains(r.out + r.err, "The user service gave no user for this token, or could not be reached."))
        << r.out << r.err;
    EXPECT_FALSE(contains(r.out + r.err, "Pass --user-id or --token")) << r.out << r.err;
    // No upgrade means the run stopped before opening the websocket connection.
    EXPECT_TRUE(upgrades(services).empty());
}

TEST(SessionOneShot, Attachments) {
    struct Case {
        std::string name;
        Json files;  // the file service's section
        std::vector<std::string> args;
        std::vector<std::string> shown;
        std::vector<std::string> sent_paths;  // "file_path" of the query's attachments; none: no query
        // Whether the query frame is expected at all. When it is false, sent_paths is empty.
        bool query_sent;
    };
    // The first case mixes --attachment with --attachments " b.md ,, ", a comma list with spaces
    // and an empty item. Exactly two uploads come out, in order, as uploads/1/a.txt and
    // uploads/2/b.md.
    const std::vector<Case> cases = {
        {"uploaded in order and sent with the query", Json::object(),
         {"--attachment", "a.txt", "--attachments", " b.md ,, "},
         {"uploading 2 attachment(s) via ", "uploaded 2 attachment(s)"},
         {"uploads/1/a.txt", "uploads/2/b.md"}, true},
        {"a missing file", Json::object(), {"--attachment", "missing.txt"},
         {"failed to upload attachments: Attachment not found: missing.txt"}, {}, false},
        {"rejected by the file service", {{"replies", Json::array({{{"status", 500}, {"text", "disk full"}}})}},
         {"--attachment", "a.txt"}, {"failed to upload attachments: Upload failed (500): disk full"}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        // Both files are written in every case. Relative attachment paths resolve against home,
        // which is the run's working directory.
        home.write("a.txt", "alpha");
        home.write("b.md", "# beta");
        FakeServices services(with_user_service(
            {{"files", c.files}, {"agent", agent({bind_new()}, {on_query({answer("seen"), complete()})})}}));
        std::vector<std::string> args{"--query", "q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = testsupport::run_mirvel(service_args(services, args), home.str(), service_env(services));
        // An upload failure is reported but leaves the exit status at 0 in every case.
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        for (const auto& s : c.shown) EXPECT_TRUE(contains(r.out, s)) << s << "\n" << r.out << r.err;
        const auto all = frames(services);
        // When the upload fails, only "terminate" reaches the agent and the query is never sent.
        if (!c.query_sent) {
            EXPECT_EQ(frame_types(services), (std::vector<std::string>{"terminate"}));
            continue;
        }
        ASSERT_FALSE(all.empty());
        std::vector<std::string> paths;
        for (const auto& entry : all[0]["attachments"]) paths.push_back(entry.value("file_path", ""));
        EXPECT_EQ(paths, c.sent_paths);
        // Only the first attachment's type is checked. It is text/plain for a.txt.
        EXPECT_EQ(all[0]["attachments"][0].value("type", ""), "text/plain");
        // There is one file-service record per attachment path sent with the query.
        EXPECT_EQ(services.records_of("files").size(), c.sent_paths.size());
    }
}

// A file in /proc reads as 0 bytes by its size: it goes out whole, beside a
// truly empty file that stays empty. A file whose reading fails is a failed
// upload, not an empty one.
TEST(SessionOneShot, AttachmentsWhoseSizeIsNotTheirLength) {
    // An empty file is written next to the /proc file so that both kinds of zero-size input are
    // uploaded in the same run.
    TempDir home;
    home.write("empty.txt", "");
    FakeServices services(with_user_service({{"agent", agent({bind_new()}, {on_query({answer("seen"), complete()})})}}));
    auto r = testsupport::run_mirvel(
        service_args(services, {"--query", "q", "--attachment", "/proc/version", "--attachment", "empty.txt"}),
        home.str(), service_env(services));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "uploaded 2 attachment(s)")) << r.out << r.err;
    const auto uploads = services.records_of("files");
    ASSERT_EQ(uploads.size(), 2u);
    const std::string version = testsupport::read_file("/proc/version");
    ASSERT_FALSE(version.empty());
    // The upload uses the base name "version", and its value equals the whole content read
    // separately, so the zero size reported for the /proc file does not cut the content.
    EXPECT_EQ(uploads[0]["parts"][0]["filename"], "version");
    EXPECT_EQ(uploads[0]["parts"][0]["value"], version);
    EXPECT_EQ(uploads[1]["parts"][0]["filename"], "empty.txt");
    // The truly empty file is still uploaded, with size 0.
    EXPECT_EQ(uploads[1]["parts"][0]["size"], 0);
    ASSERT_FALSE(frames(services).empty());
    EXPECT_EQ(frames(services)[0]["attachments"].size(), 2u);

    // A second run reuses the same services. Reading /proc/self/mem fails with an I/O error, and
    // the error text is included in the message.
    r = testsupport::run_mirvel(service_args(services, {"--query", "q", "--attachment", "/proc/self/mem"}), home.str(),
                                service_env(services));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "failed to upload attachments: cannot read mem: Input/output error")) << r.out << r.err;
    EXPECT_FALSE(contains(r.out, "uploaded 1 attachment(s)")) << r.out;
    // The file-service records stay at 2, so the failed read uploaded nothing.
    EXPECT_EQ(services.records_of("files").size(), 2u);
}
