// How a run settles its configuration, seen from outside: what the program
// connects with, and the errors that stop it before connecting.

#include "session_fixture.hpp"
#include "support/live_process.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

using namespace session_e2e;
using testsupport::FakeServices;
using testsupport::TempDir;
using Env = std::map<std::string, std::optional<std::string>>;
namespace fs = std::filesystem;

namespace {

// Every query gets one answer followed by a complete, so any run that gets as far as connecting
// ends with status 0.
const Json ONE_TURN = agent({bind_new()}, {on_query({answer("done"), complete()})});

// Points sign-in and the frontend at the fake HTTP service and limits PATH to the fakes and system
// folders. Entries in `extra` replace keys of the same name.
Env local_env(const FakeServices& services, const Env& extra = {}) {
    Env env{{"MIRVEL_OAUTH_BASE_URL", services.http_url() + "/"},
            {"MIRVEL_FRONTEND", services.http_url()},
            {"PATH", std::string(MIRVEL_TESTS_DIR) + "/fakes/bin:/usr/bin:/bin"}};
    for (const auto& [k, v] : extra) env[k] = v;
    return env;
}

// The query parameters of the first connection, or an empty object.
Json first_connection(const FakeServices& services) {
    // The fake records each connection upgrade in order. The front one is the first connection,
    // and a record without params gives an empty object.
    const auto all = upgrades(services);
    return all.empty() ? Json::object() : all.front().value("params", Json::object());
}

std::string param(const Json& params, const char* name) { return params.value(name, std::string("<none>")); }

TEST(RunConfiguration, SourcesInOrder) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        Env env;        // {ws} in a value stands for the agent endpoint
        std::string dotenv;         // in the working folder
        std::string parent_dotenv;  // in the folder above it
        std::map<std::string, std::string> expected;  // connection parameters
    };
    const std::vector<Case> cases = {
        {".env supplies endpoint and token", {}, {}, "CORVANE_URL={ws}\nMIRVEL_AUTH_TOKEN=tok-dotenv\n", "",
         {{"userToken", "tok-dotenv"}, {"user_id", "u1"}}},
        {"the environment beats .env", {}, {{"CORVANE_URL", "{ws}"}, {"MIRVEL_AUTH_TOKEN", "tok-env"}},
         "CORVANE_URL=ws://127.0.0.1:9/v3\nMIRVEL_AUTH_TOKEN=tok-dotenv\n", "", {{"userToken", "tok-env"}}},
        {"options beat the environment", {"--url", " {ws} ", "--token", " tok-opt ", "--language", "en"},
         {{"CORVANE_URL", "ws://127.0.0.1:9/v3"}, {"MIRVEL_AUTH_TOKEN", "tok-env"}, {"CORVANE_LANGUAGE", "de"}}, "", "",
         {{"userToken", "tok-opt"}, {"User_language", "en"}}},
        {"language from .env", {"--url", "{ws}", "--token", "t"}, {}, "CORVANE_LANGUAGE=de\n", "",
         {{"User_language", "de"}}},
        {"a parent folder's .env is not read", {"--url", "{ws}", "--token", "t"}, {}, "", "CORVANE_LANGUAGE=fr\n",
         {{"User_language", "<none>"}}},
        {"thread id trimmed", {"--url", "{ws}", "--token", "t", "--thread-id", " t-9 "}, {}, "", "",
         {{"thread_id", "t-9"}}},
    };
    // One set of services serves all cases, so upgrades pile up across runs. The count taken
    // before each run picks out that case's own connection.
    const FakeServices services(with_user_service({{"agent", ONE_TURN}}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        // Replaces each "{ws}" with the live endpoint, searching again from the start each time.
        // For example, " {ws} " becomes the URL with both spaces kept, which lets the options case
        // check that the program trims them.
        auto fill = [&](std::string text) {
            for (auto at = text.find("{ws}"); at != std::string::npos; at = text.find("{ws}"))
                text.replace(at, 4, services.ws_url());
            return text;
        };
        // The run's working folder is work/project, and work/.env lies one level above it. The
        // create call makes sure the working folder exists even when a case writes no .env.
        if (!c.parent_dotenv.empty()) home.write("work/.env", fill(c.parent_dotenv));
        if (!c.dotenv.empty()) home.write("work/project/.env", fill(c.dotenv));
        fs::create_directories(home.path() / "work" / "project");
        std::vector<std::string> args;
        for (const auto& a : c.args) args.push_back(fill(a));
        args.insert(args.end(), {"--query", "q"});
        Env env = local_env(services);
        // A case value replaces the base entry, and a nullopt value is passed on as nullopt rather
        // than being filled.
        for (const auto& [k, v] : c.env) env[k] = v ? std::optional<std::string>(fill(*v)) : std::nullopt;
        const std::size_t earlier = upgrades(services).size();
        const auto r = testsupport::run_mirvel(args, home.str(), env, std::nullopt,
                                               (home.path() / "work" / "project").string());
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const auto connections = upgrades(services);
        // Requires at least one new connection before the index below is read, so a run that never
        // connected fails here.
        ASSERT_GT(connections.size(), earlier);
        const Json params = connections[earlier].value("params", Json::object());
        for (const auto& [name, value] : c.expected) EXPECT_EQ(param(params, name.c_str()), value) << params.dump();
    }
}

// Each case gets fresh services, so an empty upgrade list shows that the error stopped the run
// before any connection. Every case must also exit with status 1 and never print the token text.
TEST(RunConfiguration, ErrorsBeforeConnecting) {
    const struct {
        std::string name;
        Json user;
        std::vector<std::string> args;
        std::vector<std::string> shown;
    } cases[] = {
        {"user id without any token", Json::object(), {"--user-id", "u1"},
         {"Missing auth token.", "Pass --token, set MIRVEL_AUTH_TOKEN, or run the CLI interactively"}},
        {"user id of another user", Json::object(), {"--token", "tok-secret-value", "--user-id", "someone"},
         {"Provided user_id does not match the token.", "Token identifies user 'u1'."}},
        {"token rejected and nothing to refresh", {{"reject_tokens", {"tok-secret-value"}}},
         {"--token", "tok-secret-value"},
         {"The provided token is invalid or expired.", "Token refresh failed. Run `mirvel login`"}},
        {"config in neither form", Json::object(), {"--token", "tok-secret-value", "--config", "oops"},
         {"Invalid --config JSON."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        // The case's "user" settings configure the fake user service, so reject_tokens makes it
        // refuse the listed token.
        FakeServices services(with_user_service({{"user", c.user}, {"agent", ONE_TURN}}));
        std::vector<std::string> args{"--url", services.ws_url(), "--query", "q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = testsupport::run_mirvel(args, home.str(), local_env(services));
        const std::string shown = r.out + r.err;
        EXPECT_EQ(r.status, 1) << shown;
        for (const auto& s : c.shown) EXPECT_TRUE(contains(shown, s)) << "missing: " << s << "\n" << shown;
        EXPECT_FALSE(contains(shown, "tok-secret-value")) << shown;
        EXPECT_TRUE(upgrades(services).empty());
    }
}

TEST(RunConfiguration, SavedSignInIsUsedByTheNextRun) {
    TempDir home;
    FakeServices services(with_user_service({{"agent", ONE_TURN}}));
    // The login run saves its sign-in under the temp home. The next run passes no --token, so the
    // only source of the token is that saved file.
    const auto login = testsupport::run_mirvel({"login"}, home.str(), local_env(services));
    ASSERT_EQ(login.status, 0) << login.out << login.err;
    const auto run = testsupport::run_mirvel({"--url", services.ws_url(), "--query", "q"}, home.str(), local_env(services));
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_FALSE(contains(run.out, "opening browser"));
    // "fake-access-token" is the token the fake service hands out at login, which proves the saved
    // sign-in was used.
    EXPECT_EQ(param(first_connection(services), "userToken"), "fake-access-token");
}

TEST(RunConfiguration, CtrlCWhileWaitingForTheBrowserEndsQuietly) {
    TempDir home;
    // An approval of "never" keeps the browser sign-in pending, so the program is still waiting
    // when SIGINT arrives.
    FakeServices services(with_user_service({{"user", {{"approval", "never"}, {"poll_wait_ms", 100}}}}));
    testsupport::LiveMirvel mirvel({"--url", services.ws_url(), "--query", "q"}, home.str(), local_env(services));
    ASSERT_TRUE(mirvel.wait_for_output("opening browser for login")) << mirvel.out() << mirvel.err();
    const std::string before = mirvel.out();
    mirvel.send_signal(SIGINT);
    EXPECT_EQ(mirvel.wait(), 0);
    // Ending quietly means status 0, no stdout beyond what was there before the signal, and
    // nothing at all on stderr.
    EXPECT_EQ(mirvel.out(), before);
    EXPECT_EQ(mirvel.err(), "");
}

}  // namespace
