#include "corvane/startup/prompt_components.hpp"

#include "corvane/constants.hpp"
#include "util/env.hpp"

#include <unistd.h>

namespace mirvel::corvane {

std::optional<LinePromptComponents> _load_line_prompt_components() {
    LinePromptComponents components;
    components.cursor_position_requests = _is_truthy_env(util::get_env("MIRVEL_ENABLE_PROMPT_CPR"));
    if (::isatty(STDIN_FILENO) != 1 || ::isatty(STDOUT_FILENO) != 1) return std::nullopt;
    if (util::get_env("TERM") == std::optional<std::string>("dumb")) return std::nullopt;
    return components;
}

}  // namespace mirvel::corvane
