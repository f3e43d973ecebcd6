#pragma once
// Records the program hands to the renderer or reads back from it.

#include "util/json_text.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace mirvel::renderer {

// Render profiles, passed by the program without looking inside.
inline constexpr std::string_view RENDER_PROFILE_IM = "im";
inline constexpr std::string_view RENDER_PROFILE_TERMINAL = "terminal";

// A question the agent asks back, for a live message that still waits for an answer.
struct AskPromptRequest {
    std::string message_id;                         // sent back with the answers
    util::Json questions = util::Json::array();     // list of {"question": text, "options": [{"label": text}, ...]}
};

// One row of the shell's help: the command as shown and what it does.
struct HelpEntry {
    std::string command;
    std::string description;
};

struct BannerDetails {
    std::string endpoint;
    std::optional<std::string> user_id;
    std::string thread_id;  // empty while no thread is bound
    std::optional<std::string> language;
    bool hide_session_details = false;  // keep endpoint, user id and thread id off the screen
};

struct InvocationErrorDetails {
    std::string summary;
    std::string hint;
    std::optional<std::string> detail;
    bool debug = false;
};

}  // namespace mirvel::renderer
