/*
 * Defines the mirvel command line as a table of options and subcommands and hands it to
 * parse_with_spec, together with the Python-style number parsing that the option values use.
 * parse_args takes either the words it is given or those stored by set_process_arguments under a
 * mutex, and lays help out for a width taken from COLUMNS or the terminal. It then either returns
 * the parsed record or writes the outcome's texts and throws ExitRequest. Integers are normalized
 * by python_int_decimal and clamped by saturated_int64; floats pass the same character rules
 * before strtod_l converts them in the C locale.
 */
#include "corvane/startup/cli_args.hpp"

#include "corvane/startup/arg_parser.hpp"

#include "corvane/constants.hpp"
#include "util/digits.hpp"
#include "util/env.hpp"
#include "util/errors.hpp"
#include "util/output.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <mutex>

namespace mirvel::corvane {
namespace {

// A whole number as python_int_decimal writes it, saturated to 64 bits.
std::int64_t saturated_int64(std::string_view decimal) {
    // Precondition: decimal is python_int_decimal output, an optional "-" followed by at least one
    // ASCII digit, so front() always has a character to read.
    const bool negative = decimal.front() == '-';
    if (negative) decimal.remove_prefix(1);
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    for (char c : decimal) {
        const int d = c - '0';
        if (!negative) {
            // Overflow is checked before multiplying: value*10+d fits only while value <=
            // (max-d)/10. Example: after 922337203685477580, digit 8 gives (max-8)/10 =
            // 922337203685477579, which is smaller, so max is returned; digit 7 still fits and
            // yields max exactly.
            if (value > (max - d) / 10) return max;
            value = value * 10 + d;
        } else {
            // Negatives are accumulated downward so that min, whose magnitude exceeds max, can be
            // reached; (min+d)/10 truncates toward zero, so 922337203685477580 followed by 8 lands
            // exactly on min.
            if (value < (min + d) / 10) return min;
            value = value * 10 - d;
        }
    }
    return value;
}

// ---------------------------------------------------------------------------
// Characters

// The text with surrounding Unicode white space removed and every decimal digit
// written as its ASCII digit; no value when it holds a byte that is not UTF-8.
std::optional<std::string> ascii_number_text(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        // Each code point maps to one ASCII byte: ASCII stays, any Unicode decimal digit becomes
        // its digit and any Unicode space becomes a plain space; anything else, or invalid UTF-8,
        // rejects the whole text.
        const auto cp = util::next_code_point(text, i);
        if (!cp) return std::nullopt;
        if (*cp < 0x80) {
            out += static_cast<char>(*cp);
        } else if (util::is_decimal_digit(*cp)) {
            out += static_cast<char>('0' + util::digit_value(*cp));
        } else if (util::is_unicode_space(*cp)) {
            out += ' ';
        } else {
            return std::nullopt;
        }
    }
    // Trims space, \t through \r, and 0x1c through 0x1f from both ends; anything left inside is
    // for the caller's grammar to accept or reject.
    std::size_t b = 0;
    std::size_t e = out.size();
    while (b < e && (out[b] == ' ' || (out[b] >= '\t' && out[b] <= '\r') || (out[b] >= 0x1c && out[b] <= 0x1f))) ++b;
    while (e > b && (out[e - 1] == ' ' || (out[e - 1] >= '\t' && out[e - 1] <= '\r') ||
                     (out[e - 1] >= 0x1c && out[e - 1] <= 0x1f)))
        --e;
    return out.substr(b, e - b);
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Digits with single underscores between them, starting at `i`; advances past
// them and appends the digits to `out`. False when there is no digit or an
// underscore is misplaced.
bool read_digit_part(std::string_view s, std::size_t& i, std::string& out) {
    // An underscore is consumed only when a digit follows it, so "1__2" and "1_" both stop at an
    // underscore, and the caller then sees unread text and rejects it.
    if (i >= s.size() || !is_ascii_digit(s[i])) return false;
    while (i < s.size()) {
        if (is_ascii_digit(s[i])) {
            out += s[i++];
        } else if (s[i] == '_' && i + 1 < s.size() && is_ascii_digit(s[i + 1])) {
            ++i;
        } else {
            break;
        }
    }
    return true;
}

// Only a is lowered, so b must already be lowercase, as every literal passed to it here is.
bool equals_ignore_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (x != b[i]) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The option table

#define MIRVEL_TEXT(field) [](CliArguments& a, const std::string& v) { a.field = v; return true; }
#define MIRVEL_FLAG(field) [](CliArguments& a, const std::string&) { a.field = true; return true; }

// The run options, in the order they are listed in help and stored.
const OptionSpec RUN_OPTIONS[] = {
    {"", "--url", OptionKind::Text, "URL", "WebSocket endpoint URL.", MIRVEL_TEXT(url)},
    {"", "--token", OptionKind::Text, "TOKEN", "Auth token. If omitted, MIRVEL_AUTH_TOKEN is used.", MIRVEL_TEXT(token)},
    {"", "--user-id", OptionKind::Text, "USER_ID", "User ID.", MIRVEL_TEXT(user_id)},
    {"", "--thread-id", OptionKind::Text, "THREAD_ID", "Thread ID. If omitted, a new websocket session is created.",
     MIRVEL_TEXT(thread_id)},
    {"", "--language", OptionKind::Text, "LANGUAGE", "Language code (e.g. en, zh-CN, ja).", MIRVEL_TEXT(language)},
    {"", "--config", OptionKind::Text, "CONFIG",
     "Config object sent in query payload. Accepts JSON like '{\"tessaro_account\":\"123\"}' or "
     "PowerShell-friendly object text like \"{tessaro_account:123}\".",
     MIRVEL_TEXT(config)},
    {"", "--system-prompt", OptionKind::Text, "SYSTEM_PROMPT", "Optional system_prompt sent in query payload.",
     MIRVEL_TEXT(system_prompt)},
    {"", "--query", OptionKind::Text, "QUERY", "One-shot mode: send one query and exit after complete.", MIRVEL_TEXT(query)},
    {"", "--scenario", OptionKind::Text, "SCENARIO", "Optional scenario sent in query payload (defaults to \"keyword\").",
     MIRVEL_TEXT(scenario)},
    {"", "--file-api-url", OptionKind::Text, "FILE_API_URL", "File API base URL used to upload local attachments.",
     MIRVEL_TEXT(file_api_url)},
    {"", "--attachment", OptionKind::Append, "ATTACHMENT", "Local file path to upload and attach (repeat for multiple files).",
     [](CliArguments& a, const std::string& v) {
         // The first --attachment creates the list, so no value still means the option was never
         // given.
         if (!a.attachment) a.attachment.emplace();
         a.attachment->push_back(v);
         return true;
     }},
    {"", "--attachments", OptionKind::Text, "ATTACHMENTS", "Comma-separated local file paths, e.g. --attachments file1,file2",
     MIRVEL_TEXT(attachments)},
    {"", "--timeout", OptionKind::Int, "TIMEOUT", "One-shot mode timeout in seconds (default: 1000000).",
     [](CliArguments& a, const std::string& v) {
         // timeout_decimal keeps the exact number for messages while timeout holds the saturated
         // form; returning false rejects a text that int() would not accept.
         auto decimal = python_int_decimal(v);
         if (!decimal) return false;
         a.timeout = saturated_int64(*decimal);
         a.timeout_decimal = std::move(*decimal);
         return true;
     }},
    {"", "--debug", OptionKind::Flag, "", "Print raw websocket messages for both send and receive.", MIRVEL_FLAG(debug)},
    {"", "--hide-session-details", OptionKind::Flag, "", "Hide endpoint/user_id/thread_id in the session banner.",
     MIRVEL_FLAG(hide_session_details)},
    {"", "--non-interactive", OptionKind::Flag, "", "Auto-answer prompts instead of reading stdin.",
     MIRVEL_FLAG(non_interactive)},
    {"", "--plain-output", OptionKind::Flag, "",
     "Plain output without animation or heavy styling, for running as a subprocess or under an IM host.",
     MIRVEL_FLAG(plain_output)},
    {"", "--prompt-shell", OptionKind::Flag, "", "Use the experimental line-editing shell in interactive mode.",
     MIRVEL_FLAG(prompt_shell)},
    {"", "--default-freeform-answer", OptionKind::Text, "DEFAULT_FREEFORM_ANSWER",
     "Fallback answer used for freeform AskUserQuestion prompts in non-interactive mode.",
     MIRVEL_TEXT(default_freeform_answer)},
    {"", "--idle-finish-seconds", OptionKind::Float, "IDLE_FINISH_SECONDS",
     "Optional idle-finish shortcut for one-shot mode. By default the CLI waits for complete or timeout.",
     [](CliArguments& a, const std::string& v) {
         // Any float that Python accepts, including inf and nan, is stored as it is.
         const auto n = parse_python_float(v);
         if (!n) return false;
         a.idle_finish_seconds = *n;
         return true;
     }},
    {"", "--wheel-server-url", OptionKind::Text, "WHEEL_SERVER_URL", "Base URL for wheel server used by self-upgrade.",
     MIRVEL_TEXT(wheel_server_url)},
    {"", "--upgrade", OptionKind::Flag, "", "Upgrade CLI from wheel server and exit.", MIRVEL_FLAG(upgrade)},
};

#undef MIRVEL_TEXT
#undef MIRVEL_FLAG

// "run" is also passed as run_subcommand in parse_command_line, which is how it takes the run
// options again after the word run.
constexpr SubcommandSpec SUBCOMMANDS[] = {
    {"login", "Log in via browser OAuth flow."},
    {"logout", "Clear saved OAuth tokens and log out."},
    {"run", "Start an agent session (default)."},
};

constexpr std::string_view PROGRAM = "mirvel";
constexpr std::string_view DESCRIPTION = "Vantrel CLI for websocket streaming messages.";

// Function-local statics are built on first use, so nothing depends on the order of static
// initialization; this mutex guards process_args between set_process_arguments and parse_args.
std::mutex& process_args_mutex() {
    static std::mutex m;
    return m;
}

std::vector<std::string>& process_args() {
    static std::vector<std::string> args;
    return args;
}

// COLUMNS wins when it reads as a Python int from 1 to 99999; otherwise the width of the terminal
// on standard output, and 80 when that call fails or reports zero columns.
int terminal_columns() {
    if (const auto env = util::get_env("COLUMNS")) {
        if (const auto n = parse_python_int(*env); n && *n > 0 && *n < 100000) return static_cast<int>(*n);
    }
    winsize ws{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

}  // namespace

// Example: " -0_07 " is trimmed to "-0_07", the sign is split off, read_digit_part gives "007",
// leading zeros are dropped and "-7" results; "-0" gives "0" because the all-zero check returns
// before the sign is added.
std::optional<std::string> python_int_decimal(std::string_view text) {
    const auto ascii = ascii_number_text(text);
    if (!ascii) return std::nullopt;
    std::string_view s = *ascii;
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    std::size_t i = 0;
    std::string digits;
    // The digits must use up the rest of the text, so inner spaces, a second sign or a trailing
    // underscore give no value.
    if (!read_digit_part(s, i, digits) || i != s.size()) return std::nullopt;
    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) return "0";
    return (negative ? "-" : "") + digits.substr(first);
}

std::optional<std::int64_t> parse_python_int(std::string_view text) {
    const auto decimal = python_int_decimal(text);
    if (!decimal) return std::nullopt;
    return saturated_int64(*decimal);
}

std::optional<double> parse_python_float(std::string_view text) {
    const auto ascii = ascii_number_text(text);
    if (!ascii) return std::nullopt;
    std::string_view s = *ascii;
    std::string clean;
    // The sign is copied into clean so that strtod_l sees it; inf and nan are matched after the
    // sign, so "-Infinity" gives negative infinity.
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        clean += s[0];
        s.remove_prefix(1);
    }
    const bool negative = !clean.empty() && clean[0] == '-';
    if (equals_ignore_case(s, "inf") || equals_ignore_case(s, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (equals_ignore_case(s, "nan")) return negative ? -std::nan("") : std::nan("");

    std::size_t i = 0;
    // Either the integer part or the fraction may be missing, but not both: "5." and ".5" are
    // accepted, "." is rejected.
    const bool int_part = read_digit_part(s, i, clean);
    if (i < s.size() && s[i] == '.') {
        clean += '.';
        ++i;
        const bool frac_part = read_digit_part(s, i, clean);
        if (!int_part && !frac_part) return std::nullopt;
    } else if (!int_part) {
        return std::nullopt;
    }
    // An exponent needs at least one digit after its optional sign; clean holds the text without
    // underscores, and it is the only form that strtod_l sees.
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        clean += 'e';
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) clean += s[i++];
        if (!read_digit_part(s, i, clean)) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    // The "C" locale, so the decimal point is always "."; overflow gives an
    // infinity and underflow zero, as Python's float() does.
    static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return ::strtod_l(clean.c_str(), nullptr, c_locale);
}

std::string installed_package_version() { return "0.0.0"; }

// Example: an empty tag gives "mirvel 0.0.0".
std::string version_text(std::string_view release_tag) {
    const std::string installed = installed_package_version();
    return std::string(PROGRAM) + " " + (release_tag.empty() ? installed : std::string(release_tag));
}

ParseOutcome parse_command_line(const std::vector<std::string>& argv, int columns) {
    // The spec is rebuilt on each call; its spans refer to the static tables, while version is a
    // std::string held by the spec itself.
    const CommandLineSpec spec{PROGRAM, DESCRIPTION, RUN_OPTIONS, SUBCOMMANDS, "run", version_text(CLI_RELEASE_TAG)};
    return parse_with_spec(spec, argv, columns);
}

void set_process_arguments(std::vector<std::string> argv) {
    std::lock_guard lock(process_args_mutex());
    process_args() = std::move(argv);
}

// An explicit argv is used as given; otherwise the stored words are copied under the lock, so the
// parse runs without holding it.
CliArguments parse_args(const std::optional<std::vector<std::string>>& argv) {
    std::vector<std::string> words;
    if (argv) {
        words = *argv;
    } else {
        std::lock_guard lock(process_args_mutex());
        words = process_args();
    }
    ParseOutcome outcome = parse_command_line(words, terminal_columns());
    // Only an outcome without args reaches the writes; standard output text goes first, then
    // standard error, and the throw carries the outcome's status.
    if (outcome.args) return std::move(*outcome.args);
    if (!outcome.out.empty()) util::write_stdout(outcome.out);
    if (!outcome.err.empty()) util::write_stderr(outcome.err);
    throw util::ExitRequest(outcome.exit_status);
}

}  // namespace mirvel::corvane
