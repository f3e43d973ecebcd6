#pragma once
// Console set-up at start, the console writers of a run, notices, and the
// plain line reader used when the line editor is not.

#include "term/console.hpp"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace mirvel::corvane {

// Left behind by the console set-up; read by the output-mode decisions.
struct ConsoleRuntimeFlags {
    bool windows_utf8_streams_configured = false;  // a standard stream writes UTF-8
    bool windows_vt_enabled = false;               // Windows console processes escape sequences
};

// The flags as the set-up left them (both false until it has run).
const ConsoleRuntimeFlags& console_runtime_flags();

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, before
// anything else opens a file: the first file opened would take the free slot,
// and be read as standard input or receive what is meant for the screen.
// Called first thing in the program; never fails.
void open_missing_standard_streams();

// Prepares the standard streams (and, on Windows, the console). Runs first in
// the program after open_missing_standard_streams; never fails.
void _initialize_console_runtime();

bool _is_windows_runtime();

// Whether the standard stream `fd` writes UTF-8: it does whenever it exists,
// since everything we write is UTF-8.
bool _reconfigure_utf8_stream(int fd);

// A console writer for a run or a command: plain output never styles; otherwise
// styles follow the terminal's ANSI support.
std::shared_ptr<term::Console> _build_console(bool plain_output);

// The console options _build_console picks.
term::ConsoleOptions console_options_for(bool plain_output, bool ansi);

// One line on the console, in `style` unless the console writes without colour.
void _print_console_notice(const term::Console& console, std::string_view text,
                           const std::optional<std::string>& style = std::nullopt);

// The read was ended by cancel_raw_shell_input (shutdown).
struct InputCancelled : std::runtime_error {
    InputCancelled() : std::runtime_error("input cancelled") {}
};

// Writes the placeholder (when non-empty) and the prompt, then reads one line
// from standard input without its trailing "\r"/"\n" characters. Throws
// util::EndOfInput when nothing at all could be read, InputCancelled once
// cancel_raw_shell_input was called.
std::string _read_raw_shell_input(std::string_view prompt = "\n> ",
                                  const std::optional<std::string>& placeholder = std::nullopt);

// Ends a read that is waiting (on any thread) and every later one, so no
// worker thread stays blocked on standard input at shutdown.
void cancel_raw_shell_input();
// Lets reads wait again after a cancel.
void reset_raw_shell_input_cancel();

}  // namespace mirvel::corvane
