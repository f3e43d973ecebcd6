#include "corvane/startup/prompt_components.hpp"

#include "corvane/constants.hpp"
#include "term/terminal.hpp"
#include "util/env.hpp"

namespace mirvel::corvane {

std::optional<LinePromptComponents> _load_line_prompt_components() {
    LinePromptComponents components;
    components.cursor_position_requests = util::env_switch("MIRVEL_ENABLE_PROMPT_CPR");
    // The terminal layer's own test: a terminal it would turn away at the first
    // prompt (TERM unset, empty or "dumb") gets the plain line reader instead.
    if (!term::terminal_can_serve()) return std::nullopt;
    return components;
}

}  // namespace mirvel::corvane
