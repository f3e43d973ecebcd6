/*
 * Implements browser sign-in with a code verifier and an S256 challenge. run_login_flow makes a
 * random verifier, its SHA-256 challenge and a state, and builds the authorization page URL. It
 * hands the URL to the caller and optionally to a browser, then polls the user service with the
 * verifier until tokens come back or the deadline passes. Replies become OAuthTokens in
 * tokens_from. The clock, the waits and the browser go through seams(), so all of them can be
 * replaced.
 */
#include "oauth/login_flow.hpp"

#include "oauth/errors.hpp"
#include "oauth/seams.hpp"
#include "oauth/user_api.hpp"
#include "util/output.hpp"
#include "util/text.hpp"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace mirvel::oauth {
namespace {

using util::Json;

// 64 random bytes encode to 86 characters, well under this bound.
constexpr std::size_t MAX_VERIFIER_LENGTH = 128;
constexpr const char* AUTHORIZE_PAGE = "authLogin";
constexpr const char* CALLBACK_PATH = "web/oauth/callback.do";
constexpr const char* POLL_PATH = "web/oauth/getTokenByCodeVerifier.do";
constexpr const char* TOKEN_PATH = "web/oauth/token.do";

// EVP_EncodeBlock writes 4 characters per started 3 bytes plus a NUL; for example, 32 bytes need
// 44 + 1. The returned count excludes the NUL, so the resize drops it.
std::string base64url(const unsigned char* data, std::size_t size) {
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(static_cast<std::size_t>(n));
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (char& c : out) {
        if (c == '+') c = '-';
        else if (c == '/') c = '_';
    }
    return out;
}

std::string random_base64url(std::size_t bytes) {
    std::vector<unsigned char> buf(bytes);
    // RAND_bytes returns 1 only on success; with any other result, sign-in stops instead of
    // proceeding.
    if (RAND_bytes(buf.data(), static_cast<int>(buf.size())) != 1) throw OAuthError("No secure random bytes available");
    return base64url(buf.data(), buf.size());
}

// Stamps the tokens with the seam clock's time and with the base URL and client id they were
// issued for, and registers both token texts as secrets at once.
OAuthTokens tokens_from(const Json& data, const std::string& oauth_base_url, const std::string& client_id) {
    OAuthTokens tokens{};
    tokens.access_token = util::truthy_text(data, "accessToken");
    tokens.refresh_token = util::truthy_text(data, "refreshToken");
    tokens.expires_in = expires_in_of(data);
    tokens.saved_at = seams().wall_clock();
    tokens.oauth_base_url = oauth_base_url;
    tokens.client_id = client_id;
    util::register_secret(tokens.access_token);
    util::register_secret(tokens.refresh_token);
    return tokens;
}

// Compares the reply's code, as text, against the decimal form of each not-ready code. A missing
// code becomes "None", which matches none of them.
bool is_not_ready(const Json& reply) {
    const Json* code = util::member(reply, "code");
    const std::string code_text = code ? util::text_form(*code) : "None";
    return std::any_of(CODE_VERIFIER_NOT_READY_CODES.begin(), CODE_VERIFIER_NOT_READY_CODES.end(),
                       [&](int c) { return std::to_string(c) == code_text; });
}

}  // namespace

std::string generate_code_verifier() {
    std::string verifier = random_base64url(64);
    if (verifier.size() > MAX_VERIFIER_LENGTH) verifier.resize(MAX_VERIFIER_LENGTH);
    return verifier;
}

std::string generate_code_challenge(const std::string& code_verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(code_verifier.data()), code_verifier.size(), digest);
    return base64url(digest, sizeof digest);
}

// 24 bytes are a multiple of 3, so the encoding has no padding and is exactly 32 characters.
std::string generate_state() { return random_base64url(24); }

std::string build_authorize_url(const std::string& frontend_base_url, const std::string& client_id,
                                const std::string& redirect_uri, const std::string& state,
                                const std::string& code_challenge, const std::string& scope) {
    // Trailing slashes are stripped first, so a base such as ".../authLogin/" is recognized as
    // already naming the page and is used as it is. Any other base gets the page name joined on.
    std::string base = frontend_base_url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    const std::string suffix = std::string("/") + AUTHORIZE_PAGE;
    const std::string endpoint = util::ends_with(base, suffix) ? base : _join_url(base, AUTHORIZE_PAGE);
    // The null entries mark the two fixed values: response_type gets "code" and
    // code_challenge_method gets "S256". The query keeps this order.
    const std::pair<const char*, const std::string*> params[] = {
        {"client_id", &client_id}, {"response_type", nullptr},         {"redirect_uri", &redirect_uri},
        {"state", &state},         {"scope", &scope},                  {"code_challenge", &code_challenge},
        {"code_challenge_method", nullptr},
    };
    std::string query;
    for (const auto& [name, value] : params) {
        std::string v;
        if (value) v = *value;
        else if (std::string_view(name) == "response_type") v = "code";
        else v = "S256";
        if (!query.empty()) query += '&';
        query += util::percent_encode(name, "", "+") + "=" + util::percent_encode(v, "", "+");
    }
    return endpoint + "?" + query;
}

OAuthTokens get_token_by_code_verifier(const std::string& oauth_base_url, const std::string& client_id,
                                       const std::string& code_verifier,
                                       const std::function<void(const Json&)>& on_response) {
    Json body = Json::object();
    body["codeVerifier"] = code_verifier;
    const Json reply = _post_json(_join_url(oauth_base_url, POLL_PATH), body);
    // The callback sees every reply, including not-ready ones, before any check.
    if (on_response) on_response(reply);
    // run_login_flow catches this like any other failure and polls again.
    if (is_not_ready(reply)) throw CodeVerifierNotReady(_extract_error_message(reply));
    return tokens_from(_extract_token_data(reply), oauth_base_url, client_id);
}

// Unlike the poll, this does not check for a not-ready code and saves nothing.
OAuthTokens exchange_code_for_tokens(const std::string& oauth_base_url, const std::string& client_id,
                                     const std::string& code, const std::string& redirect_uri,
                                     const std::string& code_verifier) {
    Json body = Json::object();
    body["clientId"] = client_id;
    body["code"] = code;
    body["redirectUri"] = redirect_uri;
    body["codeVerifier"] = code_verifier;
    const Json reply = _post_json(_join_url(oauth_base_url, TOKEN_PATH), body);
    return tokens_from(_extract_token_data(reply), oauth_base_url, client_id);
}

LoginFlowResult run_login_flow(const std::string& oauth_base_url, const std::string& client_id,
                               const LoginFlowOptions& options) {
    const std::string verifier = generate_code_verifier();
    // The verifier is registered as a secret before it is used or sent anywhere.
    util::register_secret(verifier);
    const std::string challenge = generate_code_challenge(verifier);
    const std::string state = generate_state();
    const std::string redirect_uri = _join_url(oauth_base_url, CALLBACK_PATH);
    const std::string frontend = resolve_frontend_base_url(options.frontend_base_url);
    const std::string authorize_url = build_authorize_url(frontend, client_id, redirect_uri, state, challenge);

    if (options.on_authorize_url) options.on_authorize_url(authorize_url);
    if (options.open_browser) {
        // The user can still open the URL shown above: whether a browser
        // started does not matter.
        try {
            seams().open_browser(authorize_url);
        } catch (const std::exception&) {
        }
    }

    // Both the clock and the time-out are in seconds: a clock of 1000.0 with the default 180 gives
    // a deadline of 1180.0.
    const double deadline = seams().wall_clock() + static_cast<double>(options.timeout.count());
    std::optional<OAuthTokens> tokens;
    while (!tokens) {
        const double remaining = deadline - seams().wall_clock();
        if (remaining <= 0)
            throw OAuthError("Login timed out after " + std::to_string(options.timeout.count()) +
                             "s waiting for browser authorization. Please try again.");
        // Every exception from a poll is swallowed, whether network, status or not-ready, and
        // followed by a wait of at most LOGIN_POLL_INTERVAL_SECONDS, never past the deadline. With
        // 1.5 s left it waits 1.5 s, and the next pass throws the time-out.
        try {
            tokens = get_token_by_code_verifier(oauth_base_url, client_id, verifier, options.on_poll_response);
        } catch (const std::exception&) {
            // Not approved yet, or a passing failure: ask again shortly.
            seams().sleep(std::min<double>(LOGIN_POLL_INTERVAL_SECONDS, remaining));
        }
    }
    // Checked only after polling stops, so a reply without an access token ends the sign-in rather
    // than prompting another poll.
    if (tokens->access_token.empty()) throw OAuthError("Token endpoint returned empty access token");
    // Tokens are saved before the result is returned, so a failed save means the caller gets no
    // result.
    save_tokens(*tokens);
    return LoginFlowResult{*tokens, authorize_url, redirect_uri};
}

}  // namespace mirvel::oauth
