#pragma once
// Whether the built-in line editor can serve this terminal.

#include <optional>

namespace mirvel::corvane {

// What the line editor needs to know when it is usable.
struct LinePromptComponents {
    // Switched on by MIRVEL_ENABLE_PROMPT_CPR. Our terminal layer never sends
    // cursor-position requests (it keeps track of the cursor itself), so off
    // is the safe default and nothing has to be set in the environment.
    bool cursor_position_requests = false;
};

// No value when the line editor cannot be used here: standard input and
// standard output must both be terminals, and TERM must not be "dumb".
std::optional<LinePromptComponents> _load_line_prompt_components();

}  // namespace mirvel::corvane
