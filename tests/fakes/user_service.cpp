// The local user service: browser authorization page, token poll, code
// exchange, refresh, token check and account look-up. Every request is
// recorded under the service name "user".
//
// Endpoints (each also under the prefix "/mirvel/user", like the real base URL):
//   GET  /authLogin                                  authorization page ("authorize")
//   POST /web/oauth/getTokenByCodeVerifier.do        token poll ("poll")
//   POST /web/oauth/token.do                         code exchange ("token")
//   POST /web/oauth/refresh.do                       refresh ("refresh")
//   POST /api/user/validUserToken.do                 token check ("check")
//   GET  /api/deductScore/getUserInfo.do?userId=...  account look-up ("account")
//   GET|POST /__control/user/approve                 approves every pending sign-in
//
// Scenario section "user" (every member optional):
//   "access_token":  issued by the poll and the code exchange (default "fake-access-token")
//   "refresh_token": issued with it (default "fake-refresh-token"); also the
//                    refresh token the refresh endpoint accepts
//   "expires_in":    lifetime sent with tokens (default 3600; null leaves the member out)
//   "not_ready_polls": number of polls answered {"code": 425, ...} before anything else (default 0)
//   "approval":      "browser" (default): tokens only after the authorization page was
//                    opened (by the stand-in browser) with the S256 challenge of the
//                    polled verifier, or after /__control/user/approve;
//                    "auto": the poll hands out tokens at once; "never": never approved
//   "poll_wait_ms":  how long a poll waits for the approval before it answers
//                    "not ready" (default 2000), so sign-ins finish without a 3 s pause
//   "rotate_refresh_token": a refresh returns a new refresh token too (default true)
//   "revoke_on_refresh":    the access token that was refreshed is rejected afterwards (default false)
//   "user_id":       user id of every accepted token (default "fake-user")
//   "user_ids":      {"<token>": "<user id>"} per-token user ids
//   "reject_tokens": tokens the token check rejects ({"code": 401, "msg": "token expired"})
//   "account":       the account of the look-up (default: none, "data" is {})
//   "replies":       {"<endpoint>": [reply, ...]} scripted replies, used in order
//                    before the default behaviour; endpoint names as above. A reply:
//                      "status":    HTTP status (default 200)
//                      "json":      body as JSON (sent as given)
//                      "text":      body as text
//                      "text_size": body of that many "x" characters
//                      "streamed_size": body of that many bytes, streamed (a gigabyte costs no memory)
//                      "echo":      true: body is "text" followed by the request as received
//                      "headers":   {"Name": "value"} extra response headers
//                      "delay_ms":  wait before answering
//                      "close":     true: drop the connection without answering
//
// Issued tokens: the poll and the code exchange hand out "access_token" and
// "refresh_token"; the n-th accepted refresh hands out "<access_token>-refreshed-<n>"
// and "<refresh_token>-refreshed-<n>" and then accepts only the newest refresh token.

#include "server.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <set>

namespace fakes {
namespace {

constexpr const char* USER_SERVICE = "user";
constexpr const char* PREFIX = "/mirvel/user";

struct UserState {
    Json config = Json::object();
    std::map<std::string, std::deque<Json>> scripted;
    int not_ready_left = 0;
    bool approve_all = false;
    std::set<std::string> approved_challenges;
    std::string refresh_token;  // the one the refresh endpoint accepts
    std::set<std::string> rejected;
    int refreshes = 0;

    std::string text(const char* key, const std::string& fallback) const {
        const auto it = config.find(key);
        return it != config.end() && it->is_string() ? it->get<std::string>() : fallback;
    }
    bool flag(const char* key, bool fallback) const {
        const auto it = config.find(key);
        return it != config.end() && it->is_boolean() ? it->get<bool>() : fallback;
    }
    std::string access_token() const { return text("access_token", "fake-access-token"); }
    std::string initial_refresh_token() const { return text("refresh_token", "fake-refresh-token"); }
    std::string approval() const { return text("approval", "browser"); }
};

std::string s256(const std::string& verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    unsigned char out[64];
    const int n = EVP_EncodeBlock(out, digest, sizeof digest);
    std::string text(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
    while (!text.empty() && text.back() == '=') text.pop_back();
    for (char& c : text) {
        if (c == '+') c = '-';
        else if (c == '/') c = '_';
    }
    return text;
}

Json body_json(const Request& req) {
    try {
        Json parsed = Json::parse(req.body());
        return parsed.is_object() ? parsed : Json::object();
    } catch (const std::exception&) {
        return Json::object();
    }
}

std::string body_text(const Json& body, const char* key) {
    const auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

Json token_reply(const UserState& state, const std::string& access, const std::optional<std::string>& refresh) {
    Json data = Json::object();
    data["accessToken"] = access;
    if (refresh) data["refreshToken"] = *refresh;
    const auto expires = state.config.find("expires_in");
    if (expires == state.config.end()) data["expiresIn"] = 3600;
    else if (!expires->is_null()) data["expiresIn"] = *expires;
    Json reply = Json::object();
    reply["code"] = 200;
    reply["message"] = "success";
    reply["data"] = data;
    return reply;
}

Json not_ready_reply() {
    Json reply = Json::object();
    reply["code"] = 425;
    reply["message"] = "authorization pending";
    return reply;
}

// The next scripted reply of `endpoint`, when one is left.
asio::awaitable<std::optional<Response>> scripted_reply(UserState& state, const std::string& endpoint,
                                                        const Request& req) {
    auto& queue = state.scripted[endpoint];
    if (queue.empty()) co_return std::nullopt;
    const Json reply = queue.front();
    queue.pop_front();
    if (reply.contains("delay_ms")) co_await sleep_ms(reply["delay_ms"].get<long>());
    if (reply.value("close", false)) throw std::runtime_error("scripted: drop the connection");
    const auto status = static_cast<http::status>(reply.value("status", 200));
    Response res;
    if (reply.contains("json")) res = json_response(req, reply["json"], status);
    else if (reply.contains("text_size"))
        res = text_response(req, std::string(reply["text_size"].get<std::size_t>(), 'x'), status);
    else if (reply.value("echo", false)) res = text_response(req, reply.value("text", std::string{}) + request_echo(req), status);
    else if (reply.contains("streamed_size")) {
        res = text_response(req, "", status, "application/json");
        res.set(STREAMED_BODY_SIZE, std::to_string(reply["streamed_size"].get<std::uint64_t>()));
    } else res = text_response(req, reply.value("text", std::string{}), status);
    if (reply.contains("headers"))
        for (const auto& [name, value] : reply["headers"].items()) res.set(name, value.get<std::string>());
    co_return res;
}

using Behaviour = std::function<asio::awaitable<Response>(UserState&, const Request&)>;

void add_endpoint(Router& router, Context& ctx, const std::shared_ptr<UserState>& state, const std::string& method,
                  const std::string& path, const std::string& endpoint, Behaviour behaviour) {
    HttpHandler handler = [state, endpoint, behaviour](Context& c, const Request& req) -> asio::awaitable<Response> {
        record_request(c, USER_SERVICE, req);
        if (auto scripted = co_await scripted_reply(*state, endpoint, req)) co_return std::move(*scripted);
        co_return co_await behaviour(*state, req);
    };
    router.add(Route{method, path, handler});
    router.add(Route{method, std::string(PREFIX) + path, handler});
    (void)ctx;
}

asio::awaitable<Response> authorize_page(UserState& state, const Request& req) {
    if (state.approval() != "never") {
        const Json query = parse_query(request_query(req));
        state.approved_challenges.insert(query.value("code_challenge", std::string{}));
    }
    co_return text_response(req, "<html><body>Signed in. You can close this window.</body></html>",
                            http::status::ok, "text/html");
}

asio::awaitable<Response> poll(UserState& state, const Request& req) {
    if (state.not_ready_left > 0) {
        --state.not_ready_left;
        co_return json_response(req, not_ready_reply());
    }
    const std::string challenge = s256(body_text(body_json(req), "codeVerifier"));
    auto ready = [&] {
        if (state.approval() == "never") return false;
        return state.approval() == "auto" || state.approve_all || state.approved_challenges.count(challenge) > 0;
    };
    const long wait_ms = state.config.value("poll_wait_ms", 2000L);
    for (long waited = 0; !ready() && waited < wait_ms && state.approval() != "never"; waited += 10)
        co_await sleep_ms(10);
    if (!ready()) co_return json_response(req, not_ready_reply());
    co_return json_response(req, token_reply(state, state.access_token(), state.initial_refresh_token()));
}

asio::awaitable<Response> code_exchange(UserState& state, const Request& req) {
    co_return json_response(req, token_reply(state, state.access_token(), state.initial_refresh_token()));
}

asio::awaitable<Response> refresh(UserState& state, const Request& req) {
    const std::string sent = body_text(body_json(req), "refreshToken");
    if (sent.empty() || sent != state.refresh_token) {
        Json reply = Json::object();
        reply["code"] = 401;
        reply["message"] = "invalid refresh token";
        co_return json_response(req, reply, http::status::unauthorized);
    }
    const int n = ++state.refreshes;
    const std::string previous_access =
        n == 1 ? state.access_token() : state.access_token() + "-refreshed-" + std::to_string(n - 1);
    if (state.flag("revoke_on_refresh", false)) state.rejected.insert(previous_access);
    const std::string access = state.access_token() + "-refreshed-" + std::to_string(n);
    std::optional<std::string> new_refresh;
    if (state.flag("rotate_refresh_token", true)) {
        new_refresh = state.initial_refresh_token() + "-refreshed-" + std::to_string(n);
        state.refresh_token = *new_refresh;
    }
    co_return json_response(req, token_reply(state, access, new_refresh));
}

asio::awaitable<Response> token_check(UserState& state, const Request& req) {
    const std::string token = body_text(body_json(req), "mirvelToken");
    Json reply = Json::object();
    if (state.rejected.count(token)) {
        reply["code"] = 401;
        reply["msg"] = "token expired";
        co_return json_response(req, reply);
    }
    std::string user = state.text("user_id", "fake-user");
    if (const auto ids = state.config.find("user_ids"); ids != state.config.end() && ids->contains(token))
        user = (*ids)[token].get<std::string>();
    reply["code"] = 200;
    reply["msg"] = "success";
    reply["data"] = Json{{"userId", user}};
    co_return json_response(req, reply);
}

asio::awaitable<Response> account(UserState& state, const Request& req) {
    Json data = Json::object();
    if (const auto it = state.config.find("account"); it != state.config.end()) data["account"] = *it;
    Json reply = Json::object();
    reply["code"] = 200;
    reply["msg"] = "success";
    reply["data"] = data;
    co_return json_response(req, reply);
}

}  // namespace

void register_user_service(Router& router, Context& ctx) {
    auto state = std::make_shared<UserState>();
    if (ctx.scenario.is_object() && ctx.scenario.contains("user") && ctx.scenario["user"].is_object())
        state->config = ctx.scenario["user"];
    state->not_ready_left = state->config.value("not_ready_polls", 0);
    state->refresh_token = state->initial_refresh_token();
    if (const auto ids = state->config.find("reject_tokens"); ids != state->config.end())
        for (const auto& t : *ids) state->rejected.insert(t.get<std::string>());
    if (const auto replies = state->config.find("replies"); replies != state->config.end())
        for (const auto& [endpoint, list] : replies->items())
            for (const auto& r : list) state->scripted[endpoint].push_back(r);

    add_endpoint(router, ctx, state, "GET", "/authLogin", "authorize", authorize_page);
    add_endpoint(router, ctx, state, "POST", "/web/oauth/getTokenByCodeVerifier.do", "poll", poll);
    add_endpoint(router, ctx, state, "POST", "/web/oauth/token.do", "token", code_exchange);
    add_endpoint(router, ctx, state, "POST", "/web/oauth/refresh.do", "refresh", refresh);
    add_endpoint(router, ctx, state, "POST", "/api/user/validUserToken.do", "check", token_check);
    add_endpoint(router, ctx, state, "GET", "/api/deductScore/getUserInfo.do", "account", account);

    router.add(Route{"", "/__control/user/approve", [state](Context& c, const Request& req) -> asio::awaitable<Response> {
                         record_request(c, USER_SERVICE, req);
                         state->approve_all = true;
                         co_return text_response(req, "approved", http::status::ok);
                     }});
}

}  // namespace fakes
