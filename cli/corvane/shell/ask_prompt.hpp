#pragma once
// Answering the agent's questions: the inline question form where the terminal
// can show it, line prompts on the console otherwise (or when the form is
// cancelled), answers chosen automatically in a non-interactive run. All
// answers of one request go back in one answer message.

#include "term/style.hpp"
#include "term/console.hpp"
#include "util/json_text.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

namespace mirvel::renderer {
struct AskPromptRequest;
}
namespace mirvel::corvane {
class SessionConnection;
}

namespace mirvel::corvane {

struct PromptAnswerOptions {
    bool non_interactive = false;
    std::string default_freeform_answer = "稍后提供";
    // Print nothing of the automatic answering (plain, non-interactive runs).
    bool suppress_output = false;
};

// What the inline forms (the question form, the saved-session picker) need
// beyond the terminal layer itself: their shared style sheet, with the classes
// "ask-title", "ask-hint", "ask-question", "ask-tab", "ask-tab-current",
// "ask-option", "ask-option-selected", "ask-custom-label", "ask-custom-text"
// and "ask-custom-cursor".
struct FormComponents {
    term::StyleSheet style;
};

// No value when the terminal layer cannot show an inline form here (standard
// input or output not a terminal, TERM unset or "dumb"); the caller then falls
// back to line prompts without a message.
std::optional<FormComponents> _load_form_components();

// Collects one answer per question and sends them with the request's message
// id. Catches nothing: a failed prompt, form or send reaches the caller.
boost::asio::awaitable<void> prompt_and_answer(const term::Console& console,
                                               const renderer::AskPromptRequest& ask_request,
                                               SessionConnection& connection, PromptAnswerOptions options);

// Whether this request may be answered with the form.
bool _should_use_form_ask_ui(const term::Console& console, bool non_interactive, bool suppress_output);

// The form, run on the event loop (other tasks go on meanwhile). No value when
// the form cannot be shown or the user left it with Ctrl+C.
boost::asio::awaitable<std::optional<util::Json>> _prompt_and_answer_with_form(
    const renderer::AskPromptRequest& ask_request, std::string default_freeform_answer);

// The line prompts (or automatic answers): a mapping from question text to
// answer. Reads standard input synchronously: nothing else on the event loop
// runs until each answer is typed.
util::Json _prompt_and_answer_with_basic_input(const term::Console& console,
                                               const renderer::AskPromptRequest& ask_request,
                                               const PromptAnswerOptions& options);

}  // namespace mirvel::corvane
