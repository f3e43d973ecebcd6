#pragma once
// The shell's line input: an inline prompt with placeholder, slash-command
// completion and a bottom toolbar when the terminal can serve one, plain line
// reading on a worker thread otherwise.

#include "corvane/constants.hpp"
#include "corvane/shell/slash_table.hpp"
#include "term/line_editor.hpp"
#include "term/style.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mirvel::term {
class PromptSession;
}

namespace mirvel::corvane {

// The terminal layer's run-time setting, applied by every loader of its
// pieces. Our layer never asks the terminal for the cursor position, so there
// is nothing to switch off whatever MIRVEL_ENABLE_PROMPT_CPR says.
void _configure_terminal_toolkit();

// The formatted pieces of the prompt, one (style, text) pair each.
term::Fragments _build_prompt_message();
term::Fragments _build_prompt_placeholder_formatted();
term::Fragments _build_prompt_toolbar_formatted(const InteractivePromptState& state);

// The prompt's style sheet (classes "prompt", "placeholder", "bottom-toolbar").
term::StyleSheet _build_prompt_style();

// Completion of slash commands: the rows of `table` whose trimmed insert text
// begins with the command word typed before the cursor, in table order. Each
// replaces the whole command word (also when the cursor stands after an
// argument), so accepting one never splices into the argument.
std::vector<term::Completion> _slash_command_completions(const std::vector<SlashCommandSpec>& table,
                                                         const term::Document& document);

class InteractiveShellInput {
public:
    // Chooses the mode once: the inline prompt when the terminal layer can
    // serve, else plain lines. Reads and writes nothing on the terminal.
    InteractiveShellInput();
    ~InteractiveShellInput();
    InteractiveShellInput(const InteractiveShellInput&) = delete;
    InteractiveShellInput& operator=(const InteractiveShellInput&) = delete;

    bool uses_toolkit() const;

    // Reads one line, as typed (no trimming). Throws util::EndOfInput at end
    // of input and util::KeyboardInterrupt for Ctrl+C at the prompt.
    boost::asio::awaitable<std::string> read_line(const InteractivePromptState& state);

private:
    std::unique_ptr<term::PromptSession> _prompt_session;
    std::optional<term::StyleSheet> _style;
    term::Completer _completer;
};

}  // namespace mirvel::corvane
