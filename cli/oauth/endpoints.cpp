/*
 * Resolves the sign-in endpoints and the client id. Each resolver takes the first non-empty
 * candidate: an explicit override, then environment variables, then the built-in table row of the
 * environment that MIRVEL_ENV names. It trims the winner and refuses an empty result with
 * OAuthError.
 */
#include "oauth/endpoints.hpp"

#include "oauth/errors.hpp"
#include "util/env.hpp"
#include "util/text.hpp"

#include <stdexcept>

namespace mirvel::oauth {
namespace {

// The first candidate that is set and not empty; blanks count as set.
std::string first_present(std::initializer_list<std::optional<std::string>> candidates, std::string fallback) {
    // Only unset or empty candidates are skipped. So "  " wins here, the caller trims it to empty
    // and then throws; it never falls through to the next candidate.
    for (const auto& c : candidates)
        if (c && !c->empty()) return *c;
    return fallback;
}

}  // namespace

std::string _resolve_env() {
    return util::to_lower(util::trim(util::get_env("MIRVEL_ENV").value_or("prod")));
}

std::string _env_default(std::string_view key) {
    const std::string env = _resolve_env();
    // Starts at the first table row ("prod"), so an unknown environment name falls back to it; a
    // matching row replaces it.
    const EnvDefaults* row = &ENV_DEFAULTS[0];
    for (const auto& r : ENV_DEFAULTS)
        if (r.name == env) row = &r;
    if (key == "oauth_base_url") return std::string(row->oauth_base_url);
    if (key == "frontend_base_url") return std::string(row->frontend_base_url);
    if (key == "ws_url") return std::string(row->ws_url);
    if (key == "file_api_url") return std::string(row->file_api_url);
    throw std::out_of_range("no default for key '" + std::string(key) + "'");
}

std::string resolve_oauth_base_url(const std::optional<std::string>& override_value) {
    std::string base = util::trim(first_present(
        {override_value, util::get_env("MIRVEL_OAUTH_BASE_URL"), util::get_env("USER_API_ROOT")},
        _env_default("oauth_base_url")));
    if (base.empty()) throw OAuthError("OAuth base URL is empty");
    if (base.back() != '/') base += '/';
    return base;
}

std::string resolve_frontend_base_url(const std::optional<std::string>& override_value) {
    const std::string base =
        util::trim(first_present({override_value, util::get_env("MIRVEL_FRONTEND")}, _env_default("frontend_base_url")));
    if (base.empty()) throw OAuthError("Frontend base URL is empty");
    return base;
}

std::string resolve_oauth_client_id(const std::optional<std::string>& override_value) {
    const std::string id = util::trim(first_present({override_value, util::get_env("MIRVEL_OAUTH_CLIENT_ID")},
                                                    std::string(DEFAULT_OAUTH_CLIENT_ID)));
    if (id.empty()) throw OAuthError("OAuth client_id is empty");
    return id;
}

}  // namespace mirvel::oauth
