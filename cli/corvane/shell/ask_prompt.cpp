#include "corvane/shell/ask_prompt.hpp"

#include "corvane/shell/ask_navigator.hpp"
#include "corvane/common/connection.hpp"
#include "corvane/startup/console_setup.hpp"
#include "corvane/shell/form_style.hpp"
#include "corvane/startup/modes.hpp"
#include "corvane/shell/shell_input.hpp"
#include "pellow/client.hpp"
#include "renderer/stream_renderer.hpp"
#include "term/application.hpp"
#include "term/layout.hpp"
#include "term/terminal.hpp"
#include "util/digits.hpp"
#include "util/errors.hpp"
#include "util/text.hpp"

#include <utf8proc.h>

#include <memory>
#include <vector>

namespace mirvel::corvane {
namespace {

using util::Json;

constexpr std::string_view FORM_TITLE = "Agent asked for input";
constexpr std::string_view CHOICE_PROMPT = "Your answer";
constexpr std::string_view FIRST_CHOICE = "1";

// The number a reply made only of decimal digits (of any script) stands for.
// Counting stops above `limit`, so a digit string of any length is read
// without overflow and comes back as out of range. No value for any other reply.
std::optional<std::size_t> option_number(std::string_view reply, std::size_t limit) {
    const std::u32string code_points = util::decode_utf8(reply);
    if (code_points.empty()) return std::nullopt;
    std::size_t value = 0;
    for (char32_t cp : code_points) {
        if (!util::is_decimal_digit(cp)) return std::nullopt;
        if (value <= limit) value = value * 10 + util::digit_value(cp);
    }
    return value;
}

// A typed choice: an option number in range picks its label; anything else
// (another number included) is sent as typed.
std::string chosen_answer(const std::vector<std::string>& labels, const std::string& reply) {
    const auto number = option_number(reply, labels.size());
    if (number && *number >= 1 && *number <= labels.size()) return labels[*number - 1];
    return reply;
}

std::string ask_choice(const term::Console& prompt_console) {
    std::string reply;
    try {
        reply = prompt_console.ask(CHOICE_PROMPT, std::string(FIRST_CHOICE));
    } catch (const util::EndOfInput&) {
        reply = FIRST_CHOICE;
    }
    reply = util::trim(reply);
    return reply.empty() ? std::string(FIRST_CHOICE) : reply;
}

// The form's application over `navigator`; a handler that ends it leaves the
// answers in `result`, Ctrl+C leaves it empty.
std::unique_ptr<term::Application> build_form(AskPromptNavigator& navigator, std::optional<Json>& result,
                                              term::StyleSheet style) {
    term::WindowOptions window_options;
    window_options.wrap_lines = true;
    window_options.always_hide_cursor = true;
    auto window = term::make_window(
        [&navigator](int width, int height) { return navigator.render_fragments(width, height); }, window_options);
    auto root = term::make_vstack({term::make_frame(std::move(window), std::string(FORM_TITLE))});

    term::ApplicationOptions options;
    options.layout = std::move(root);
    options.style = std::move(style);
    options.erase_when_done = false;  // the answered form stays on the screen
    auto app = std::make_unique<term::Application>(std::move(options));

    // A request without questions has no current question: only Enter (which
    // sends the empty answers) and Ctrl+C do anything there.
    const auto has_questions = [&navigator] { return !navigator.questions().empty(); };
    const auto redrawing = [&navigator, has_questions](auto operation) {
        return [&navigator, has_questions, operation](term::KeyEvent& event) {
            if (!has_questions()) return;
            operation(navigator);
            event.app.invalidate();
        };
    };

    auto& keys = app->key_bindings();
    keys.add(term::Key::Left, redrawing([](AskPromptNavigator& n) { n.move_question(-1); }));
    keys.add(term::Key::Right, redrawing([](AskPromptNavigator& n) { n.move_question(+1); }));
    keys.add(term::Key::Up, redrawing([](AskPromptNavigator& n) { n.move_option(-1); }));
    keys.add(term::Key::Down, redrawing([](AskPromptNavigator& n) { n.move_option(+1); }));
    keys.add(term::Key::Tab, redrawing([](AskPromptNavigator& n) { n.toggle_custom_mode(); }));
    keys.add(term::Key::BackTab, redrawing([](AskPromptNavigator& n) { n.cancel_custom_mode(); }));
    keys.add(term::Key::Escape, redrawing([](AskPromptNavigator& n) { n.cancel_custom_mode(); }));
    keys.add(term::Key::Backspace, redrawing([](AskPromptNavigator& n) { n.backspace_custom_text(); }));
    keys.add(term::Key::Enter, [&navigator, &result, has_questions](term::KeyEvent& event) {
        if (!has_questions()) {
            result = Json::object();
            event.app.exit();
            return;
        }
        if (auto answers = navigator.accept_current()) {
            result = std::move(answers);
            event.app.exit();
            return;
        }
        event.app.invalidate();
    });
    keys.add(term::Key::ControlC, [&result](term::KeyEvent& event) {
        result.reset();
        event.app.exit();
    });
    keys.add_any([&navigator, has_questions](term::KeyEvent& event) {
        // Typing builds the custom answer only once custom mode is on; it
        // never switches it on by itself.
        if (!has_questions() || !navigator.custom_mode()) return;
        const std::string& text = event.data();
        if (text == "\r" || text == "\n" || text == "\t" || !term::is_printable(text)) return;
        navigator.append_custom_text(text);
        event.app.invalidate();
    });
    return app;
}

}  // namespace

std::optional<FormComponents> _load_form_components() {
    _configure_terminal_toolkit();
    // The terminal layer is built in; what can be missing is a terminal that
    // can show it.
    if (!term::terminal_can_serve()) return std::nullopt;
    return FormComponents{_build_form_style()};
}

bool _should_use_form_ask_ui(const term::Console& console, bool non_interactive, bool suppress_output) {
    if (non_interactive || suppress_output) return false;
    if (!_stdin_is_interactive()) return false;
    if (!_stdout_supports_ansi()) return false;
    if (!_stdout_supports_unicode()) return false;
    if (console.no_color()) return false;
    return _load_form_components().has_value();
}

boost::asio::awaitable<std::optional<Json>> _prompt_and_answer_with_form(const renderer::AskPromptRequest& ask_request,
                                                                         std::string default_freeform_answer) {
    auto components = _load_form_components();
    if (!components) co_return std::nullopt;
    AskPromptNavigator navigator(ask_request, std::move(default_freeform_answer));
    std::optional<Json> result;
    auto app = build_form(navigator, result, std::move(components->style));
    co_await app->run();
    co_return result;
}

Json _prompt_and_answer_with_basic_input(const term::Console& console, const renderer::AskPromptRequest& ask_request,
                                         const PromptAnswerOptions& options) {
    // Question texts, labels and the message id come from the service: shown
    // as text, never as markup or terminal control.
    const auto safe = [](std::string_view text) { return util::safe_text(text); };
    // The reply is read on a console of the terminal's own, not the run's,
    // with the terminal's echo back on during a turn.
    const auto prompt_console = _build_console(false);
    const term::TypeAheadPause echo;

    if (!options.suppress_output)
        console.print("[bold cyan]Agent asked for input[/bold cyan] id=" + safe(ask_request.message_id));
    Json answers = Json::object();
    if (!ask_request.questions.is_array()) return answers;
    for (const auto& item : ask_request.questions) {
        const AskPromptQuestionState question = _read_question(item);
        const std::string& text = question.question_text;
        const std::vector<std::string>& labels = question.labels;
        std::string answer;
        if (!labels.empty() && options.non_interactive) {
            answer = labels.front();
            if (!options.suppress_output)
                console.print("[dim]auto-selected[/dim] " + safe(text) + ": " + safe(answer));
        } else if (!labels.empty()) {
            console.print("\n[bold]" + safe(text) + "[/bold]");
            for (std::size_t i = 0; i < labels.size(); ++i)
                console.print("  " + std::to_string(i + 1) + ". " + safe(labels[i]));
            answer = chosen_answer(labels, ask_choice(*prompt_console));
        } else if (options.non_interactive) {
            answer = options.default_freeform_answer;
            if (!options.suppress_output)
                console.print("[dim]auto-filled[/dim] " + safe(text) + ": " + safe(answer));
        } else {
            try {
                answer = prompt_console->ask(safe(text));
            } catch (const util::EndOfInput&) {
                answer = options.default_freeform_answer;
            }
        }
        answers[text] = answer;
    }
    return answers;
}

boost::asio::awaitable<void> prompt_and_answer(const term::Console& console,
                                               const renderer::AskPromptRequest& ask_request,
                                               SessionConnection& connection, PromptAnswerOptions options) {
    std::optional<Json> answers;
    if (_should_use_form_ask_ui(console, options.non_interactive, options.suppress_output))
        answers = co_await _prompt_and_answer_with_form(ask_request, options.default_freeform_answer);
    // Not allowed, not available or cancelled: the same questions on the console.
    if (!answers) answers = _prompt_and_answer_with_basic_input(console, ask_request, options);
    std::string message_id = ask_request.message_id;
    co_await connection.send_answer(std::move(message_id), std::move(*answers));
}

}  // namespace mirvel::corvane
