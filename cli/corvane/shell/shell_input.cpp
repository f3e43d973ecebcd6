#include "corvane/shell/shell_input.hpp"

#include "corvane/startup/console_setup.hpp"
#include "corvane/startup/prompt_components.hpp"
#include "term/prompt.hpp"
#include "util/async.hpp"
#include "util/text.hpp"

namespace mirvel::corvane {
namespace {

constexpr std::string_view PROMPT_TEXT = "> ";
constexpr std::string_view PLAIN_PROMPT_TEXT = "\n> ";
constexpr int MENU_RESERVED_ROWS = 8;

}  // namespace

void _configure_terminal_toolkit() {
    // Nothing to do: the terminal layer keeps track of the cursor itself and
    // never asks the terminal where it is, whatever MIRVEL_ENABLE_PROMPT_CPR
    // says.
}

term::Fragments _build_prompt_message() { return {{"class:prompt", std::string(PROMPT_TEXT)}}; }

term::Fragments _build_prompt_placeholder_formatted() {
    return {{"class:placeholder", _build_interactive_placeholder()}};
}

term::Fragments _build_prompt_toolbar_formatted(const InteractivePromptState& state) {
    return {{"class:bottom-toolbar", _build_interactive_toolbar(state)}};
}

term::StyleSheet _build_prompt_style() {
    return term::StyleSheet({
        {"prompt", "bold ansibrightcyan"},
        {"placeholder", "italic ansibrightblack"},
        {"bottom-toolbar", "ansibrightblack bg:ansiblack"},
    });
}

std::vector<term::Completion> _slash_command_completions(const std::vector<SlashCommandSpec>& table,
                                                         const term::Document& document) {
    const std::u32string before = util::decode_utf8(document.text_before_cursor());
    std::size_t word_start = 0;
    while (word_start < before.size() && util::is_unicode_space(before[word_start])) ++word_start;
    if (word_start >= before.size() || before[word_start] != U'/') return {};
    std::size_t typed_end = word_start;
    while (typed_end < before.size() && !util::is_unicode_space(before[typed_end])) ++typed_end;
    const std::string typed_word = util::encode_utf8(before.substr(word_start, typed_end - word_start));

    // The command word goes on past the cursor when the cursor stands inside
    // it; a completion replaces all of it and nothing of an argument.
    const std::u32string line = util::decode_utf8(document.text);
    std::size_t word_end = word_start;
    while (word_end < line.size() && !util::is_unicode_space(line[word_end])) ++word_end;
    const bool argument_follows = word_end < line.size();

    std::vector<term::Completion> out;
    for (const auto& row : table) {
        if (!util::starts_with(util::trim(row.insert_text), typed_word)) continue;
        // Where white space already follows the word, the row's own trailing
        // space would double it.
        std::string text = argument_follows ? util::trim_right(row.insert_text) : row.insert_text;
        out.push_back({std::move(text), word_start, word_end, row.display_text, row.description});
    }
    return out;
}

InteractiveShellInput::InteractiveShellInput() {
    const auto components = _load_line_prompt_components();
    if (!components) return;
    try {
        std::vector<SlashCommandSpec> table = _build_slash_command_specs();
        _style = _build_prompt_style();
        _completer = [table = std::move(table)](const term::Document& document) {
            return _slash_command_completions(table, document);
        };
        _prompt_session = std::make_unique<term::PromptSession>();
    } catch (...) {
        // The line editor cannot be set up: plain lines, without a word.
        _prompt_session.reset();
        _style.reset();
        _completer = nullptr;
    }
}

InteractiveShellInput::~InteractiveShellInput() = default;

bool InteractiveShellInput::uses_toolkit() const { return _prompt_session != nullptr; }

boost::asio::awaitable<std::string> InteractiveShellInput::read_line(const InteractivePromptState& state) {
    if (!uses_toolkit()) {
        co_return co_await util::run_blocking(
            [] { return _read_raw_shell_input(PLAIN_PROMPT_TEXT, _build_interactive_placeholder()); });
    }
    term::PromptOptions options{
        .message = _build_prompt_message(),
        .placeholder = _build_prompt_placeholder_formatted(),
        .bottom_toolbar = _build_prompt_toolbar_formatted(state),
        .completer = _completer,
        .style = *_style,
        .reserve_space_for_menu = MENU_RESERVED_ROWS,
    };
    co_return co_await _prompt_session->prompt(std::move(options));
}

}  // namespace mirvel::corvane
