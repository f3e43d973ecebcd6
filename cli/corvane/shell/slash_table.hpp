#pragma once
// The shell's fixed vocabulary around the prompt: the slash-command table that
// completion offers, the placeholder of an empty line and the bottom toolbar.

#include "corvane/constants.hpp"

#include <optional>
#include <string>
#include <vector>

namespace mirvel::corvane {

// The 12 completion rows, in the order the menu shows them.
std::vector<SlashCommandSpec> _build_slash_command_specs();

// "Ask Mirvel anything or type / for commands".
std::string _build_interactive_placeholder();

// The thread part of the toolbar: "(hidden)", "(awaiting metadata)", the id,
// or a long id shortened to its first 8 and last 4 characters.
std::string _short_thread_label(const std::optional<std::string>& thread_id, bool hide_session_details);

// The whole toolbar line for one prompt.
std::string _build_interactive_toolbar(const InteractivePromptState& state);

}  // namespace mirvel::corvane
