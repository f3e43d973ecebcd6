/*
 * Tests the two user service lookups. fetch_user_id_from_token posts a token and returns a user
 * id, returns nothing, or throws InvalidTokenError; fetch_tessaro_account reads an account by user
 * id and returns nothing whenever a step fails. The Lookups fixture scripts the replies of one
 * endpoint and points base at the local service, and check folds each outcome into one comparable
 * string.
 */
#include "oauth/errors.hpp"
#include "oauth/lookups.hpp"
#include "oauth_test_support.hpp"

#include <gtest/gtest.h>

using namespace mirvel::oauth;
using mirvel::util::Json;
using oauth_test::ScopedEnv;
using oauth_test::clean_env;
using testsupport::FakeServices;

namespace {

class Lookups : public ::testing::Test {
protected:
    // Replies are consumed one per request, in order.
    void start(const std::string& endpoint, const Json& replies) {
        Json scenario = Json::object();
        scenario["user"]["replies"][endpoint] = replies;
        fakes = std::make_unique<FakeServices>(scenario);
        base = fakes->http_url() + "/mirvel/user/";
    }
    // The user id, or "!" and the rejection message.
    std::string check(const std::string& token = "tok") {
        try {
            return fetch_user_id_from_token(base, token).value_or("<none>");
        } catch (const InvalidTokenError& e) {
            return std::string("!") + e.what();
        }
    }

    ScopedEnv env{clean_env()};
    std::unique_ptr<FakeServices> fakes;
    std::string base;
};

TEST_F(Lookups, TokenCheckReplies) {
    struct Case {
        Json reply;
        std::string expected;
    };
    const std::string url_text = "calling {URL}: ";
    // The id is taken from userId, user_id, id or data itself, trimmed, with an empty userId
    // skipped. Strings and numbers count, while a boolean or a numeric 0 gives none, and the
    // string "0" maps to the evaluation user. A JSON code other than 200 rejects with msg, else
    // message, and a missing code prints as None. Statuses 401 and 403 reject, and a 500 rejects
    // only with "Unauthorized" in its body. Other failures and unusable bodies give none.
    const Case cases[] = {
        {{{"json", {{"code", 200}, {"data", {{"userId", ""}, {"user_id", "  u1 "}}}}}}, "u1"},
        {{{"json", {{"code", "200"}, {"data", {{"id", 12345}}}}}}, "12345"},
        {{{"json", {{"code", 200}, {"data", "  text-id "}}}}, "text-id"},
        {{{"json", {{"code", 200}, {"data", 42}}}}, "42"},
        {{{"json", {{"code", 200}, {"data", true}}}}, "<none>"},
        {{{"json", {{"code", 200}, {"data", {{"userId", "0"}}}}}}, "mirvel_evaluation_user"},
        {{{"json", {{"code", 200}, {"data", "0"}}}}, "mirvel_evaluation_user"},
        {{{"json", {{"code", 200}, {"data", {{"userId", 0}}}}}}, "<none>"},
        {{{"json", {{"code", 200}, {"data", 0}}}}, "<none>"},
        {{{"json", {{"code", 200}}}}, "<none>"},
        {{{"json", {{"code", "401"}, {"msg", "expired"}, {"message", "other"}}}},
         "!Token rejected by auth server (code=401). expired"},
        {{{"json", {{"code", 401}, {"msg", ""}, {"message", "from message"}}}},
         "!Token rejected by auth server (code=401). from message"},
        {{{"json", {{"code", 401}}}}, "!Token rejected by auth server (code=401)."},
        {{{"json", {{"msg", "who?"}}}}, "!Token rejected by auth server (code=None). who?"},
        {{{"status", 401}, {"text", R"({"code": 401})"}}, "!Token rejected by auth server. HTTP 401 " + url_text + R"({"code": 401})"},
        {{{"status", 403}, {"text", ""}}, "!Token rejected by auth server. HTTP 403 calling {URL}:"},
        {{{"status", 500}, {"text", "Unauthorized access"}}, "!Token rejected by auth server. HTTP 500 " + url_text + "Unauthorized access"},
        {{{"status", 500}, {"text", "boom"}}, "<none>"},
        {{{"status", 404}, {"text", "not here"}}, "<none>"},
        {{{"text", "not json"}}, "<none>"},
        {{{"json", Json::array({1})}}, "<none>"},
        {{{"close", true}}, "<none>"},
    };
    Json replies = Json::array();
    for (const auto& c : cases) replies.push_back(c.reply);
    start("check", replies);  // one scripted reply per check, in order
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.dump());
        std::string expected = c.expected;
        // Puts the real request URL into the expected rejection text.
        if (const auto at = expected.find("{URL}"); at != std::string::npos)
            expected.replace(at, 5, base + "api/user/validUserToken.do");
        EXPECT_EQ(check(), expected);
    }
}

TEST_F(Lookups, TokenCheckSendsTheTokenTwice) {
    start("check", Json::array());
    // An empty reply list leaves the service's default reply, which names fake-user.
    EXPECT_EQ(check("tok-1"), "fake-user");
    const auto records = fakes->records_of("user");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["path"], "/mirvel/user/api/user/validUserToken.do");
    EXPECT_EQ(records[0]["body"], R"({"mirvelToken": "tok-1"})");
    // The token goes both into the JSON body and into the Mirvel-Authorization header.
    EXPECT_EQ(records[0]["headers"]["Mirvel-Authorization"], "tok-1");
}

TEST_F(Lookups, EmptyTokenSendsNothing) {
    start("check", Json::array());
    // An empty token returns none without sending any request.
    EXPECT_EQ(check(""), "<none>");
    EXPECT_TRUE(fakes->records().empty());
}

TEST_F(Lookups, OnlyTheServiceAnswerCountsAsRejection) {
    // "401" and "unauthorized" in the URL, and a network reason, are not the
    // service rejecting the token.
    start("check", Json::array());
    // This path contains 401 and unauthorized yet gets a plain 404, which must not count as a
    // rejection.
    base = fakes->http_url() + "/unauthorized/401/403/";
    EXPECT_EQ(check(), "<none>");  // 404 from the local service
    base = "http://127.0.0.1:" + std::to_string(oauth_test::closed_port()) + "/unauthorized/401/";
    EXPECT_EQ(check(), "<none>");
}

TEST_F(Lookups, RejectionKeepsTheRequestFailureAsCause) {
    start("check", Json::array({{{"status", 401}, {"text", "no"}}}));
    try {
        fetch_user_id_from_token(base, "tok");
        ADD_FAILURE();
    } catch (const InvalidTokenError& e) {
        try {
            std::rethrow_if_nested(e);
            ADD_FAILURE() << "no cause";
        } catch (const HttpStatusError& cause) {
            // The HTTP failure is nested inside the rejection and keeps its status.
            EXPECT_EQ(cause.status, 401);
        }
    }
    EXPECT_STREQ(InvalidTokenError().what(), "Token is invalid or expired.");
}

TEST_F(Lookups, AccountReplies) {
    struct Case {
        Json reply;
        std::optional<std::string> expected;
    };
    // The account is read only from data.account under code 200, given as a number or a string,
    // and is trimmed and turned into text. A blank account or 0, a non-object data, another code,
    // a missing code, an error status, a body that is not JSON and a dropped connection all give
    // nothing.
    const Case cases[] = {
        {{{"json", {{"code", 200}, {"data", {{"account", "  acc "}}}}}}, "acc"},
        {{{"json", {{"code", "200"}, {"data", {{"account", 123}}}}}}, "123"},
        {{{"json", {{"code", 200}, {"data", {{"account", "   "}}}}}}, std::nullopt},
        {{{"json", {{"code", 200}, {"data", {{"account", 0}}}}}}, std::nullopt},
        {{{"json", {{"code", 200}, {"data", Json::object()}}}}, std::nullopt},
        {{{"json", {{"code", 200}, {"data", "acc"}}}}, std::nullopt},
        {{{"json", {{"code", 201}, {"data", {{"account", "a"}}}}}}, std::nullopt},
        {{{"json", {{"data", {{"account", "a"}}}}}}, std::nullopt},
        {{{"status", 500}, {"json", {{"code", 200}, {"data", {{"account", "a"}}}}}}, std::nullopt},
        {{{"text", "not json"}}, std::nullopt},
        {{{"close", true}}, std::nullopt},
    };
    Json replies = Json::array();
    for (const auto& c : cases) replies.push_back(c.reply);
    start("account", replies);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.dump());
        EXPECT_EQ(fetch_tessaro_account(base, "u1", "tok"), c.expected);
    }
    base = "http://127.0.0.1:" + std::to_string(oauth_test::closed_port()) + "/";
    // An unreachable service also gives nothing rather than an exception, and the token argument
    // may be left out.
    EXPECT_EQ(fetch_tessaro_account(base, "u1"), std::nullopt);
}

TEST_F(Lookups, AccountRequest) {
    start("account", Json::array());
    // An empty user id returns nothing without sending a request.
    EXPECT_EQ(fetch_tessaro_account(base, ""), std::nullopt);
    EXPECT_TRUE(fakes->records().empty());

    fetch_tessaro_account(base, "a b/c\u00e9", "tok");
    fetch_tessaro_account(base, "u", "");
    fetch_tessaro_account(base, "u");
    const auto records = fakes->records_of("user");
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0]["method"], "GET");
    EXPECT_EQ(records[0]["path"], "/mirvel/user/api/deductScore/getUserInfo.do");
    // userId is percent-encoded, with a space as %20 and '/' left as is.
    EXPECT_EQ(records[0]["query"], "userId=a%20b/c%C3%A9");
    EXPECT_EQ(records[0]["headers"]["Mirvel-Authorization"], "tok");
    // An empty or absent token leaves the Mirvel-Authorization header out.
    EXPECT_FALSE(records[1]["headers"].contains("Mirvel-Authorization"));
    EXPECT_FALSE(records[2]["headers"].contains("Mirvel-Authorization"));
}

}  // namespace
