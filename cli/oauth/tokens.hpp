#pragma once
// The token file (~/.mirvel/auth.json), token validity and refresh.
// Blocking plain functions; the whole file is read or written per call.

#include "util/json_text.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace mirvel::oauth {

struct OAuthTokens {
    std::string access_token;   // may be empty when only a refresh token was saved
    std::string refresh_token;  // may be empty
    std::int64_t expires_in;    // lifetime in seconds, counted from saved_at
    double saved_at;            // seconds since the epoch; 0 = unknown
    std::string oauth_base_url; // issuing user service, trimmed and ending in "/"
    std::string client_id;

    // The token file object: accessToken, refreshToken, expiresIn, saved_at,
    // oauth_base_url, client_id, in this order.
    util::Json to_dict() const;

    bool operator==(const OAuthTokens&) const = default;
};

// The token file, fixed when the library loads (or the test override).
std::string auth_file_path();

// The file's exact text: two-space indent, ASCII only, no final newline.
std::string token_file_text(const OAuthTokens& tokens);

// Creates the token directory (0700) when missing.
void _ensure_auth_dir();

// Replaces the token file atomically with owner-only permissions.
// File-system failures propagate as std::system_error.
void save_tokens(const OAuthTokens& tokens);

// The saved tokens, or no value when the file is missing, unreadable, not a
// JSON object, holds neither token, or holds values that cannot be read.
std::optional<OAuthTokens> load_saved_tokens();

// Removes the token file, its temporary siblings and its lock file (first
// waiting for a refresh that holds the lock), then the token directory when it
// is empty. True when anything was removed.
bool clear_saved_tokens();

// Usable now: non-empty access token, and unknown age/lifetime or not within
// TOKEN_EXPIRY_SKEW_SECONDS of the end.
bool _token_is_still_valid(const OAuthTokens& tokens);

// One refresh request; nothing is saved; every failure propagates.
OAuthTokens refresh_tokens(const std::string& oauth_base_url, const std::string& client_id,
                           const std::string& refresh_token);

// The saved access token for this service and client, refreshed and saved
// first when it has expired. No value when none is usable.
std::optional<std::string> get_valid_token(const std::string& oauth_base_url, const std::string& client_id);

// Refreshes the saved tokens whatever their age, saves them and returns the
// new access token. No value when no refresh is possible or it fails.
std::optional<std::string> force_refresh_token(const std::string& oauth_base_url, const std::string& client_id);

// The token lifetime in seconds that a reply of the user service names
// ("expiresIn"), 3600 when it names none.
std::int64_t expires_in_of(const util::Json& reply);

// Value readers shared by the token replies and the file (exposed for tests):
// an integer as the service or file may hold it (number, fraction cut toward
// zero, numeral text with blanks around it); std::invalid_argument otherwise.
std::int64_t _json_to_int(const util::Json& value);
// A finite floating-point number from a number or numeral text.
double _json_to_float(const util::Json& value);

}  // namespace mirvel::oauth
