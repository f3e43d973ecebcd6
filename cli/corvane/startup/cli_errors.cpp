/*
 * Sorts a failure that ends a run into an "auth", "network" or "config" report, and makes one
 * forced token refresh whose backend tests can swap. Classification trusts explicit exception
 * types first, then searches the lowercased error text for marker substrings. Auth markers are
 * checked before network ones, so text that matches both is reported as auth. The refresh function
 * is kept in a function-local static behind a mutex. _try_refresh_token copies it under the lock
 * and calls the copy after the lock is released, so a slow refresh never holds the lock.
 */
#include "corvane/startup/cli_errors.hpp"

#include "oauth/tokens.hpp"
#include "util/errors.hpp"
#include "util/text.hpp"

#include <array>
#include <mutex>

namespace mirvel::corvane {
namespace {

// Matched as plain substrings of the lowercased detail, so "token" alone catches any message that
// mentions a token. For example, "Token expired" becomes an auth error.
constexpr std::array<std::string_view, 8> AUTH_MARKERS = {
    "401", "invalidstatus", "invalid status", "usertoken", "token", "unauthorized", "未登录", "已失效",
};

// The last three are the Windows socket errors for a timed-out connection, a
// refused connection and an unknown host.
constexpr std::array<std::string_view, 16> NETWORK_MARKERS = {
    "timed out",
    "timeout",
    "connection refused",
    "connection reset",
    "connection closed",
    "network is unreachable",
    "temporary failure in name resolution",
    "name or service not known",
    "getaddrinfo",
    "server rejected websocket connection",
    "ssl",
    "handshake",
    "proxy",
    "10060",
    "10061",
    "11001",
};

template <std::size_t N>
bool contains_marker(std::string_view text, const std::array<std::string_view, N>& markers) {
    // Only the text is lowered, never the markers, so every ASCII marker must be written in
    // lowercase to match.
    const std::string lowered = util::to_lower(text);
    for (auto marker : markers)
        if (lowered.find(marker) != std::string::npos) return true;
    return false;
}

// Function-local statics are built on first use, so tests may install an override before or during
// any other static initialisation.
std::mutex& refresh_mutex() {
    static std::mutex m;
    return m;
}

ForceRefreshFn& refresh_override() {
    static ForceRefreshFn fn;
    return fn;
}

}  // namespace

bool _looks_like_auth_error(std::string_view detail) { return contains_marker(detail, AUTH_MARKERS); }

bool _looks_like_network_error(std::string_view detail) { return contains_marker(detail, NETWORK_MARKERS); }

// The order decides ties: a connect failure whose text contains "401" is reported as auth, while
// during_connect makes network the answer for anything no earlier check claimed.
CliErrorInfo _classify_cli_error(const std::exception& exc, bool during_connect) {
    if (const auto* invocation = dynamic_cast<const CliInvocationError*>(&exc))
        return {invocation->category, invocation->summary, invocation->hint, invocation->detail};
    const std::string detail = util::error_detail(exc);
    if (dynamic_cast<const SignInError*>(&exc))
        return {"auth", "Browser sign-in failed.",
                "Run `mirvel login` and complete the browser authorization, then retry.", detail};
    if (_looks_like_auth_error(detail)) return {"auth", "Authentication failed.", "Refresh the user token and retry.", detail};
    if (during_connect || _looks_like_network_error(detail))
        return {"network", "Failed to reach the websocket endpoint.",
                "Check --url or CORVANE_URL and confirm the remote service is reachable.", detail};
    return {"config", "CLI invocation failed.", "Check the CLI arguments and retry.", detail};
}

void set_force_refresh_for_testing(ForceRefreshFn fn) {
    std::lock_guard lock(refresh_mutex());
    refresh_override() = std::move(fn);
}

std::optional<std::string> _try_refresh_token(const RuntimeConfig& cfg) {
    // Without both settings nothing is called, not even a test override, and the caller gets no
    // value.
    if (cfg.oauth_base_url.empty() || cfg.oauth_client_id.empty()) return std::nullopt;
    ForceRefreshFn fn;
    {
        std::lock_guard lock(refresh_mutex());
        // A copy is taken so the call below runs without the mutex held; a concurrent
        // set_force_refresh_for_testing does not affect a refresh already under way.
        fn = refresh_override();
    }
    if (!fn) return oauth::force_refresh_token(cfg.oauth_base_url, cfg.oauth_client_id);
    return fn(cfg.oauth_base_url, cfg.oauth_client_id);
}

}  // namespace mirvel::corvane
