#pragma once
// Look-ups against the user service: the user behind a token, and the user's
// tessaro account.

#include <optional>
#include <string>

namespace mirvel::oauth {

// The user id the service reports for its evaluation user ("0").
inline constexpr const char* EVALUATION_USER_ID = "mirvel_evaluation_user";

// The user id behind `user_token`, or no value when the check gave no answer
// (empty token, unreachable service, a reply without an id). Throws
// InvalidTokenError when the service rejects the token: an HTTP 401/403, an
// error reply whose body names 401, 403 or "unauthorized", or a reply code
// other than 200.
std::optional<std::string> fetch_user_id_from_token(const std::string& oauth_base_url, const std::string& user_token);

// The user's tessaro account, or no value on any failure. Never throws.
std::optional<std::string> fetch_tessaro_account(const std::string& oauth_base_url, const std::string& user_id,
                                                 const std::optional<std::string>& user_token = std::nullopt);

}  // namespace mirvel::oauth
