#pragma once
// Deployment environments and their default endpoints, the resolvers of the
// sign-in settings, and the library's constants. Nothing here touches the
// network or a file; the environment is read afresh at every call.

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace mirvel::oauth {

// One row of the endpoint table.
struct EnvDefaults {
    std::string_view name;
    std::string_view oauth_base_url;     // user service; endpoints are joined onto it
    std::string_view frontend_base_url;  // web front end with the authorization page
    std::string_view ws_url;             // agent service websocket (used by the program)
    std::string_view file_api_url;       // file service (used by the program)
};

inline constexpr std::array<EnvDefaults, 2> ENV_DEFAULTS{{
    {"prod", "https://api.mirvel.example/mirvel/user/", "https://www.mirvel.example",
     "wss://agent.mirvel.example/api/v2/agent/ws/v3", "https://files.mirvel.example"},
    {"staging", "https://api.staging.mirvel.example/mirvel/user/", "https://www.staging.mirvel.example",
     "wss://agent.staging.mirvel.example/api/v2/agent/ws", "https://files.staging.mirvel.example"},
}};

// The public client id of the command-line client (a setting, not a secret).
inline constexpr std::string_view DEFAULT_OAUTH_CLIENT_ID = "mirvel-cli";
inline constexpr std::string_view DEFAULT_SCOPE = "all";
inline constexpr int TOKEN_EXPIRY_SKEW_SECONDS = 60;
inline constexpr std::chrono::milliseconds HTTP_TIMEOUT{20'000};
inline constexpr int LOGIN_POLL_INTERVAL_SECONDS = 3;
inline constexpr std::array<int, 1> CODE_VERIFIER_NOT_READY_CODES{425};

// MIRVEL_ENV trimmed and lower-cased ("prod" when unset).
std::string _resolve_env();

// `key` ("oauth_base_url", "frontend_base_url", "ws_url", "file_api_url") of
// the selected environment's row (the "prod" row for an unknown name).
// Throws std::out_of_range naming the key for any other key.
std::string _env_default(std::string_view key);

// The user-service base URL: override, MIRVEL_OAUTH_BASE_URL, USER_API_ROOT,
// then the table; trimmed and ending in "/". Throws OAuthError when empty.
std::string resolve_oauth_base_url(const std::optional<std::string>& override_value = std::nullopt);

// The web front end: override, MIRVEL_FRONTEND, then the table; trimmed.
// Throws OAuthError when empty.
std::string resolve_frontend_base_url(const std::optional<std::string>& override_value = std::nullopt);

// The OAuth client id: override, MIRVEL_OAUTH_CLIENT_ID, then the default;
// trimmed. Throws OAuthError when empty.
std::string resolve_oauth_client_id(const std::optional<std::string>& override_value = std::nullopt);

}  // namespace mirvel::oauth
