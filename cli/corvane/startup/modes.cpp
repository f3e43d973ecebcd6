/*
 * Decides a run's input and output modes from the arguments, the config payload, the environment
 * and the terminal state. A depth-limited recursive scan of the payload looks for marker keys,
 * values or text. A match forces hidden session details, non-interactive input and plain output
 * together. Terminal checks use isatty on descriptors 0 and 1. The Unicode and ANSI checks first
 * consult the flags _initialize_console_runtime leaves, and until it has run they rely only on the
 * locale and the environment.
 */
#include "corvane/startup/modes.hpp"

#include "corvane/startup/console_setup.hpp"
#include "corvane/constants.hpp"
#include "corvane/startup/prompt_components.hpp"
#include "renderer/stream_renderer.hpp"
#include "util/env.hpp"
#include "util/text.hpp"

#include <fcntl.h>
#include <langinfo.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <string_view>

// Declared here so every variable can be scanned by name prefix, beyond the fixed names checked
// first.
extern char** environ;

namespace mirvel::corvane {
namespace {

// Payloads nest no deeper than this in practice; deeper parts are not searched.
constexpr int MAX_PAYLOAD_DEPTH = 64;

// Needs the first marker together with any one of the three companion words, or else the single
// combined marker.
bool text_indicates(const std::string& text) {
    const std::string lowered = util::to_lower(text);
    const auto has = [&](std::string_view needle) { return lowered.find(needle) != std::string::npos; };
    if (has("openclaw") && (has("feishu") || has("lark") || has("channel"))) return true;
    return has("channel:feishu");
}

bool one_of(const std::string& value, std::initializer_list<std::string_view> choices) {
    for (auto c : choices)
        if (value == c) return true;
    return false;
}

// Returns false beyond MAX_PAYLOAD_DEPTH levels. Object keys are matched only as part of a
// key/value rule, never scanned as text, while every string value is also scanned through the
// recursive call.
bool indicates(const util::Json& value, int depth) {
    if (depth > MAX_PAYLOAD_DEPTH) return false;
    if (value.is_string()) return text_indicates(value.get_ref<const std::string&>());
    if (value.is_object()) {
        for (const auto& [key, item] : value.items()) {
            const std::string k = util::to_lower(key);
            if (item.is_string()) {
                const std::string v = util::to_lower(item.get_ref<const std::string&>());
                if (one_of(k, {"channel", "source_channel", "platform", "source_platform"}) &&
                    one_of(v, {"feishu", "lark", "openclaw_feishu"}))
                    return true;
                if (one_of(k, {"source", "client", "platform_name"}) && v == "openclaw") return true;
            }
            if (indicates(item, depth + 1)) return true;
        }
        return false;
    }
    if (value.is_array()) {
        for (const auto& item : value)
            if (indicates(item, depth + 1)) return true;
        return false;
    }
    return false;
}

bool set_and_non_empty(const char* name) {
    const auto value = util::get_env(name);
    return value && !value->empty();
}

bool chat_platform_environment() {
    for (const char* name :
         {"RUNNING_IN_FEISHU", "RUNNING_IN_LARK", "FEISHU_APP_ID", "LARK_APP_ID", "FEISHU_WEBHOOK", "LARK_WEBHOOK"})
        if (set_and_non_empty(name)) return true;
    // The prefix test runs on the whole "NAME=value" entry. A matching variable with an empty
    // value, such as one whose entry ends in "=", does not count.
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view item(*entry);
        if (!item.starts_with("FEISHU_") && !item.starts_with("LARK_")) continue;
        const auto eq = item.find('=');
        if (eq != std::string_view::npos && eq + 1 < item.size()) return true;
    }
    return false;
}

bool fd_is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

}  // namespace

bool _config_indicates_openclaw_feishu(const util::Json& value) { return indicates(value, 0); }

// The first true source wins, in this order: the argument, the environment switch, the payload,
// then the environment scan.
bool _should_hide_session_details(const CliArguments& args, const util::Json& config_payload) {
    if (args.hide_session_details) return true;
    if (util::env_switch("CORVANE_HIDE_SESSION_DETAILS")) return true;
    if (_config_indicates_openclaw_feishu(config_payload)) return true;
    return chat_platform_environment();
}

bool _stdin_is_interactive() { return ::isatty(STDIN_FILENO) == 1; }

bool _stdout_supports_unicode() {
    // The set-up sets this flag on every platform whenever any standard stream is open, so after
    // set-up this is usually true.
    if (console_runtime_flags().windows_utf8_streams_configured) return true;
    if (!fd_is_open(STDOUT_FILENO)) return false;
    // Without the set-up, judge by the locale's character set.
    const char* codeset = ::nl_langinfo(CODESET);
    return codeset && util::to_lower(codeset).find("utf") != std::string::npos;
}

bool _stdout_supports_ansi() {
    // Anything other than a terminal on standard output never receives escape codes, whatever the
    // platform or environment says.
    if (::isatty(STDOUT_FILENO) != 1) return false;
    if (util::env_switch("NO_COLOR")) return false;
    if (!_is_windows_runtime()) return true;
    if (console_runtime_flags().windows_vt_enabled) return true;
    for (const char* name : {"WT_SESSION", "ANSICON", "TERM", "ConEmuANSI", "TERM_PROGRAM"})
        if (set_and_non_empty(name)) return true;
    return false;
}

bool _should_use_prompt_shell(const CliArguments& args) {
    // The disable switch beats even the explicit argument. In the final check, the prompt
    // components are loaded only when every terminal test before them passes.
    if (util::env_switch("MIRVEL_DISABLE_PROMPT_SHELL")) return false;
    if (args.prompt_shell) return true;
    if (util::env_switch("MIRVEL_ENABLE_PROMPT_SHELL")) return true;
    return _stdin_is_interactive() && _stdout_supports_ansi() && _stdout_supports_unicode() &&
           _load_line_prompt_components().has_value();
}

bool _is_one_shot_query(const CliArguments& args) { return _clean_optional_str(args.query).has_value(); }

bool _should_use_non_interactive(const CliArguments& args, const util::Json& config_payload) {
    // Piped or redirected standard input, or a one-shot query, is enough for non-interactive mode
    // even without the flag.
    return args.non_interactive || _is_one_shot_query(args) || _config_indicates_openclaw_feishu(config_payload) ||
           !_stdin_is_interactive();
}

bool _should_use_plain_output(const CliArguments& args, const util::Json& config_payload) {
    // Standard output that is not a terminal gets plain output even when it supports Unicode.
    return args.plain_output || _config_indicates_openclaw_feishu(config_payload) || !_stdout_supports_unicode() ||
           ::isatty(STDOUT_FILENO) != 1;
}

// Missing, NaN or negative values give 0.0; for example, -5 gives 0 and 2.5 stays 2.5. Infinity is
// returned as given.
double _resolve_idle_finish_seconds(const CliArguments& args, bool /*non_interactive*/) {
    if (!args.idle_finish_seconds) return 0.0;
    const double value = *args.idle_finish_seconds;
    if (std::isnan(value) || value < 0.0) return 0.0;
    return value;
}

std::string _resolve_render_profile(bool plain_output) {
    return std::string(plain_output ? renderer::RENDER_PROFILE_IM : renderer::RENDER_PROFILE_TERMINAL);
}

}  // namespace mirvel::corvane
