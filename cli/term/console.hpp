#pragma once
// The console writer: text with inline markup tags ("[red]…[/red]", "[dim]",
// "[bold green]", "[link]") written as SGR sequences, or without styling when
// colour is off. Unknown tags and closing tags that close nothing are written
// literally; "\[" is a literal bracket and "\\" a literal backslash.
// Printing never throws.

#include <optional>
#include <string>
#include <string_view>

namespace mirvel::term {

struct ConsoleOptions {
    bool force_terminal = false;  // emit terminal control codes even when not a tty
    bool no_color = false;        // write text without styles
    std::string color_system = "auto";  // "auto" or "" (none)
    bool soft_wrap = true;        // never break or crop long lines
};

// SGR parameters of a style ("bold red" -> "1;31"); no value when a word is unknown.
std::optional<std::string> style_to_sgr(std::string_view style);

// Markup rendered to text with SGR sequences (`color` true) or to plain text.
std::string render_markup(std::string_view markup, bool color);

class Console {
public:
    explicit Console(ConsoleOptions options = {});

    // Markup text and a line end.
    void print(std::string_view markup) const;
    // Markup text without a line end.
    void print_inline(std::string_view markup) const;
    // Text written as is (no markup handling).
    void write(std::string_view text) const;
    // Clears the screen (terminal mode only).
    void clear() const;

    // A line prompt: shows `prompt_markup` (and the default in brackets when
    // given), reads one line from standard input. An empty reply gives the
    // default when there is one. Throws EndOfInput at end of input.
    std::string ask(std::string_view prompt_markup,
                    const std::optional<std::string>& default_answer = std::nullopt) const;

    bool no_color() const { return options_.no_color; }
    bool is_terminal() const { return is_terminal_; }
    const ConsoleOptions& options() const { return options_; }
    // Terminal columns (80 when unknown).
    int width() const;
    // Terminal rows (24 when unknown).
    int height() const;

private:
    ConsoleOptions options_;
    bool is_terminal_;
};

}  // namespace mirvel::term
