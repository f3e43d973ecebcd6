/*
 * Tests the browser sign-in that uses a code verifier: the helpers for the verifier, state,
 * challenge and authorize URL, and run_login_flow. That flow announces the URL, opens a browser,
 * then polls the local user service until it hands out tokens, sleeping between polls and saving
 * the tokens at the end. Sandbox supplies the clock, records the URLs the default opener was given
 * and locates the auth file, while ScopedSeams swaps the browser opener. In the LoginFlow fixture,
 * start must run first, since it starts the services and points MIRVEL_FRONTEND at them.
 */
#include "oauth/errors.hpp"
#include "oauth/login_flow.hpp"
#include "oauth/seams.hpp"
#include "oauth/tokens.hpp"
#include "oauth_test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using namespace mirvel::oauth;
using mirvel::util::Json;
using oauth_test::Sandbox;
using oauth_test::ScopedEnv;
using oauth_test::clean_env;
using testsupport::FakeServices;
namespace fs = std::filesystem;

namespace {

TEST(CodeVerifier, KnownAnswer) {
    // The worked example of the code-verifier standard.
    EXPECT_EQ(generate_code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // The challenge of an empty verifier is still computed rather than refused.
    EXPECT_EQ(generate_code_challenge(""), "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU");
}

TEST(CodeVerifier, ShapesAndFreshness) {
    auto base64url_only = [](const std::string& s) {
        return !s.empty() &&
               s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") == std::string::npos;
    };
    const std::string v1 = generate_code_verifier(), v2 = generate_code_verifier();
    const std::string s1 = generate_state(), s2 = generate_state();
    // The verifier has 86 characters, the challenge 43 and the state 32, all from the URL-safe
    // base64 alphabet without padding.
    EXPECT_EQ(v1.size(), 86u);
    EXPECT_EQ(generate_code_challenge(v1).size(), 43u);
    EXPECT_EQ(s1.size(), 32u);
    for (const auto& s : {v1, v2, s1, s2, generate_code_challenge(v1)}) EXPECT_TRUE(base64url_only(s)) << s;
    // Two calls give different values, so each value is drawn fresh.
    EXPECT_NE(v1, v2);
    EXPECT_NE(s1, s2);
}

TEST(AuthorizeUrl, ExactQuery) {
    // Query parameters come in a fixed order: a space becomes '+', '+' becomes %2B, '~' stays, the
    // redirect URI's ':' and '/' are escaped, and the scope defaults to "all".
    EXPECT_EQ(build_authorize_url("https://www.front.test/", "mirvel-cli",
                                  "http://127.0.0.1:8080/mirvel/user/web/oauth/callback.do", "st ate~+",
                                  "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"),
              "https://www.front.test/authLogin?client_id=mirvel-cli&response_type=code"
              "&redirect_uri=http%3A%2F%2F127.0.0.1%3A8080%2Fmirvel%2Fuser%2Fweb%2Foauth%2Fcallback.do"
              "&state=st+ate~%2B&scope=all&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"
              "&code_challenge_method=S256");
    // The non-ASCII client id is sent as percent-encoded UTF-8, and the sixth argument replaces
    // the default scope.
    EXPECT_EQ(build_authorize_url("https://f.test", "c\u00e9", "r", "s", "x", "a b"),
              "https://f.test/authLogin?client_id=c%C3%A9&response_type=code&redirect_uri=r&state=s&scope=a+b"
              "&code_challenge=x&code_challenge_method=S256");
}

TEST(AuthorizeUrl, Endpoint) {
    // Trailing slashes are dropped, authLogin is added only when the path does not already end in
    // it, and any other path is kept as a prefix.
    const std::pair<const char*, const char*> cases[] = {
        {"https://f.test", "https://f.test/authLogin"},
        {"https://f.test//", "https://f.test/authLogin"},
        {"https://f.test/authLogin", "https://f.test/authLogin"},
        {"https://f.test/authLogin/", "https://f.test/authLogin"},
        {"https://f.test/app", "https://f.test/app/authLogin"},
    };
    for (const auto& [base, endpoint] : cases) {
        const std::string url = build_authorize_url(base, "c", "r", "s", "x");
        EXPECT_EQ(url.substr(0, url.find('?')), endpoint) << base;
    }
}

// Sign-in against the local user service, with time that moves only when the
// flow sleeps.
class LoginFlow : public ::testing::Test {
protected:
    void start(Json user) {
        Json scenario = Json::object();
        scenario["user"] = std::move(user);
        fakes = std::make_unique<FakeServices>(scenario);
        base = fakes->http_url() + "/mirvel/user/";
        // Resetting first lets the old ScopedEnv restore MIRVEL_FRONTEND before the new one saves
        // it; otherwise the new one would save the earlier test value and put that back later.
        frontend.reset();  // restore before the next one saves
        frontend = std::make_unique<ScopedEnv>(
            std::map<std::string, std::optional<std::string>>{{"MIRVEL_FRONTEND", fakes->http_url()}});
    }
    // Returns the user service requests whose path ends with suffix, in the order they arrived.
    std::vector<Json> records_ending(const std::string& suffix) const {
        std::vector<Json> out;
        for (auto& r : fakes->records_of("user"))
            if (r["path"].get<std::string>().ends_with(suffix)) out.push_back(r);
        return out;
    }
    // Returns the OAuthError message, or the marker text when the flow succeeds; any other
    // exception propagates to the test.
    std::string error_of(const LoginFlowOptions& options) {
        try {
            run_login_flow(base, "mirvel-cli", options);
        } catch (const OAuthError& e) {
            return e.what();
        }
        return "<no error>";
    }

    // Members are destroyed in reverse order, so frontend restores its variable before env
    // restores the rest.
    ScopedEnv env{clean_env()};
    Sandbox sandbox;
    std::unique_ptr<FakeServices> fakes;
    std::unique_ptr<ScopedEnv> frontend;
    std::string base;
};

TEST_F(LoginFlow, FullSignInThroughTheStandInBrowser) {
    // Two not-ready polls come before the tokens, which gives two 3 s sleeps and three poll
    // replies.
    start({{"not_ready_polls", 2}, {"access_token", "at-1"}, {"refresh_token", "rt-1"}, {"expires_in", 7200}});
    const auto path = mirvel::util::get_env("PATH").value_or("/usr/bin:/bin");
    // The test directory's fake bin goes first on PATH, so the program that open_in_browser starts
    // is looked up there first.
    ScopedEnv on_path(oauth_test::EnvChanges{{"PATH", std::string(MIRVEL_TESTS_DIR) + "/fakes/bin:" + path}});
    // Replaces the sandbox's recording opener with the real open_in_browser for this test.
    ScopedSeams real_browser(Seams{.open_browser = [](const std::string& url) { open_in_browser(url); }});

    std::vector<std::string> shown;
    std::vector<Json> replies;
    const auto result = run_login_flow(base, "mirvel-cli",
                                       {.on_authorize_url = [&](const std::string& u) { shown.push_back(u); },
                                        .on_poll_response = [&](const Json& r) { replies.push_back(r); }});

    // The tokens carry the sandbox clock's current value as their time, plus the base URL and the
    // client id.
    EXPECT_EQ(result.tokens, (OAuthTokens{"at-1", "rt-1", 7200, sandbox.time.now, base, "mirvel-cli"}));
    EXPECT_EQ(load_saved_tokens(), result.tokens);
    EXPECT_EQ(result.redirect_uri, fakes->http_url() + "/mirvel/user/web/oauth/callback.do");
    EXPECT_EQ(shown, std::vector<std::string>{result.authorize_url});
    EXPECT_TRUE(result.authorize_url.starts_with(fakes->http_url() + "/authLogin?client_id=mirvel-cli&"));
    // The flow waits 3 s between polls.
    EXPECT_EQ(sandbox.time.sleeps, (std::vector<double>{3, 3}));

    // Two "not ready" replies, then the tokens; the callback saw all three.
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[0]["code"], 425);
    EXPECT_EQ(replies[2]["data"]["accessToken"], "at-1");

    // The browser opened the page with the challenge of the verifier that
    // was polled with (the local service checks this before it approves).
    const auto pages = records_ending("/authLogin");
    ASSERT_EQ(pages.size(), 1u);
    const auto polls = records_ending("/getTokenByCodeVerifier.do");
    ASSERT_EQ(polls.size(), 3u);
    // The poll body must be a JSON object whose only member is codeVerifier.
    const Json body = Json::parse(polls[0]["body"].get<std::string>());
    ASSERT_EQ(body.size(), 1u);
    const std::string verifier = body["codeVerifier"];
    EXPECT_NE(pages[0]["query"].get<std::string>().find("code_challenge=" + generate_code_challenge(verifier)),
              std::string::npos);
}

TEST_F(LoginFlow, AnnouncesBeforeOpeningAndCanSkipTheBrowser) {
    start({{"approval", "auto"}});
    std::vector<std::string> events;
    ScopedSeams browser(Seams{.open_browser = [&](const std::string&) { events.push_back("browser"); }});
    run_login_flow(base, "mirvel-cli", {.on_authorize_url = [&](const std::string&) { events.push_back("url"); }});
    // The URL is announced before the browser opens.
    EXPECT_EQ(events, (std::vector<std::string>{"url", "browser"}));

    events.clear();
    run_login_flow(base, "mirvel-cli",
                   {.open_browser = false, .on_authorize_url = [&](const std::string&) { events.push_back("url"); }});
    EXPECT_EQ(events, (std::vector<std::string>{"url"}));
    // Auto approval answers the first poll, so each of the two runs polls once.
    EXPECT_EQ(records_ending("/getTokenByCodeVerifier.do").size(), 2u);
}

TEST_F(LoginFlow, BrowserFailureIsIgnored) {
    start({{"approval", "auto"}});
    ScopedSeams browser(Seams{.open_browser = [](const std::string&) { throw std::runtime_error("no browser"); }});
    // A throwing opener is ignored, and the flow still gets the service's default tokens.
    EXPECT_EQ(run_login_flow(base, "mirvel-cli").tokens.access_token, "fake-access-token");
}

TEST_F(LoginFlow, AnnouncementFailureStopsEverything) {
    start({{"approval", "auto"}});
    // A throwing announcement propagates, and it comes before the browser opens or any poll is
    // sent.
    EXPECT_THROW(run_login_flow(base, "mirvel-cli",
                                {.on_authorize_url = [](const std::string&) { throw std::logic_error("shown"); }}),
                 std::logic_error);
    EXPECT_TRUE(sandbox.opened.empty());
    EXPECT_TRUE(fakes->records().empty());
}

TEST_F(LoginFlow, ZeroTimeOutFailsWithoutPolling) {
    start({{"approval", "auto"}});
    // With a zero timeout the deadline has passed before the first poll, so the browser opens but
    // nothing is requested or saved.
    EXPECT_EQ(error_of({.timeout = std::chrono::seconds(0)}),
              "Login timed out after 0s waiting for browser authorization. Please try again.");
    EXPECT_EQ(sandbox.opened.size(), 1u);
    EXPECT_TRUE(fakes->records().empty());
    EXPECT_FALSE(fs::exists(sandbox.auth_file()));
}

TEST_F(LoginFlow, TimeOutNeverSleepsPastTheDeadline) {
    start({{"approval", "never"}, {"poll_wait_ms", 0}});
    EXPECT_EQ(error_of({.timeout = std::chrono::seconds(7)}),
              "Login timed out after 7s waiting for browser authorization. Please try again.");
    // With a 7 s budget, polls go out at 0, 3 and 6 s, and the last sleep is cut to the 1 s left
    // (3 + 3 + 1 = 7). No poll follows that sleep.
    EXPECT_EQ(sandbox.time.sleeps, (std::vector<double>{3, 3, 1}));
    EXPECT_EQ(records_ending("/getTokenByCodeVerifier.do").size(), 3u);
}

TEST_F(LoginFlow, DefaultTimeOutIsThreeMinutesOfPolling) {
    start({{"approval", "never"}, {"poll_wait_ms", 0}});
    EXPECT_EQ(error_of({}), "Login timed out after 180s waiting for browser authorization. Please try again.");
    // 180 s at 3 s per sleep gives 60 sleeps.
    EXPECT_EQ(sandbox.time.sleeps.size(), 60u);
}

TEST_F(LoginFlow, EveryKindOfFailedPollIsRetried) {
    // Seven failing replies come first: a 425 status, a 500, a dropped connection, a string code,
    // code 200 without tokens, a non-object and a non-numeric expiry. Each is followed by a sleep,
    // and the eighth poll gets the default approving reply.
    start({{"approval", "auto"},
           {"replies",
            {{"poll", Json::array({
                          {{"status", 425}, {"json", {{"code", 425}}}},
                          {{"status", 500}, {"text", "boom"}},
                          {{"close", true}},
                          {{"json", {{"code", "425"}, {"message", "wait"}}}},
                          {{"json", {{"code", 200}, {"message", "no tokens here"}}}},
                          {{"json", Json::array()}},
                          {{"json", {{"data", {{"accessToken", "a"}, {"expiresIn", "soon"}}}}}},
                      })}}}});
    int calls = 0;
    const auto result = run_login_flow(base, "mirvel-cli", {.on_poll_response = [&](const Json&) {
                                                               // A callback that throws on one reply is treated
                                                               // like a failed poll rather than ending the flow.
                                                               if (++calls == 5) throw std::runtime_error("callback");
                                                           }});
    EXPECT_EQ(result.tokens.access_token, "fake-access-token");
    EXPECT_EQ(sandbox.time.sleeps.size(), 7u);
    EXPECT_EQ(records_ending("/getTokenByCodeVerifier.do").size(), 8u);
}

TEST_F(LoginFlow, CallbackFailureOnTheApprovingReplyIsRetried) {
    start({{"approval", "auto"}});
    int calls = 0;
    run_login_flow(base, "mirvel-cli", {.on_poll_response = [&](const Json&) {
                                           if (++calls == 1) throw std::runtime_error("callback");
                                       }});
    // The approving reply whose callback threw is polled again after one sleep, and the second
    // callback goes through.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(sandbox.time.sleeps, std::vector<double>{3});
}

TEST_F(LoginFlow, EmptyAccessTokenFailsAtOnceAndSavesNothing) {
    const Json tokens[] = {Json(""), Json(nullptr), Json(0), Json(false)};
    Json replies = Json::array();
    // Each reply gives a different empty-like access token: an empty string, null, zero and false.
    for (const Json& token : tokens) replies.push_back({{"json", {{"data", {{"accessToken", token}}}}}});
    start({{"replies", {{"poll", replies}}}});
    for (const Json& token : tokens) {
        // Unlike the retried failures above, an empty access token ends the flow at once, with no
        // sleep and nothing saved.
        EXPECT_EQ(error_of({}), "Token endpoint returned empty access token") << token;
        EXPECT_TRUE(sandbox.time.sleeps.empty());
        EXPECT_FALSE(fs::exists(sandbox.auth_file()));
    }
}

TEST_F(LoginFlow, TokenObjectDefaults) {
    // The tokens sit at the top level rather than under data; an expiresIn of 0 becomes the 3600
    // default, and a missing refresh token becomes an empty string.
    start({{"replies", {{"poll", Json::array({{{"json", {{"accessToken", "only"}, {"expiresIn", 0}}}}})}}}});
    const auto result = run_login_flow(base, "custom-client");
    EXPECT_EQ(result.tokens, (OAuthTokens{"only", "", 3600, sandbox.time.now, base, "custom-client"}));
    EXPECT_EQ(load_saved_tokens(), result.tokens);
}

TEST_F(LoginFlow, CodeExchangeSendsItsFourMembersAndSavesNothing) {
    start(Json::object());
    // The exchange posts clientId, code, redirectUri and codeVerifier in that order and, unlike
    // run_login_flow, saves nothing.
    const auto tokens = exchange_code_for_tokens(base, "cli", "the-code", "http://r.test/cb", "verifier");
    EXPECT_EQ(tokens.access_token, "fake-access-token");
    const auto requests = records_ending("/web/oauth/token.do");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["body"],
              R"({"clientId": "cli", "code": "the-code", "redirectUri": "http://r.test/cb", "codeVerifier": "verifier"})");
    EXPECT_FALSE(fs::exists(sandbox.auth_file()));
}

TEST_F(LoginFlow, SingleNotReadyPollCarriesTheServiceMessage) {
    start({{"not_ready_polls", 1}});
    try {
        // One not-ready reply throws CodeVerifierNotReady carrying the message text from the
        // service.
        get_token_by_code_verifier(base, "cli", "v");
        ADD_FAILURE();
    } catch (const CodeVerifierNotReady& e) {
        EXPECT_STREQ(e.what(), "authorization pending");
    }
}

}  // namespace
