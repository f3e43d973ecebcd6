/*
 * Tests the user-service request helpers: URL joining, parsing of JSON replies, extraction of
 * error messages and token data, and the POST and GET calls made against a local fake service. The
 * pure helpers are checked with tables. The request tests queue replies for each endpoint, make a
 * call, then inspect either the last request the fake recorded or the text and type of the
 * exception thrown.
 */
#include "oauth/errors.hpp"
#include "oauth/user_api.hpp"
#include "oauth_test_support.hpp"

#include <gtest/gtest.h>

using namespace mirvel::oauth;
using oauth_test::ScopedEnv;
using oauth_test::clean_env;
using testsupport::FakeServices;

namespace {

// Runs f and returns the what() text of any std::exception it throws, or a marker text when it
// throws nothing, so a missing error fails the comparison instead of passing.
template <typename F>
std::string error_of(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no error>";
}

TEST(UserApi, JoinUrl) {
    // Slashes where base and path meet collapse to one, and one is added when neither side has it.
    // An empty path leaves the base with its slash, and spaces are kept as given.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"http://a.test/", "/x.do", "http://a.test/x.do"},
        {"http://a.test///", "///x.do", "http://a.test/x.do"},
        {"http://a.test", "x.do", "http://a.test/x.do"},
        {"http://a.test/base/", "", "http://a.test/base/"},
        {"http://a.test ", " x", "http://a.test / x"},
    };
    for (const auto& [base, path, expected] : cases) EXPECT_EQ(_join_url(base, path), expected);
}

TEST(UserApi, SafeParseJson) {
    // Only a JSON object is accepted: text that does not parse gets one message prefix, and any
    // other JSON type gets another message.
    EXPECT_EQ(_safe_parse_json("{}"), Json::object());
    EXPECT_EQ(_safe_parse_json(R"({"a": 1})")["a"], 1);
    for (const char* raw : {"", "{", "nope"})
        EXPECT_TRUE(error_of([&] { _safe_parse_json(raw); }).starts_with("Invalid JSON response: ")) << raw;
    for (const char* raw : {"[]", "\"text\"", "null", "3", "true"})
        EXPECT_EQ(error_of([&] { _safe_parse_json(raw); }), "Unexpected response JSON type") << raw;
}

TEST(UserApi, ExtractErrorMessage) {
    // A message that is a non-blank string is used, trimmed. Otherwise a code, whether number or
    // string, names the error, and with neither the generic failure text is used.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"message": "  denied  "})", "denied"},
        {R"({"message": "   ", "code": 500})", "OAuth API error code=500"},
        {R"({"message": null, "code": null})", "OAuth API request failed"},
        {R"({"message": 7, "code": "E1"})", "OAuth API error code=E1"},
        {R"({})", "OAuth API request failed"},
    };
    for (const auto& [raw, expected] : cases) EXPECT_EQ(_extract_error_message(Json::parse(raw)), expected) << raw;
}

TEST(UserApi, ExtractTokenData) {
    // As the cases show, the data object is used when it has an accessToken member, even a null
    // one. Otherwise the top level is used when it has one, and with neither the reply's error
    // message is thrown.
    const Json nested = Json::parse(R"({"data": {"accessToken": null}, "accessToken": "outer"})");
    EXPECT_EQ(_extract_token_data(nested), nested["data"]);
    const Json flat = Json::parse(R"({"data": "x", "accessToken": "outer"})");
    EXPECT_EQ(_extract_token_data(flat), flat);
    EXPECT_EQ(error_of([] { _extract_token_data(Json::parse(R"({"data": {"access_token": "a"}, "message": "no"})")); }),
              "no");
    EXPECT_EQ(error_of([] { _extract_token_data(Json::parse(R"({"code": 425})")); }), "OAuth API error code=425");
}

// Requests against the local user service's token check endpoint.
class UserApiRequests : public ::testing::Test {
protected:
    // `replies` serve the POST endpoint (url_) and `get_replies` the GET one (get_url_).
    void start(const Json& replies, const Json& get_replies = Json::array()) {
        Json scenario = Json::object();
        // The fake's check replies answer the POST endpoint and its account replies answer the GET
        // endpoint.
        scenario["user"]["replies"]["check"] = replies;
        scenario["user"]["replies"]["account"] = get_replies;
        fakes_ = std::make_unique<FakeServices>(scenario);
        url_ = fakes_->http_url() + "/api/user/validUserToken.do";
        get_url_ = fakes_->http_url() + "/api/deductScore/getUserInfo.do";
    }
    Json last_request() const { return fakes_->records_of("user").back(); }

    ScopedEnv env_{clean_env()};
    std::unique_ptr<FakeServices> fakes_;
    std::string url_, get_url_;
};

TEST_F(UserApiRequests, PostSendsAsciiJsonAndStandardHeaders) {
    start(Json::array({{{"json", {{"code", 200}}}}}));
    Json body = Json::object();
    body["b"] = "caf\u00e9 \xF0\x9F\x98\x80";
    body["a"] = 1;
    EXPECT_EQ(_post_json(url_, body)["code"], 200);
    const Json req = last_request();
    EXPECT_EQ(req["method"], "POST");
    EXPECT_EQ(req["body"], R"({"b": "caf\u00e9 \ud83d\ude00", "a": 1})");
    EXPECT_EQ(req["headers"]["Content-Type"], "application/json");
    EXPECT_EQ(req["headers"]["Accept"], "application/json");
    EXPECT_EQ(req["headers"]["User-Agent"], mirvel::http::default_http_user_agent());
    EXPECT_TRUE(req["headers"]["User-Agent"].get<std::string>().starts_with("mirvel-cli/0.1 (+"));
}

TEST_F(UserApiRequests, GetSendsStandardHeadersAndCallerHeadersWin) {
    // A GET asks for any type and sends no Content-Type. Headers passed by the caller replace the
    // defaults, and extra ones are added.
    start(Json::array(), Json::array({{{"json", Json::object()}}, {{"json", Json::object()}}}));
    _get_json(get_url_);
    Json req = last_request();
    EXPECT_EQ(req["method"], "GET");
    EXPECT_EQ(req["headers"]["Accept"], "*/*");
    EXPECT_FALSE(req["headers"].contains("Content-Type"));

    _get_json(get_url_, HTTP_TIMEOUT, {{"Accept", "text/plain"}, {"User-Agent", "probe/1"}, {"X-Extra", "1"}});
    req = last_request();
    EXPECT_EQ(req["headers"]["Accept"], "text/plain");
    EXPECT_EQ(req["headers"]["User-Agent"], "probe/1");
    EXPECT_EQ(req["headers"]["X-Extra"], "1");
}

TEST_F(UserApiRequests, UserAgentFromEnvironmentEvenWhenEmpty) {
    // A set MIRVEL_HTTP_USER_AGENT is sent as is. When it is set to the empty string, the header
    // is still sent, empty, instead of falling back to the default.
    start(Json::array({{{"json", Json::object()}}, {{"json", Json::object()}}}));
    {
        ScopedEnv ua(oauth_test::EnvChanges{{"MIRVEL_HTTP_USER_AGENT", "custom-agent/2"}});
        _post_json(url_, Json::object());
        EXPECT_EQ(last_request()["headers"]["User-Agent"], "custom-agent/2");
    }
    {
        ScopedEnv ua(oauth_test::EnvChanges{{"MIRVEL_HTTP_USER_AGENT", ""}});
        _post_json(url_, Json::object());
        const Json headers = last_request()["headers"];
        ASSERT_TRUE(headers.contains("User-Agent"));
        EXPECT_EQ(headers["User-Agent"], "");
    }
}

TEST_F(UserApiRequests, ErrorTexts) {
    // Replies are used in order, one per call. An error status gives "HTTP", the status, the URL
    // and the raw body, with nothing after the colon when the body is empty. A 200 reply that is a
    // list, or that is not JSON, fails with the same messages as _safe_parse_json.
    start(Json::array({
        {{"status", 401}, {"text", R"({"code": 401, "msg": "expired"})"}},
        {{"status", 500}, {"text", ""}},
        {{"json", Json::array({1})}},
        {{"text", "not json"}},
    }));
    EXPECT_EQ(error_of([&] { _post_json(url_, Json::object()); }),
              "HTTP 401 calling " + url_ + R"(: {"code": 401, "msg": "expired"})");
    EXPECT_EQ(error_of([&] { _post_json(url_, Json::object()); }), "HTTP 500 calling " + url_ + ": ");
    EXPECT_EQ(error_of([&] { _post_json(url_, Json::object()); }), "Unexpected response JSON type");
    EXPECT_TRUE(error_of([&] { _post_json(url_, Json::object()); }).starts_with("Invalid JSON response: "));
}

TEST_F(UserApiRequests, ErrorKinds) {
    // A failing status throws HttpStatusError carrying the status and the raw body. An unreachable
    // host throws NetworkError, whose text names the URL.
    start(Json::array({{{"status", 403}, {"text", "nope"}}}));
    try {
        _post_json(url_, Json::object());
        ADD_FAILURE();
    } catch (const HttpStatusError& e) {
        EXPECT_EQ(e.status, 403);
        EXPECT_EQ(e.body, "nope");
    }
    const std::string unreachable = "http://127.0.0.1:" + std::to_string(oauth_test::closed_port()) + "/x.do";
    try {
        _post_json(unreachable, Json::object());
        ADD_FAILURE();
    } catch (const NetworkError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("Network error calling " + unreachable + ": "));
    }
    // Not a request the library can make: passes through unchanged.
    EXPECT_THROW(_get_json("no-scheme/x.do"), mirvel::http::HttpError);
}

TEST_F(UserApiRequests, RedirectIsAnErrorStatusNotFollowed) {
    // A 302 is reported as an error status and its Location is not followed: the fake sees only
    // the one request.
    start(Json::array({{{"status", 302}, {"headers", {{"Location", "/api/deductScore/getUserInfo.do"}}}}}));
    EXPECT_EQ(error_of([&] { _post_json(url_, Json::object()); }), "HTTP 302 calling " + url_ + ": ");
    EXPECT_EQ(fakes_->records_of("user").size(), 1u);
}

}  // namespace
