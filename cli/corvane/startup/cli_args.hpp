#pragma once
// The command line: `mirvel [options] [login | logout | run [options]]`.
//
// The parser is our own and table-driven; it follows the conventions of
// Python's argparse that users of this tool rely on (abbreviated long options,
// `--opt=value`, repeated scalar options keep the last value, usage errors end
// with status 2, `-h` prints help and `-v` the version).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirvel::corvane {

// The parsed command line. Values stay exactly as typed; trimming and
// fallbacks happen when the runtime configuration is built.
struct CliArguments {
    std::string command = "run";  // "login", "logout" or "run"
    std::optional<std::string> url;
    std::optional<std::string> token;
    std::optional<std::string> user_id;
    std::optional<std::string> thread_id;
    std::optional<std::string> language;
    std::optional<std::string> config;
    std::optional<std::string> system_prompt;
    std::optional<std::string> query;
    std::optional<std::string> scenario;
    std::optional<std::string> file_api_url;
    // One entry per --attachment in command-line order; no value when never given.
    std::optional<std::vector<std::string>> attachment;
    std::optional<std::string> attachments;
    // Seconds; whole numbers beyond the 64-bit range are saturated, so convert
    // with care (a duration of this many seconds overflows).
    std::int64_t timeout = 1000000;
    // The same whole number written in decimal, also beyond that range: what
    // messages show.
    std::string timeout_decimal = "1000000";
    bool debug = false;
    bool hide_session_details = false;
    bool non_interactive = false;
    bool plain_output = false;
    bool prompt_shell = false;
    std::optional<std::string> default_freeform_answer;
    // May be negative, NaN or infinite; the mode decisions clamp it.
    std::optional<double> idle_finish_seconds;
    std::optional<std::string> wheel_server_url;
    bool upgrade = false;
};

// What a parse gives: the record, or an exit (help, version, usage error) with
// the text it prints.
struct ParseOutcome {
    std::optional<CliArguments> args;  // set when the run may go on
    int exit_status = 0;               // else: 0 for help/version, 2 for a usage error
    std::string out;                   // text for standard output
    std::string err;                   // text for standard error
};

// Parses `argv` (without the program name). Never throws for any input.
// `columns` is the terminal width the help text is laid out for.
ParseOutcome parse_command_line(const std::vector<std::string>& argv, int columns = 80);

// Parses `argv` (no value: the process's own arguments, set by
// set_process_arguments); prints help, version or the usage error and throws
// util::ExitRequest when the parse ends the program.
CliArguments parse_args(const std::optional<std::vector<std::string>>& argv = std::nullopt);

// Remembers the process's own arguments (without the program name).
void set_process_arguments(std::vector<std::string> argv);

// "mirvel " and the release tag, or the installed version when the tag is empty.
std::string version_text(std::string_view release_tag);

// The installed version of the program ("0.0.0": the build records no other).
std::string installed_package_version();

// Python's int() of a text in base 10: surrounding Unicode white space, a sign,
// digits (any Unicode decimal digits) with single underscores between them.
// Values beyond the 64-bit range saturate.
std::optional<std::int64_t> parse_python_int(std::string_view text);

// The whole number that parse_python_int reads, written in decimal as Python
// writes an int: ASCII digits without leading zeros, "-" only before a
// negative number, whatever its size ("-0_07" gives "-7", " +0 " gives "0").
std::optional<std::string> python_int_decimal(std::string_view text);

// Python's float() of a text: decimal literals with underscores between digits,
// "inf", "infinity", "nan" in any case, surrounding Unicode white space.
std::optional<double> parse_python_float(std::string_view text);

}  // namespace mirvel::corvane
