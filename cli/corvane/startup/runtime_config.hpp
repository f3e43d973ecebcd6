#pragma once
// The settled configuration of one run, built by load_runtime_defaults.

#include "util/json_text.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace mirvel::corvane {

struct RuntimeConfig {
    std::string url;                          // websocket endpoint
    std::optional<std::string> token;         // user access token
    std::string file_api_url;                 // file service base URL (taken as given)
    std::optional<std::string> user_id;
    std::optional<std::string> language;
    std::optional<std::string> thread_id;
    bool explicit_thread_id = false;          // the thread id came from --thread-id
    std::string scenario;
    util::Json config_payload;                // an object, or null when no payload
    bool openclaw_mode = false;               // launched from a chat platform's agent
    std::string wheel_server_url;             // package index of the self-upgrade, no trailing "/"
    std::string oauth_base_url;
    std::string oauth_client_id;
};

}  // namespace mirvel::corvane
