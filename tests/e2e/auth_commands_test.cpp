// `mirvel login` and `mirvel logout`, run as a user would, against the local
// user service and the stand-in browser.

#include "support/support.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using testsupport::FakeServices;
using testsupport::read_file;
using testsupport::run_mirvel;
using testsupport::TempDir;
using Json = mirvel::util::Json;
using Env = std::map<std::string, std::optional<std::string>>;
namespace fs = std::filesystem;

// Every login prints these two lines first, with a Unicode ellipsis, directly followed by the URL
// line.
const std::string OPENING = "Opening browser for login…\nIf the browser did not open, copy this URL:\n";

// A home folder, a working folder below it, and the environment that points
// the program at the local user service and the stand-in browser.
struct LoginWorld {
    // The working folder must exist before run() uses it as the current directory.
    explicit LoginWorld(const Json& user_section) : services(Json{{"user", user_section}}) {
        fs::create_directories(home.path() / "work");
    }
    Env env(const Env& extra = {}) const {
        Env e{{"MIRVEL_OAUTH_BASE_URL", services.http_url() + "/"},
              {"MIRVEL_FRONTEND", services.http_url()},
              {"PATH", std::string(MIRVEL_TESTS_DIR) + "/fakes/bin:/usr/bin:/bin"},
              {"FAKE_BROWSER_LOG", (home.path() / "browser.log").string()}};
        for (const auto& [k, v] : extra) e[k] = v;
        return e;
    }
    testsupport::RunResult run(const std::vector<std::string>& args, const Env& extra = {}) const {
        return run_mirvel(args, home.str(), env(extra), std::nullopt, (home.path() / "work").string());
    }
    fs::path auth_file() const { return home.path() / ".mirvel" / "auth.json"; }

    TempDir home;
    FakeServices services;
};

// A success line with user_id appears only when the check reply holds an id. A token the check
// rejects still ends in success, and options placed before "login" do not change the result.
TEST(Login, ApprovedInTheBrowser) {
    const struct {
        std::string name;
        Json user;
        std::vector<std::string> args;
        std::string last_line;
    } cases[] = {
        {"user id found", {{"user_id", "u-7"}}, {"login"}, "Login successful!  user_id=u-7\n"},
        {"run options before the word change nothing",
         {{"user_id", "u-7"}},
         {"--token", "other", "--url", "ws://127.0.0.1:9/x", "--plain-output", "login"},
         "Login successful!  user_id=u-7\n"},
        {"no id in the reply", {{"replies", {{"check", {{{"json", {{"code", 200}, {"data", Json::object()}}}}}}}}},
         {"login"}, "Login successful!\n"},
        {"new token rejected by the check", {{"reject_tokens", {"fake-access-token"}}}, {"login"},
         "Login successful!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoginWorld world(c.user);
        const auto r = world.run(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        // rfind at position 0 is a prefix test: the output must begin with the opening lines and
        // the login URL.
        EXPECT_EQ(r.out.rfind(OPENING + world.services.http_url() + "/authLogin?", 0), 0u) << r.out;
        ASSERT_GE(r.out.size(), c.last_line.size());
        EXPECT_EQ(r.out.substr(r.out.size() - c.last_line.size()), c.last_line) << r.out;
        // Four newlines means two opening lines, the URL line and the success line, with nothing
        // else printed.
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 4) << r.out;
        EXPECT_EQ(r.err, "");
        // The browser got the page the program showed.
        const std::string shown = r.out.substr(OPENING.size(), r.out.find('\n', OPENING.size()) - OPENING.size());
        // The log must hold exactly the shown URL and a newline, so the browser was opened once,
        // with that URL.
        EXPECT_EQ(read_file(world.home.path() / "browser.log"), shown + "\n");
        const auto saved = Json::parse(read_file(world.auth_file()));
        // value() with a default turns a missing key into a failed comparison instead of an
        // exception.
        EXPECT_EQ(saved.value("accessToken", ""), "fake-access-token");
        EXPECT_EQ(r.out.find("fake-access-token"), std::string::npos);
    }
}

TEST(Login, DebugEchoesEveryPollReplyWithoutSecrets) {
    // not_ready_polls makes the service report "not ready" (code 425) once, so at least two poll
    // replies are logged.
    LoginWorld world({{"user_id", "u-7"}, {"not_ready_polls", 1}});
    const auto r = world.run({"--debug", "login"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::size_t polls = 0;
    // Each search starts one past the last match, so every occurrence is counted once.
    for (std::size_t at = r.out.find("poll response: {"); at != std::string::npos;
         at = r.out.find("poll response: {", at + 1))
        ++polls;
    EXPECT_GE(polls, 2u) << r.out;
    EXPECT_NE(r.out.find("poll response: {\"code\": 425"), std::string::npos) << r.out;
    // Token fields stay in the debug echo but show "***", and the raw values appear on neither
    // stream.
    EXPECT_NE(r.out.find("\"accessToken\": \"***\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"refreshToken\": \"***\""), std::string::npos) << r.out;
    for (const char* secret : {"fake-access-token", "fake-refresh-token"}) {
        EXPECT_EQ(r.out.find(secret), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
    }
    EXPECT_TRUE(r.out.ends_with("\nLogin successful!  user_id=u-7\n")) << r.out;
}

TEST(Login, TokenFileThatCannotBeWrittenFailsTheLogin) {
    LoginWorld world(Json::object());
    // A plain file named .mirvel where the token folder must go makes saving fail, giving exit
    // status 1 with the failure on standard output.
    world.home.write(".mirvel", "not a folder");
    const auto r = world.run({"login"});
    EXPECT_EQ(r.status, 1);
    const auto at = r.out.find("Login failed: ");
    ASSERT_NE(at, std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.out.find("Login successful!"), std::string::npos);
    EXPECT_EQ(r.out.find("fake-access-token"), std::string::npos);
    EXPECT_EQ(r.err, "");
}

// The client id comes from the environment first, then from .env in the working folder, and
// otherwise defaults to "mirvel-cli".
TEST(Login, SettingsFromDotenvInTheWorkingFolder) {
    const struct {
        Env env;
        std::string dotenv;
        std::string client_id;
    } cases[] = {
        {{}, "MIRVEL_OAUTH_CLIENT_ID=from-dotenv\n", "from-dotenv"},
        {{{"MIRVEL_OAUTH_CLIENT_ID", "from-env"}}, "MIRVEL_OAUTH_CLIENT_ID=from-dotenv\n", "from-env"},
        {{}, "", "mirvel-cli"},
    };
    for (const auto& c : cases) {
        LoginWorld world(Json::object());
        if (!c.dotenv.empty()) world.home.write("work/.env", c.dotenv);
        const auto r = world.run({"login"}, c.env);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(Json::parse(read_file(world.auth_file())).value("client_id", ""), c.client_id);
    }
}

// Each case runs logout twice: the first run prints the case's message, and the second must find
// nothing left. The --token option does not count as a saved token.
TEST(Logout, EachStateOfTheTokenFolder) {
    const std::string removed = "Logged out successfully. Saved tokens have been removed.\n";
    const std::string nothing = "No saved tokens found — already logged out.\n";
    const struct {
        std::string name;
        // Each file is written with "{}" as its content.
        std::vector<std::string> files;  // below the home folder; a name ending in "/" is a folder
        std::string out;
        bool folder_left;
    } cases[] = {
        {"no folder", {}, nothing, false},
        {"empty folder", {".mirvel/"}, removed, false},
        {"token file and its temporary file", {".mirvel/auth.json", ".mirvel/auth.tmp"}, removed, false},
        {"other files only", {".mirvel/sessions.json"}, nothing, true},
        {"token file beside other files", {".mirvel/auth.json", ".mirvel/sessions.json"}, removed, true},
        // A refresh leaves the token file's lock beside it.
        {"token file and its lock", {".mirvel/auth.json", ".mirvel/auth.json.lock"}, removed, false},
        {"the token file's lock alone", {".mirvel/auth.json.lock"}, removed, false},
        {"token file and its lock beside the history and its lock",
         {".mirvel/auth.json", ".mirvel/auth.json.lock", ".mirvel/sessions.json", ".mirvel/sessions.json.lock"},
         removed, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        for (const auto& f : c.files) {
            if (f.back() == '/')
                fs::create_directories(home.path() / f);
            else
                home.write(f, "{}");
        }
        // The loop covers both runs; the second run expects the "nothing" message.
        for (const auto& expected : {c.out, nothing}) {
            const auto r = run_mirvel({"--token", "x", "logout"}, home.str());
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, expected);
            EXPECT_EQ(r.err, "");
        }
        EXPECT_FALSE(fs::exists(home.path() / ".mirvel" / "auth.json"));
        EXPECT_FALSE(fs::exists(home.path() / ".mirvel" / "auth.tmp"));
        EXPECT_FALSE(fs::exists(home.path() / ".mirvel" / "auth.json.lock"));
        // The folder goes only when nothing but the token file, its temporary file and its lock
        // was in it.
        EXPECT_EQ(fs::exists(home.path() / ".mirvel"), c.folder_left);
        // The history and its lock are not the token file's to remove.
        for (const auto& f : c.files) {
            // History files and their lock survive every logout.
            if (f.starts_with(".mirvel/sessions.json")) {
                EXPECT_TRUE(fs::exists(home.path() / f)) << f;
            }
        }
    }
}

}  // namespace
