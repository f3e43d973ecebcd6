/*
 * Tests how a failed invocation is sorted into the categories auth, network or config, each with a
 * fixed summary and hint. A CliInvocationError keeps its own fields. Any other exception is judged
 * by case-insensitive markers in its message, or in its type name when the message is empty. If no
 * marker matches, the during_connect flag decides between network and config. A fixture replaces
 * the forced token refresh with a recorder, so _try_refresh_token can be checked without a request
 * being sent.
 */
#include "corvane/startup/cli_errors.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace mirvel::corvane {
namespace {

// Both local types have empty messages, so the classifier has only their type names to go on.
struct ReadTimeoutError : std::runtime_error {
    ReadTimeoutError() : std::runtime_error("") {}
};
struct ConnectionRefusedError : std::runtime_error {
    ConnectionRefusedError() : std::runtime_error("") {}
};

// The hint and detail are fixed so the test can see that they pass through classification
// unchanged.
CliInvocationError invocation(const std::string& category, const std::string& summary) {
    return CliInvocationError({.category = category, .summary = summary, .hint = "h", .detail = "d", .cause = nullptr});
}

TEST(ClassifyCliError, InvocationErrorsKeepTheirOwnFields) {
    for (bool during_connect : {false, true}) {
        const auto config = _classify_cli_error(invocation("config", "bad token here"), during_connect);
        EXPECT_EQ(config.category, "config");
        EXPECT_EQ(config.summary, "bad token here");
        EXPECT_EQ(config.hint, "h");
        EXPECT_EQ(config.detail, "d");
        EXPECT_EQ(_classify_cli_error(invocation("auth", "x"), during_connect).category, "auth");
    }
}

TEST(ClassifyCliError, ByMarkersInTheErrorText) {
    // Auth markers are checked before network ones, and a 403 status is not a marker. Unmatched
    // text becomes network only during a connect, otherwise config.
    const struct {
        std::string text;
        bool during_connect;
        std::string category;
    } cases[] = {
        {"server rejected WebSocket connection: HTTP 401", true, "auth"},
        {"server rejected WebSocket connection: HTTP 401", false, "auth"},
        {"HTTP 403 Forbidden", false, "config"},  // only 401 is a marker
        {"Access_Token expired", false, "auth"},
        {"InvalidStatus: 500", false, "auth"},
        {"用户未登录", false, "auth"},
        {"凭证已失效", false, "auth"},
        {"Connection REFUSED", false, "network"},
        {"[Errno 111] connection refused", true, "network"},
        {"SSL: CERTIFICATE_VERIFY_FAILED", false, "network"},
        {"WinError 10061", false, "network"},
        {"Temporary failure in name resolution", false, "network"},
        {"something odd", true, "network"},
        {"something odd", false, "config"},
        {"", false, "config"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto info = _classify_cli_error(std::runtime_error(c.text), c.during_connect);
        EXPECT_EQ(info.category, c.category);
        if (c.category == "auth") {
            EXPECT_EQ(info.summary, "Authentication failed.");
            EXPECT_EQ(info.hint, "Refresh the user token and retry.");
        } else if (c.category == "network") {
            EXPECT_EQ(info.summary, "Failed to reach the websocket endpoint.");
            EXPECT_EQ(info.hint, "Check --url or CORVANE_URL and confirm the remote service is reachable.");
        } else {
            EXPECT_EQ(info.summary, "CLI invocation failed.");
            EXPECT_EQ(info.hint, "Check the CLI arguments and retry.");
        }
        // The detail is the message itself, or the type name "runtime_error" when the message is
        // empty.
        EXPECT_EQ(info.detail, c.text.empty() ? std::optional<std::string>("runtime_error") : c.text);
    }
}

TEST(ClassifyCliError, EmptyMessageIsJudgedByTheTypeName) {
    // Called without during_connect, which acts as false here, since ConnectionRefusedError only
    // counts as network when true is passed.
    const auto timeout = _classify_cli_error(ReadTimeoutError());
    EXPECT_EQ(timeout.category, "network");
    EXPECT_EQ(timeout.detail, "ReadTimeoutError");
    // The words of "connection refused" run together match no marker.
    EXPECT_EQ(_classify_cli_error(ConnectionRefusedError()).category, "config");
    EXPECT_EQ(_classify_cli_error(ConnectionRefusedError(), true).category, "network");
}

TEST(ClassifyCliError, FailedBrowserSignInIsAnAuthFailureNotANetworkOne) {
    // A SignInError always gets the auth category and its own summary, even during a connect and
    // although its text speaks of a time-out.
    const SignInError error("Login timed out after 180s waiting for browser authorization. Please try again.");
    for (bool during_connect : {false, true}) {
        const auto info = _classify_cli_error(error, during_connect);
        EXPECT_EQ(info.category, "auth");
        EXPECT_EQ(info.summary, "Browser sign-in failed.");
        EXPECT_NE(info.hint.find("mirvel login"), std::string::npos);
        EXPECT_EQ(info.detail, error.what());
    }
}

// Markers match as substrings in any case, so "xxUSERTOKENxx" counts while "connectionrefused"
// does not.
TEST(MarkerTests, MatchAnywhereInAnyCase) {
    EXPECT_TRUE(_looks_like_auth_error("xxUSERTOKENxx"));
    EXPECT_TRUE(_looks_like_auth_error("code 14013"));
    EXPECT_FALSE(_looks_like_auth_error("forbidden"));
    EXPECT_TRUE(_looks_like_network_error("HandShake failed"));
    EXPECT_TRUE(_looks_like_network_error("via PROXY"));
    EXPECT_FALSE(_looks_like_network_error("connectionrefused"));
}

// SetUp installs a fake refresher that records each base URL and client id and returns
// "new-token". TearDown removes it so later tests do not see the fake.
class TryRefreshToken : public ::testing::Test {
protected:
    void SetUp() override {
        set_force_refresh_for_testing([this](const std::string& base, const std::string& client) {
            calls.emplace_back(base, client);
            return std::optional<std::string>("new-token");
        });
    }
    void TearDown() override { set_force_refresh_for_testing(nullptr); }
    std::vector<std::pair<std::string, std::string>> calls;
};

// A refresh is attempted only when both the OAuth base URL and the client id are set. Missing
// either returns nullopt without calling the refresher.
TEST_F(TryRefreshToken, NeedsBaseUrlAndClientId) {
    RuntimeConfig cfg;
    cfg.oauth_base_url = "http://127.0.0.1:9/";
    EXPECT_EQ(_try_refresh_token(cfg), std::nullopt);
    cfg.oauth_base_url.clear();
    cfg.oauth_client_id = "mirvel-cli";
    EXPECT_EQ(_try_refresh_token(cfg), std::nullopt);
    EXPECT_TRUE(calls.empty());
    cfg.oauth_base_url = "http://127.0.0.1:9/";
    EXPECT_EQ(_try_refresh_token(cfg), "new-token");
    ASSERT_EQ(calls.size(), 1u);
    // The base URL reaches the refresher exactly as configured, trailing slash included.
    EXPECT_EQ(calls[0], (std::pair<std::string, std::string>{"http://127.0.0.1:9/", "mirvel-cli"}));
}

}  // namespace
}  // namespace mirvel::corvane
