#pragma once
// Decisions about the launch environment and the output modes of a run: chat
// platform launches, hidden session details, terminal abilities, the line
// editor, one-shot, non-interactive and plain output, idle finish.
// Each reads the environment and the standard streams at the moment of the call.

#include "corvane/startup/cli_args.hpp"
#include "util/json_text.hpp"

#include <string>

namespace mirvel::corvane {

// Whether the payload says the run was launched by an OpenClaw agent relaying a
// Feishu or Lark chat.
bool _config_indicates_openclaw_feishu(const util::Json& value);

bool _should_hide_session_details(const CliArguments& args, const util::Json& config_payload);
bool _stdin_is_interactive();
bool _stdout_supports_unicode();
bool _stdout_supports_ansi();
bool _should_use_prompt_shell(const CliArguments& args);
bool _is_one_shot_query(const CliArguments& args);
bool _should_use_non_interactive(const CliArguments& args, const util::Json& config_payload);
bool _should_use_plain_output(const CliArguments& args, const util::Json& config_payload);
// Seconds of quiet that end a one-shot query; 0.0 means off.
double _resolve_idle_finish_seconds(const CliArguments& args, bool non_interactive);

// The renderer's profile for the plain-output decision.
std::string _resolve_render_profile(bool plain_output);

}  // namespace mirvel::corvane
