#pragma once
// Browser sign-in with a code verifier (S256): open the authorization page,
// then poll the user service until the user has approved or time runs out.

#include "oauth/endpoints.hpp"
#include "oauth/tokens.hpp"
#include "util/json_text.hpp"

#include <functional>
#include <optional>
#include <string>

namespace mirvel::oauth {

struct LoginFlowResult {
    OAuthTokens tokens;
    std::string authorize_url;
    std::string redirect_uri;
};

// 64 random bytes, base64url without padding: 86 characters.
std::string generate_code_verifier();
// base64url(SHA-256(verifier)) without padding: 43 characters.
std::string generate_code_challenge(const std::string& code_verifier);
// 24 random bytes, base64url without padding: 32 characters.
std::string generate_state();

// The authorization page URL with its seven form-encoded parameters.
std::string build_authorize_url(const std::string& frontend_base_url, const std::string& client_id,
                                const std::string& redirect_uri, const std::string& state,
                                const std::string& code_challenge, const std::string& scope = std::string(DEFAULT_SCOPE));

// One poll. Throws CodeVerifierNotReady while the user has not approved, and
// the request errors of the user service.
OAuthTokens get_token_by_code_verifier(const std::string& oauth_base_url, const std::string& client_id,
                                       const std::string& code_verifier,
                                       const std::function<void(const util::Json&)>& on_response = {});

// The classic authorization-code exchange; saves nothing.
OAuthTokens exchange_code_for_tokens(const std::string& oauth_base_url, const std::string& client_id,
                                     const std::string& code, const std::string& redirect_uri,
                                     const std::string& code_verifier);

struct LoginFlowOptions {
    std::optional<std::string> frontend_base_url = std::nullopt;
    std::chrono::seconds timeout{180};
    bool open_browser = true;
    // Called once with the authorization URL, before the browser opens.
    std::function<void(const std::string&)> on_authorize_url = {};
    // Called with every poll reply that is a JSON object, before it is examined.
    std::function<void(const util::Json&)> on_poll_response = {};
};

// Signs in through the browser and saves the tokens. Throws OAuthError
// "Login timed out after {n}s waiting for browser authorization. Please try
// again." or "Token endpoint returned empty access token"; a failure to save
// passes through as std::system_error.
LoginFlowResult run_login_flow(const std::string& oauth_base_url, const std::string& client_id,
                               const LoginFlowOptions& options = {});

}  // namespace mirvel::oauth
