/*
 * Turns an ask request's questions into one JSON object that maps each question's text to an
 * answer, then sends that object back through the client as a single "ask_message" answer under
 * the request's message id. The question's "options" labels pick the mode. A non-interactive run
 * takes the first label, or the default freeform answer when there are no labels. An interactive
 * run lists the labels as numbered choices and reads a choice, or reads free text when there are
 * none. Running out of input falls back to choice "1" or to the default freeform answer.
 */
#include "corvane/ask_prompt.hpp"

#include "pellow/client.hpp"
#include "renderer/stream_renderer.hpp"
#include "util/errors.hpp"
#include "util/text.hpp"

#include <vector>

namespace mirvel::corvane {
namespace {

using util::Json;

// A missing or falsy "question" gives empty text, which still becomes a key in the answers.
std::string question_text(const Json& question) {
    const Json* q = util::member(question, "question");
    if (!q || !util::is_truthy(*q)) return "";
    return util::text_form(*q);
}

std::vector<std::string> option_labels(const Json& question) {
    std::vector<std::string> labels;
    const Json* options = util::member(question, "options");
    if (!options || !options->is_array()) return labels;
    for (const auto& option : *options) {
        const Json* label = util::member(option, "label");
        // Missing or falsy labels are skipped, so the shown numbers count only the kept labels.
        if (label && util::is_truthy(*label)) labels.push_back(util::text_form(*label));
    }
    return labels;
}

bool all_ascii_digits(const std::string& text) {
    // Empty text is not a number, so choose sends it as typed.
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// The answer for a typed choice: a number in range picks its label; anything
// else is sent as typed.
std::string choose(const std::vector<std::string>& labels, const std::string& typed) {
    // Nine digits at most keeps stoul within range (999999999 fits an unsigned long). With three
    // labels, "2" returns the second label, while "0" or "7" is sent as the text typed.
    if (all_ascii_digits(typed) && typed.size() <= 9) {
        const std::size_t n = std::stoul(typed);
        if (n >= 1 && n <= labels.size()) return labels[n - 1];
    }
    return typed;
}

}  // namespace

Json _prompt_and_answer_with_basic_input(const util::Console& console, const renderer::AskPromptRequest& ask_request,
                                         const PromptAnswerOptions& options) {
    // Question texts and labels come from the service: shown as text, never as markup.
    if (!options.suppress_output)
        console.print("[bold cyan]Agent asked for input[/bold cyan] id=" + util::safe_text(ask_request.message_id));
    Json answers = Json::object();
    // A request whose questions are not an array gets an empty answer object.
    if (!ask_request.questions.is_array()) return answers;
    for (const auto& question : ask_request.questions) {
        const std::string text = question_text(question);
        const std::vector<std::string> labels = option_labels(question);
        std::string answer;
        if (!labels.empty() && options.non_interactive) {
            answer = labels.front();
            if (!options.suppress_output)
                console.print("[dim]auto-selected[/dim] " + util::safe_text(text) + ": " + util::safe_text(answer));
        } else if (!labels.empty()) {
            console.print("\n[bold]" + util::safe_text(text) + "[/bold]");
            for (std::size_t i = 0; i < labels.size(); ++i)
                console.print("  " + std::to_string(i + 1) + ". " + util::safe_text(labels[i]));
            std::string typed;
            try {
                // The shown default is "1", and a blank or whitespace-only reply also becomes "1",
                // so it picks the first label.
                typed = util::trim(console.ask("Your answer", std::string("1")));
            } catch (const util::EndOfInput&) {
                typed = "1";
            }
            if (typed.empty()) typed = "1";
            answer = choose(labels, typed);
        } else if (options.non_interactive) {
            answer = options.default_freeform_answer;
            if (!options.suppress_output)
                console.print("[dim]auto-filled[/dim] " + util::safe_text(text) + ": " + util::safe_text(answer));
        } else {
            try {
                answer = console.ask(util::safe_text(text));
            } catch (const util::EndOfInput&) {
                answer = options.default_freeform_answer;
            }
        }
        // The answers are keyed by question text, so two questions with the same text (or both
        // with none) keep only the later answer.
        answers[text] = answer;
    }
    return answers;
}

boost::asio::awaitable<void> prompt_and_answer(const util::Console& console,
                                               const renderer::AskPromptRequest& ask_request,
                                               pellow::AgentWsV3Client& client, PromptAnswerOptions options) {
    Json answers = _prompt_and_answer_with_basic_input(console, ask_request, options);
    std::string message_id = ask_request.message_id;
    std::string as_type = "ask_message";
    co_await client.send_answer(std::move(message_id), std::move(answers), std::move(as_type));
}

}  // namespace mirvel::corvane
