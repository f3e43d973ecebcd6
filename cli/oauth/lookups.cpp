/*
 * Queries the user service for the user id behind a token and for a user's tessaro account. Both
 * send the token in the Mirvel-Authorization header (the account look-up only when a token is
 * given). Both accept a reply only when its "code" reads "200". The token check turns explicit
 * rejections into InvalidTokenError and every other failure into no value; the account look-up
 * turns every failure into no value.
 */
#include "oauth/lookups.hpp"

#include "oauth/errors.hpp"
#include "oauth/user_api.hpp"
#include "util/text.hpp"

#include <exception>
#include <nlohmann/json.hpp>

namespace mirvel::oauth {
namespace {

using util::Json;

constexpr const char* TOKEN_CHECK_PATH = "api/user/validUserToken.do";
constexpr const char* ACCOUNT_PATH = "api/deductScore/getUserInfo.do?userId=";
constexpr const char* TOKEN_HEADER = "Mirvel-Authorization";
constexpr const char* ACCEPTED_CODE = "200";

// A missing code becomes "None", which never equals ACCEPTED_CODE, so such a reply counts as not
// accepted.
std::string code_text(const Json& reply) {
    const Json* code = util::member(reply, "code");
    return code ? util::text_form(*code) : "None";
}

// Only the service's own answer counts as a rejection: the status, or what
// the error reply says. A URL or a network reason that happens to contain
// "401" (a port number, say) does not.
bool is_rejection(const HttpStatusError& error) {
    // Status 401 or 403 is a rejection outright. Otherwise the lower-cased body is searched, so a
    // 500 reply whose body says "Unauthorized" also counts.
    if (error.status == 401 || error.status == 403) return true;
    const std::string body = util::to_lower(error.body);
    return util::contains(body, "401") || util::contains(body, "403") || util::contains(body, "unauthorized");
}

// Object data yields the first truthy of userId, user_id or id. For other data, a truthy
// non-boolean value is the id itself, while true and falsy values give an empty id.
std::string user_id_of(const Json& data) {
    if (data.is_object()) {
        for (const char* key : {"userId", "user_id", "id"}) {
            const Json* m = util::member(data, key);
            if (m && util::is_truthy(*m)) return util::trim(util::text_form(*m));
        }
        return {};
    }
    if (data.is_boolean() || !util::is_truthy(data)) return {};
    return util::trim(util::text_form(data));
}

}  // namespace

std::optional<std::string> fetch_user_id_from_token(const std::string& oauth_base_url, const std::string& user_token) {
    // An empty token never reaches the network.
    if (user_token.empty()) return std::nullopt;
    Json body = Json::object();
    body["mirvelToken"] = user_token;
    Json reply;
    // The HttpStatusError handler must come before the std::exception one; otherwise rejections
    // would turn into no value.
    try {
        reply = _post_json(_join_url(oauth_base_url, TOKEN_CHECK_PATH), body, HTTP_TIMEOUT,
                           {{TOKEN_HEADER, user_token}});
    } catch (const HttpStatusError& e) {
        // Status errors that are not rejections give no value, as network failures do, so only an
        // explicit refusal raises InvalidTokenError.
        if (!is_rejection(e)) return std::nullopt;
        // The HttpStatusError stays reachable through std::rethrow_if_nested on the thrown
        // InvalidTokenError.
        std::throw_with_nested(InvalidTokenError(util::trim(std::string("Token rejected by auth server. ") + e.what())));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const std::string code = code_text(reply);
    // A reachable service answering with another code is a rejection; the reason comes from "msg",
    // else from "message".
    if (code != ACCEPTED_CODE) {
        std::string reason = util::truthy_text(reply, "msg");
        if (reason.empty()) reason = util::truthy_text(reply, "message");
        throw InvalidTokenError(util::trim("Token rejected by auth server (code=" + code + "). " + reason));
    }
    const Json* data = util::member(reply, "data");
    const std::string user_id = data ? user_id_of(*data) : std::string{};
    if (user_id.empty()) return std::nullopt;
    // The service reports its evaluation user as "0", which maps to EVALUATION_USER_ID.
    if (user_id == "0") return std::string(EVALUATION_USER_ID);
    return user_id;
}

std::optional<std::string> fetch_tessaro_account(const std::string& oauth_base_url, const std::string& user_id,
                                                 const std::optional<std::string>& user_token) {
    if (user_id.empty()) return std::nullopt;
    const std::string url = _join_url(oauth_base_url, ACCOUNT_PATH) + util::percent_encode(user_id, "/");
    Headers headers;
    if (user_token && !user_token->empty()) headers.emplace_back(TOKEN_HEADER, *user_token);
    Json reply;
    try {
        // Any failure here gives no value; unlike the token check, there is no rejection case.
        reply = _get_json(url, HTTP_TIMEOUT, headers);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (code_text(reply) != ACCEPTED_CODE) return std::nullopt;
    const Json* data = util::member(reply, "data");
    if (!data || !data->is_object()) return std::nullopt;
    // A blank account is trimmed to empty and gives no value.
    std::string account = util::trim(util::truthy_text(*data, "account"));
    if (account.empty()) return std::nullopt;
    return account;
}

}  // namespace mirvel::oauth
