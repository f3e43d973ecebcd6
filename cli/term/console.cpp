/*
 * Turns console markup into SGR-styled or plain text for util::write_stdout, and reads one-line
 * answers from standard input. render_markup keeps a stack of open tags, each with the SGR
 * parameters that style_to_sgr built word by word through word_to_sgr. The print methods pass
 * colour unless no_color is set.
 */
#include "term/console.hpp"

#include "term/colours.hpp"

#include "util/errors.hpp"
#include "util/output.hpp"
#include "util/text.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace mirvel::term {

using util::EndOfInput;
using util::escape_markup;
using util::stdout_is_terminal;
using util::write_stdout;

namespace {

// Attribute words are checked before the markup colour names, so "link" gives "4;34" and "red"
// gives "31"; any other word has no value.
std::optional<std::string> word_to_sgr(std::string_view word) {
    struct Entry {
        std::string_view name;
        std::string_view sgr;
    };
    // Text attributes here; the colours come from the terminal's one table.
    static constexpr Entry table[] = {
        {"bold", "1"},    {"dim", "2"},      {"italic", "3"},    {"underline", "4"}, {"blink", "5"},
        {"reverse", "7"}, {"strike", "9"},   {"link", "4;34"},   {"not", ""},
    };
    for (const auto& e : table)
        if (e.name == word) return std::string(e.sgr);
    if (const auto code = colour_code(word, ColourNames::markup)) return std::to_string(*code);
    return std::nullopt;
}

// A bracket whose body has any other character, as in "[1, 2]" or "[Red]", is never a tag and is
// written as it stands.
bool is_style_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == ' ';
}

}  // namespace

std::optional<std::string> style_to_sgr(std::string_view style) {
    std::string out;
    bool any = false;
    std::size_t i = 0;
    // Words are split on runs of spaces and their parameters joined with ';': "bold  red" gives
    // "1;31". A word with empty parameters ("not") rejects the whole style like an unknown word,
    // and an all-space style has no value.
    while (i < style.size()) {
        while (i < style.size() && style[i] == ' ') ++i;
        const std::size_t start = i;
        while (i < style.size() && style[i] != ' ') ++i;
        if (start == i) break;
        const auto sgr = word_to_sgr(style.substr(start, i - start));
        if (!sgr || sgr->empty()) return std::nullopt;
        if (!out.empty()) out += ';';
        out += *sgr;
        any = true;
    }
    if (!any) return std::nullopt;
    return out;
}

std::string render_markup(std::string_view markup, bool color) {
    std::string out;
    out.reserve(markup.size() + 16);
    struct Open {
        std::string style;
        std::string sgr;
    };
    std::vector<Open> stack;
    // SGR cannot undo a single attribute, so a close rebuilds the state: reset, then every tag
    // still open in order. In "[bold][red]a[/bold]b", closing bold emits ESC[0m then ESC[31m, so b
    // is red only.
    auto emit_current = [&] {
        if (!color) return;
        out += "\x1b[0m";
        for (const auto& o : stack) {
            out += "\x1b[";
            out += o.sgr;
            out += 'm';
        }
    };
    std::size_t i = 0;
    while (i < markup.size()) {
        const char c = markup[i];
        // A backslash before any other character is kept as text.
        if (c == '\\' && i + 1 < markup.size() && (markup[i + 1] == '[' || markup[i + 1] == '\\')) {
            out += markup[i + 1];
            i += 2;
            continue;
        }
        if (c == '[') {
            // Any bracket that is not a valid, known tag falls through to the end of the loop,
            // which writes '[' as text, so the rest of the bracket is copied literally too.
            const auto close = markup.find(']', i + 1);
            if (close != std::string_view::npos) {
                std::string_view tag = markup.substr(i + 1, close - i - 1);
                bool ok = !tag.empty();
                const bool closing = ok && tag[0] == '/';
                std::string_view body = closing ? tag.substr(1) : tag;
                for (char ch : body)
                    if (!is_style_char(ch)) ok = false;
                if (ok && closing) {
                    // "[/]" closes the innermost tag; "[/x]" closes the innermost "x".
                    int found = -1;
                    // A named close matches only the exact text a tag was opened with, so "[/red]"
                    // does not close "[bold red]".
                    for (int k = static_cast<int>(stack.size()) - 1; k >= 0; --k) {
                        if (body.empty() || stack[static_cast<std::size_t>(k)].style == body) {
                            found = k;
                            break;
                        }
                    }
                    if (found >= 0) {
                        // A tag can close out of order; the tags above it stay open.
                        stack.erase(stack.begin() + found);
                        emit_current();
                        i = close + 1;
                        continue;
                    }
                } else if (ok) {
                    if (auto sgr = style_to_sgr(body)) {
                        // The tag is stacked even without colour so its closing tag still matches
                        // and is dropped from plain output.
                        stack.push_back({std::string(body), *sgr});
                        if (color) {
                            out += "\x1b[";
                            out += *sgr;
                            out += 'm';
                        }
                        i = close + 1;
                        continue;
                    }
                }
            }
        }
        out += c;
        ++i;
    }
    // Open tags are reset at the end so the style does not carry into later output.
    if (color && !stack.empty()) out += "\x1b[0m";
    return out;
}

Console::Console(ConsoleOptions options)
    : options_(std::move(options)), is_terminal_(options_.force_terminal || stdout_is_terminal()) {}

void Console::print(std::string_view markup) const {
    std::string text = render_markup(markup, !options_.no_color);
    text += '\n';
    write_stdout(text);
}

void Console::print_inline(std::string_view markup) const {
    write_stdout(render_markup(markup, !options_.no_color));
}

void Console::write(std::string_view text) const { write_stdout(text); }

void Console::clear() const {
    if (is_terminal_ && options_.force_terminal) write_stdout("\x1b[2J\x1b[H");
}

int Console::width() const {
    // When the query on standard output fails (not a terminal) or reports zero, the fallback is
    // used.
    winsize ws{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

int Console::height() const {
    winsize ws{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0) return ws.ws_row;
    return 24;
}

std::string Console::ask(std::string_view prompt_markup, const std::optional<std::string>& default_answer) const {
    std::string prompt(prompt_markup);
    if (default_answer && !default_answer->empty())
        prompt += " [cyan](" + escape_markup(*default_answer) + ")[/cyan]";
    prompt += ": ";
    print_inline(prompt);
    std::string line;
    bool got_any = false;
    char ch;
    while (true) {
        // One byte per read takes nothing past the line end from standard input; a read broken by
        // a signal is retried.
        const ssize_t n = ::read(STDIN_FILENO, &ch, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got_any = true;
        if (ch == '\n') break;
        line += ch;
    }
    // End of input after some bytes returns that partial line instead.
    if (!got_any) throw EndOfInput();
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() && default_answer) return *default_answer;
    return line;
}

}  // namespace mirvel::term
