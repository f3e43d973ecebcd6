// The run's configuration against the local user service (a child process on
// 127.0.0.1), with the environment, the working directory and the token file
// of each test its own.

#include "corvane/startup/runtime_defaults.hpp"

#include "corvane/startup/cli_errors.hpp"
#include "corvane/fd_redirect.hpp"
#include "oauth/oauth.hpp"
#include "oauth/seams.hpp"
#include "support/support.hpp"
#include "util/output.hpp"
#include "util/process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>

namespace mirvel::corvane {
namespace {

using testsupport::FakeServices;
using testsupport::TempDir;
using util::Json;
using Env = std::map<std::string, std::optional<std::string>>;

// Expected production endpoints when neither an option, the environment nor .env names one; the
// blank --url case checks that both come back.
const std::string PROD_WS_URL = "wss://agent.mirvel.example/api/v2/agent/ws/v3";
const std::string PROD_FILE_API_URL = "https://files.mirvel.example";

using testsupport::CapturedStdout;

// One test's world: a user service, a working directory, a token file, and an
// environment holding none of our variables but the user-service addresses.
// A table of cases shares one service (`shared`).
class World {
public:
    // Owns a fresh user service built from `user_section`; the private constructor does the rest.
    explicit World(const Json& user_section, const Env& env = {})
        : World(std::make_unique<FakeServices>(Json{{"user", user_section}}), nullptr, env) {}
    // Borrows a service owned by the caller; `services_` is a reference to it, so `shared` must
    // outlive this World.
    World(const FakeServices& shared, const Env& env) : World(nullptr, &shared, env) {}
    // Runs before the members are destroyed, so the working directory is moved out of the temp
    // home before `home_` removes it; `env_` and `seams_` are undone afterwards by their own
    // destructors.
    ~World() { std::filesystem::current_path(saved_cwd_); }

    // The working directory lies inside the temp home, so a .env written here is the one the
    // loader finds in the current directory.
    std::filesystem::path cwd() const { return home_.path() / "work"; }
    // Carries the same trailing slash that merged() puts into MIRVEL_OAUTH_BASE_URL, so it can be
    // compared with cfg.oauth_base_url.
    std::string base_url() const { return services_.http_url() + "/"; }
    const FakeServices& services() const { return services_; }
    void write_dotenv(const std::string& text) const { home_.write("work/.env", text); }
    // Counts the user service's records whose path equals `path` exactly; a request with a query
    // string or another path is not counted.
    std::size_t requests_to(const std::string& path) const {
        std::size_t n = 0;
        for (const auto& r : services_.records_of("user"))
            if (r.value("path", "") == path) ++n;
        return n;
    }

private:
    // Members are initialised in declaration order: `owned_` before `services_`, so `*owned_`
    // exists when it is bound; `home_` before `seams_`, so the auth file path lies in this world's
    // temp home; `services_` before `env_`, which calls merged(); `saved_cwd_` is taken before the
    // body changes the directory.
    World(std::unique_ptr<FakeServices> owned, const FakeServices* shared, const Env& env)
        : owned_(std::move(owned)),
          services_(shared ? *shared : *owned_),
          seams_(oauth::Seams{.wall_clock = {},
                              .sleep = {},
                              .open_browser =
                                  [](const std::string& url) {
                                      // Login opens no real browser: the URL goes to the fake
                                      // xdg-open script in the tests directory.
                                      util::run_process({std::string(MIRVEL_TESTS_DIR) + "/fakes/bin/xdg-open", url});
                                  },
                              .auth_file_path = (home_.path() / ".mirvel" / "auth.json").string()}),
          env_(merged(env), {"MIRVEL_", "CORVANE_", "FEISHU_", "LARK_", "USER_API_ROOT"}),
          saved_cwd_(std::filesystem::current_path()) {
        // The directory must exist before it becomes current.
        std::filesystem::create_directories(cwd());
        std::filesystem::current_path(cwd());
    }

    // Points both user-service variables at this world's service; a test's own entries replace
    // them, as UnreachableUserServiceLeavesTheUserUnknown does for MIRVEL_OAUTH_BASE_URL.
    Env merged(const Env& env) const {
        Env all{{"MIRVEL_OAUTH_BASE_URL", services_.http_url() + "/"}, {"MIRVEL_FRONTEND", services_.http_url()}};
        for (const auto& [k, v] : env) all[k] = v;
        return all;
    }

    // Null when the world borrows a shared service.
    std::unique_ptr<FakeServices> owned_;
    // Refers to `*owned_` or to the shared service, whichever the constructor was given.
    const FakeServices& services_;
    TempDir home_;
    oauth::ScopedSeams seams_;
    corvane_test::ScopedEnv env_;
    std::filesystem::path saved_cwd_;
};

// Maps each token to its own user, so the user_id found shows which source the token came from:
// tok-opt gives u-opt, tok-env gives u-env and tok-dotenv gives u-dotenv.
const Json USERS = {{"poll_wait_ms", 50},
                    {"user_ids", {{"tok-opt", "u-opt"}, {"tok-env", "u-env"}, {"tok-dotenv", "u-dotenv"}}}};

// `args` edits a default CliArguments; `env` is laid over the world's defaults; `dotenv` is
// written only when non-empty; `check` inspects the loaded config.
struct Case {
    std::string name;
    std::function<void(CliArguments&)> args;
    Env env;
    std::string dotenv;
    std::function<void(const RuntimeConfig&)> check;
};

// Each setting is resolved as option, then environment, then .env, then default; each case runs in
// a fresh World over one shared service.
TEST(LoadRuntimeDefaults, SourcesInOrder) {
    const std::vector<Case> cases = {
        {"blank --url falls back to the environment's endpoint",
         [](CliArguments& a) { a.url = "   "; }, {{"MIRVEL_AUTH_TOKEN", "tok-env"}}, "",
         [](const RuntimeConfig& c) {
             // A --url of only spaces counts as unset once trimmed, so no source is left and the
             // production endpoints apply.
             EXPECT_EQ(c.url, PROD_WS_URL);
             EXPECT_EQ(c.file_api_url, PROD_FILE_API_URL);
         }},
        {"--url beats CORVANE_URL", [](CliArguments& a) { a.url = " ws://opt "; },
         {{"MIRVEL_AUTH_TOKEN", "tok-env"}, {"CORVANE_URL", "ws://env"}}, "",
         [](const RuntimeConfig& c) { EXPECT_EQ(c.url, "ws://opt"); }},
        {"CORVANE_URL trimmed", [](CliArguments&) {}, {{"MIRVEL_AUTH_TOKEN", "tok-env"}, {"CORVANE_URL", " ws://env "}},
         "", [](const RuntimeConfig& c) { EXPECT_EQ(c.url, "ws://env"); }},
        {"the environment beats .env", [](CliArguments&) {}, {{"MIRVEL_AUTH_TOKEN", "tok-env"}, {"CORVANE_URL", "ws://env"}},
         "CORVANE_URL=ws://dotenv\n", [](const RuntimeConfig& c) { EXPECT_EQ(c.url, "ws://env"); }},
        {".env fills what is unset", [](CliArguments&) {}, {},
         "CORVANE_URL=ws://dotenv\nMIRVEL_AUTH_TOKEN=tok-dotenv\nCORVANE_LANGUAGE=ja\n",
         [](const RuntimeConfig& c) {
             // With the environment empty, .env supplies the endpoint, the token and the language.
             EXPECT_EQ(c.url, "ws://dotenv");
             EXPECT_EQ(c.token, "tok-dotenv");
             // The user is not in .env: it comes from the service's mapping of tok-dotenv.
             EXPECT_EQ(c.user_id, "u-dotenv");
             EXPECT_EQ(c.language, "ja");
         }},
        {"--token trimmed, and its user found", [](CliArguments& a) { a.token = " tok-opt "; },
         {{"MIRVEL_AUTH_TOKEN", "tok-env"}}, "",
         [](const RuntimeConfig& c) {
             // The option is trimmed and beats MIRVEL_AUTH_TOKEN, which shows in the user: u-opt,
             // not u-env.
             EXPECT_EQ(c.token, "tok-opt");
             EXPECT_EQ(c.user_id, "u-opt");
         }},
        {"a matching --user-id passes", [](CliArguments& a) {
             // A user id that agrees with the token's user is accepted; no environment token is
             // needed.
             a.token = "tok-opt";
             a.user_id = "u-opt";
         },
         {}, "", [](const RuntimeConfig& c) { EXPECT_EQ(c.user_id, "u-opt"); }},
        {"file API URL as typed", [](CliArguments& a) { a.file_api_url = " http://files "; },
         {{"MIRVEL_AUTH_TOKEN", "tok-env"}, {"CORVANE_FILE_API_URL", "http://env-files"}}, "",
         [](const RuntimeConfig& c) { EXPECT_EQ(c.file_api_url, " http://files "); }},
        {"empty --file-api-url falls back", [](CliArguments& a) { a.file_api_url = ""; },
         {{"MIRVEL_AUTH_TOKEN", "tok-env"}, {"CORVANE_FILE_API_URL", " http://env-files"}}, "",
         [](const RuntimeConfig& c) { EXPECT_EQ(c.file_api_url, " http://env-files"); }},
        {"wheel server without trailing slashes", [](CliArguments& a) { a.wheel_server_url = "http://wheels//"; },
         {{"MIRVEL_AUTH_TOKEN", "tok-env"}}, "", [](const RuntimeConfig& c) { EXPECT_EQ(c.wheel_server_url, "http://wheels"); }},
        {"wheel server from the environment, then the default", [](CliArguments&) {},
         {{"MIRVEL_AUTH_TOKEN", "tok-env"}, {"CORVANE_WHEEL_SERVER_URL", "http://env-wheels/"}}, "",
         [](const RuntimeConfig& c) { EXPECT_EQ(c.wheel_server_url, "http://env-wheels"); }},
        {"defaults", [](CliArguments&) {}, {{"MIRVEL_AUTH_TOKEN", "tok-env"}}, "",
         [](const RuntimeConfig& c) {
             // Everything but the token is left unset here, so these are the built-in defaults.
             EXPECT_EQ(c.wheel_server_url, "http://127.0.0.1:11113");
             EXPECT_EQ(c.scenario, "keyword");
             // An unset language stays nullopt; it is not an empty string.
             EXPECT_EQ(c.language, std::nullopt);
             // With no --config and no account from the service, the payload stays null and
             // openclaw mode stays off.
             EXPECT_TRUE(c.config_payload.is_null());
             EXPECT_FALSE(c.openclaw_mode);
             EXPECT_EQ(c.oauth_client_id, "mirvel-cli");
         }},
        {"scenario and language: option, then environment",
         [](CliArguments& a) {
             // Options win over CORVANE_SCENARIO and CORVANE_LANGUAGE, and the scenario is
             // trimmed: " deep " gives "deep".
             a.scenario = " deep ";
             a.language = "en";
         },
         {{"MIRVEL_AUTH_TOKEN", "tok-env"}, {"CORVANE_SCENARIO", "env-scenario"}, {"CORVANE_LANGUAGE", "de"}}, "",
         [](const RuntimeConfig& c) {
             EXPECT_EQ(c.scenario, "deep");
             EXPECT_EQ(c.language, "en");
         }},
        {"CORVANE_SCENARIO", [](CliArguments&) {}, {{"MIRVEL_AUTH_TOKEN", "tok-env"}, {"CORVANE_SCENARIO", " env "}},
         "", [](const RuntimeConfig& c) { EXPECT_EQ(c.scenario, "env"); }},
        {"blank --thread-id gives a new thread", [](CliArguments& a) { a.thread_id = "  "; },
         {{"MIRVEL_AUTH_TOKEN", "tok-env"}}, "",
         [](const RuntimeConfig& c) {
             // A blank --thread-id counts as absent, so a random version-4 UUID is made: 36
             // characters with '4' at index 14, and explicit_thread_id stays false.
             EXPECT_FALSE(c.explicit_thread_id);
             ASSERT_TRUE(c.thread_id);
             EXPECT_EQ(c.thread_id->size(), 36u);
             EXPECT_EQ((*c.thread_id)[14], '4');  // version 4
         }},
        {"--thread-id given", [](CliArguments& a) { a.thread_id = " t-1 "; }, {{"MIRVEL_AUTH_TOKEN", "tok-env"}}, "",
         [](const RuntimeConfig& c) {
             // A given thread id is trimmed and marked explicit.
             EXPECT_TRUE(c.explicit_thread_id);
             EXPECT_EQ(c.thread_id, "t-1");
         }},
        {"staging endpoints", [](CliArguments&) {}, {{"MIRVEL_AUTH_TOKEN", "tok-env"}, {"MIRVEL_ENV", " Staging "}}, "",
         [](const RuntimeConfig& c) { EXPECT_EQ(c.url, "wss://agent.staging.mirvel.example/api/v2/agent/ws"); }},
        {"chat-platform payload", [](CliArguments& a) { a.config = "{channel:feishu}"; },
         {{"MIRVEL_AUTH_TOKEN", "tok-env"}}, "",
         [](const RuntimeConfig& c) {
             // The --config text {channel:feishu}, with unquoted keys, is parsed into a JSON
             // object, and a payload switches openclaw mode on.
             EXPECT_TRUE(c.openclaw_mode);
             EXPECT_EQ(c.config_payload, (Json{{"channel", "feishu"}}));
         }},
    };
    // Declared before the loop so it outlives every World that borrows it.
    const FakeServices services(Json{{"user", USERS}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The World lives for one iteration, so its directory and environment are undone before
        // the next case.
        World world(services, c.env);
        if (!c.dotenv.empty()) world.write_dotenv(c.dotenv);
        CliArguments args;
        c.args(args);
        const auto cfg = load_runtime_defaults(args);
        // Every case also checks that the user-service address comes from the world's
        // MIRVEL_OAUTH_BASE_URL.
        EXPECT_EQ(cfg.oauth_base_url, world.base_url());
        c.check(cfg);
    }
}

// tok-opt belongs to u-opt, so --user-id u1 is refused with an auth error whose hint names the
// token's real user.
TEST(LoadRuntimeDefaults, UserIdThatDoesNotMatchTheToken) {
    World world(USERS);
    CliArguments args;
    args.token = "tok-opt";
    args.user_id = "u1";
    try {
        load_runtime_defaults(args);
        FAIL() << "accepted";
    } catch (const CliInvocationError& e) {
        EXPECT_EQ(e.category, "auth");
        EXPECT_EQ(e.summary, "Provided user_id does not match the token.");
        EXPECT_EQ(e.hint, "Token identifies user 'u-opt'. Remove --user-id or pass the correct value.");
        EXPECT_FALSE(e.detail);
    }
}

// The service's account is written into the payload as tessaro_account; it replaces a value
// already in --config and keeps the other keys ("k": 1).
TEST(LoadRuntimeDefaults, AccountGoesIntoThePayload) {
    const struct {
        std::optional<std::string> config;
        Json expected;
    } cases[] = {
        {std::nullopt, Json{{"tessaro_account", "acct-9"}}},
        {R"({"tessaro_account": "x", "k": 1})", Json{{"tessaro_account", "acct-9"}, {"k", 1}}},
    };
    // This service maps no tokens to users; it only reports an account.
    const FakeServices services(Json{{"user", {{"account", "acct-9"}}}});
    for (const auto& c : cases) {
        World world(services, {{"MIRVEL_AUTH_TOKEN", "t"}});
        CliArguments args;
        args.config = c.config;
        const auto cfg = load_runtime_defaults(args);
        EXPECT_EQ(cfg.config_payload.dump(), c.expected.dump());
    }
}

// The service rejects "stale", but a saved token file holds a refresh token, so the loader
// refreshes once and uses the new access token, whose user is u-r.
TEST(LoadRuntimeDefaults, RejectedTokenIsRefreshedOnce) {
    World world(Json{{"reject_tokens", {"stale"}}, {"user_ids", {{"fake-access-token-refreshed-1", "u-r"}}}},
                {{"MIRVEL_AUTH_TOKEN", "stale"}});
    // Written to the auth file path set by the World's seams; the base URL and client id are the
    // world's service and the default client id.
    oauth::save_tokens({.access_token = "stale",
                        .refresh_token = "fake-refresh-token",
                        .expires_in = 3600,
                        .saved_at = 0,
                        .oauth_base_url = world.base_url(),
                        .client_id = "mirvel-cli"});
    const auto cfg = load_runtime_defaults(CliArguments{});
    EXPECT_EQ(cfg.token, "fake-access-token-refreshed-1");
    EXPECT_EQ(cfg.user_id, "u-r");
    // Exactly one refresh request: no retry loop.
    EXPECT_EQ(world.requests_to("/web/oauth/refresh.do"), 1u);
}

TEST(LoadRuntimeDefaults, RejectedTokenWithoutRefreshFails) {
    // With no saved token file there is nothing to refresh, so the rejection becomes an auth error
    // carrying the server's reason in detail and the underlying error as cause.
    World world(Json{{"reject_tokens", {"stale"}}}, {{"MIRVEL_AUTH_TOKEN", "stale"}});
    try {
        load_runtime_defaults(CliArguments{});
        FAIL() << "accepted";
    } catch (const CliInvocationError& e) {
        EXPECT_EQ(e.category, "auth");
        EXPECT_EQ(e.summary, "The provided token is invalid or expired.");
        EXPECT_EQ(e.hint, "Token refresh failed. Run `mirvel login` and complete browser authorization.");
        ASSERT_TRUE(e.detail);
        EXPECT_NE(e.detail->find("Token rejected by auth server"), std::string::npos) << *e.detail;
        EXPECT_TRUE(e.cause);
    }
}

TEST(LoadRuntimeDefaults, UnreachableUserServiceLeavesTheUserUnknown) {
    // MIRVEL_OAUTH_BASE_URL points away from the world's service; the failed lookup is not an
    // error: the token is kept, the user stays unknown and the other defaults still apply.
    World world(USERS, {{"MIRVEL_OAUTH_BASE_URL", "http://127.0.0.1:9/"}, {"MIRVEL_AUTH_TOKEN", "tok-env"}});
    const auto cfg = load_runtime_defaults(CliArguments{});
    EXPECT_EQ(cfg.token, "tok-env");
    EXPECT_EQ(cfg.user_id, std::nullopt);
    ASSERT_TRUE(cfg.thread_id);
    EXPECT_EQ(cfg.thread_id->size(), 36u);
    EXPECT_TRUE(cfg.config_payload.is_null());
}

// A user id without a token skips browser sign-in (no requests to either login path), but the
// contract check then fails on the missing token.
TEST(LoadRuntimeDefaults, KnownUserWithoutTokenSkipsSignIn) {
    World world(USERS, {{"CORVANE_USER_ID", "u-9"}});
    const auto cfg = load_runtime_defaults(CliArguments{});
    EXPECT_EQ(cfg.token, std::nullopt);
    EXPECT_EQ(cfg.user_id, "u-9");
    EXPECT_EQ(world.requests_to("/authLogin"), 0u);
    EXPECT_EQ(world.requests_to("/web/oauth/getTokenByCodeVerifier.do"), 0u);
    try {
        _validate_runtime_contract(cfg);
        FAIL();
    } catch (const CliInvocationError& e) {
        EXPECT_EQ(e.summary, "Missing auth token.");
    }
}

// With no token, no user id and no saved file, the loader signs in through the browser; the fake
// xdg-open finishes the login, and the service's user_id becomes the user.
TEST(LoadRuntimeDefaults, NothingKnownSignsInThroughTheBrowser) {
    World world(Json{{"poll_wait_ms", 2000}, {"user_id", "u-new"}});
    CapturedStdout out;
    const auto cfg = load_runtime_defaults(CliArguments{});
    EXPECT_EQ(cfg.token, "fake-access-token");
    EXPECT_EQ(cfg.user_id, "u-new");
    const std::string text = out.text();
    // rfind(..., 0) == 0 is a starts-with test: the output must begin with the notice and the
    // login URL on the service.
    EXPECT_EQ(text.rfind("No saved credentials — opening browser for login…\n"
                         "If the browser did not open, copy this URL:\n" +
                             world.services().http_url() + "/authLogin?",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("\nLogin successful!\n"), std::string::npos) << text;
    // The access token is never printed.
    EXPECT_EQ(text.find("fake-access-token"), std::string::npos);
}

// The service never approves; the fake clock's sleep advances `now`, so the 180 s timeout passes
// at once. `clock` is layered over the World's seams and is destroyed before them.
TEST(LoadRuntimeDefaults, FailedBrowserSignInIsReportedAsSignInFailure) {
    double now = 1'000'000.0;
    World world(Json{{"approval", "never"}, {"poll_wait_ms", 0}});
    oauth::ScopedSeams clock(oauth::Seams{
        .wall_clock = [&] { return now; }, .sleep = [&](double s) { now += s; }, .open_browser = {}, .auth_file_path = {}});
    CapturedStdout out;
    try {
        load_runtime_defaults(CliArguments{});
        FAIL() << "signed in";
    } catch (const SignInError& e) {
        EXPECT_STREQ(e.what(), "Login timed out after 180s waiting for browser authorization. Please try again.");
        // The sign-in error is classified under the auth category.
        EXPECT_EQ(_classify_cli_error(e, true).category, "auth");
    }
}

// The checks run in order, endpoint, then identity, then token, and only the first failure is
// reported. A token alone is enough identity (second case), empty strings count as missing, and
// openclaw mode changes the endpoint hint.
TEST(ValidateRuntimeContract, FirstMissingPieceIsReported) {
    const struct {
        std::string url;
        std::optional<std::string> user_id, token;
        bool openclaw;
        std::optional<std::string> category, summary, hint;
    } cases[] = {
        {"ws://x", "u", "t", false, std::nullopt, std::nullopt, std::nullopt},
        {"ws://x", std::nullopt, "t", false, std::nullopt, std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt, false, "config", "Missing websocket endpoint.",
         "Pass --url or set CORVANE_URL before running the CLI."},
        {"", "u", "t", true, "config", "Missing websocket endpoint.",
         "Set CORVANE_URL in the launcher environment. OpenClaw-style calls do not fall back to localhost."},
        {"ws://x", std::nullopt, std::nullopt, false, "config", "Missing user identity.",
         "Pass --user-id or --token, or run the CLI interactively to trigger browser login."},
        {"ws://x", "", "", false, "config", "Missing user identity.",
         "Pass --user-id or --token, or run the CLI interactively to trigger browser login."},
        {"ws://x", "u", "", false, "auth", "Missing auth token.",
         "Pass --token, set MIRVEL_AUTH_TOKEN, or run the CLI interactively to trigger browser login."},
    };
    for (const auto& c : cases) {
        RuntimeConfig cfg;
        cfg.url = c.url;
        cfg.user_id = c.user_id;
        cfg.token = c.token;
        cfg.openclaw_mode = c.openclaw;
        // Cases without a summary must pass.
        if (!c.summary) {
            EXPECT_NO_THROW(_validate_runtime_contract(cfg));
            continue;
        }
        try {
            _validate_runtime_contract(cfg);
            // ADD_FAILURE, unlike FAIL, lets the loop go on to the next case.
            ADD_FAILURE() << "passed: " << *c.summary;
        } catch (const CliInvocationError& e) {
            EXPECT_EQ(e.category, *c.category);
            EXPECT_EQ(e.summary, *c.summary);
            EXPECT_EQ(e.hint, *c.hint);
            EXPECT_FALSE(e.detail);
        }
    }
}

// A token whose user could not be found: the hint does not ask for the token
// the user already gave.
TEST(ValidateTokenUser, HintSaysWhatFailed) {
    // With a token present, a missing or empty user id is blamed on the user service, not on the
    // token.
    RuntimeConfig cfg;
    cfg.url = "ws://x";
    cfg.token = "t";
    for (const std::optional<std::string>& user : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        cfg.user_id = user;
        try {
            _validate_token_user(cfg);
            ADD_FAILURE() << "passed";
        } catch (const CliInvocationError& e) {
            EXPECT_EQ(e.category, "config");
            EXPECT_EQ(e.summary, "Missing user identity.");
            EXPECT_EQ(e.hint, "The user service gave no user for this token, or could not be reached. Pass --user-id, "
                              "or check the user service setting (MIRVEL_OAUTH_BASE_URL).");
        }
    }
    cfg.user_id = "u";
    EXPECT_NO_THROW(_validate_token_user(cfg));
}

}  // namespace
}  // namespace mirvel::corvane
