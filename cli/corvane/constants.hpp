#pragma once
// Module constants and the small records that the program's parts share.

#include "renderer/message_types.hpp"
#include "util/json_text.hpp"
#include "util/text.hpp"

#include <nlohmann/json.hpp>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mirvel::corvane {

// Default package index of the self-upgrade: plain HTTP on this machine.
inline constexpr std::string_view DEFAULT_WHEEL_SERVER_URL = "http://127.0.0.1:11113";
inline constexpr std::string_view PACKAGE_NAME = "mirvel_cli";
inline constexpr std::string_view CLI_RELEASE_TAG = "cli-v20260404185017-312-15d6f09";
inline constexpr std::string_view DEFAULT_SCENARIO = "keyword";
inline constexpr std::string_view DEFAULT_FREEFORM_ANSWER = "later";
// What stands in for the part of a token that is not shown.
inline constexpr std::string_view ELLIPSIS = "…";
// Quiet time after the last replayed history message before the prompt returns.
inline constexpr double PROMPT_SHELL_REPLAY_IDLE_SECONDS = 0.75;
// The longer quiet time while replayed output was shown but no terminal message came.
inline constexpr double PROMPT_SHELL_REPLAY_HARD_IDLE_SECONDS = 3.0;

// The message-type sets are the renderer's vocabulary, shared with it.
using renderer::MessageTypeSet;
using renderer::TERMINAL_MESSAGE_TYPES;
using renderer::METADATA_ONLY_MESSAGE_TYPES;
using renderer::PROGRESS_MESSAGE_TYPES;
using renderer::ASK_MESSAGE_TYPES;
using renderer::COLLECTION_PLAN_MESSAGE_TYPES;

// What the shell's toolbar shows; built fresh for every prompt and not changed after.
struct InteractivePromptState {
    std::optional<std::string> language;
    std::optional<std::string> thread_id;  // empty while the session has no thread yet
    int pending_attachment_count = 0;
    bool hide_session_details = false;
};

// One row of the slash-command completion table.
struct SlashCommandSpec {
    const std::string insert_text;
    const std::string display_text;
    const std::string description;
};

// Trimmed text (Unicode white space), or no value when there is none or it is blank.
inline std::optional<std::string> _clean_optional_str(const std::optional<std::string>& value) {
    return util::clean_optional(value);
}

// Same for any JSON value: null is no value, anything else is cleaned in its text form.
inline std::optional<std::string> _clean_optional_str(const util::Json& value) {
    if (value.is_null()) return std::nullopt;
    return util::clean_optional(util::text_form(value));
}

}  // namespace mirvel::corvane
