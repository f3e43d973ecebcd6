/*
 * Keeps the state of a multi-question ask form. It reads each question's text and option labels
 * from the request JSON, then tracks the current question, each question's highlighted option,
 * typed custom text and answered mark, plus a custom-mode flag for the current question. Key
 * handlers move between questions and options with wrap-around, switch custom typing on and off,
 * and accept answers. accept_current marks the current question and jumps to the next unanswered
 * one, returning the answers object once none remain. form builds ranked parts from this state,
 * which render_fragments lays out whole or fitted to a size.
 */
#include "corvane/shell/ask_navigator.hpp"

#include "renderer/stream_renderer.hpp"
#include "util/text.hpp"

#include <stdexcept>

namespace mirvel::corvane {
namespace {

using util::Json;

constexpr std::string_view TITLE_PREFIX = "Need input \u00b7 ";
constexpr std::string_view KEY_HINT =
    "Use \u2191\u2193 to choose \u2022 \u2190\u2192 to switch \u2022 Enter to confirm \u2022 Tab custom answer\n\n";
constexpr std::string_view NO_QUESTIONS = "No questions.";
constexpr std::string_view FREE_FORM_HINT = " Free-form answer required\n";
constexpr std::string_view CUSTOM_HINT = "Tab to type a custom answer for this question\n";
constexpr std::string_view CUSTOM_LABEL = "Custom answer: ";
constexpr std::string_view CUSTOM_CURSOR = "\u258c";
constexpr std::string_view MARK_ANSWERED = "\u2713";
constexpr std::string_view MARK_CURRENT = "\u25cf";
constexpr std::string_view MARK_OTHER = "\u25cb";
constexpr std::string_view SELECTED_PREFIX = " \u276f \u25c9 ";
constexpr std::string_view OPTION_PREFIX = "   \u25cb ";
// The count lines' arrows under the options' marks.
constexpr std::string_view OPTION_COUNT_INDENT = "   ";

// (index + delta) modulo count, always in [0, count): a negative step from the
// first entry lands on the last.
std::size_t wrapped(std::size_t index, long long delta, std::size_t count) {
    // Taking delta modulo n first keeps the sum small. For example, index 0, delta -1 and count 3
    // gives (0 + -1) % 3 = -1, then +3 = 2, the last entry. Both callers return early on an empty
    // list, so count is above zero.
    const auto n = static_cast<long long>(count);
    long long result = (static_cast<long long>(index) + delta % n) % n;
    if (result < 0) result += n;
    return static_cast<std::size_t>(result);
}

std::string text_of(const Json* value) {
    // A missing or falsy value, as judged by util::is_truthy, reads as empty text.
    if (value == nullptr || !util::is_truthy(*value)) return "";
    return util::text_form(*value);
}

}  // namespace

// Options without a truthy label are dropped, so there may be fewer labels than options. A
// question with no usable labels is answered free-form.
AskPromptQuestionState _read_question(const Json& question) {
    AskPromptQuestionState state;
    state.question_text = text_of(util::member(question, "question"));
    const Json* options = util::member(question, "options");
    if (options != nullptr && options->is_array()) {
        for (const auto& option : *options) {
            const Json* label = util::member(option, "label");
            if (label != nullptr && util::is_truthy(*label)) state.labels.push_back(util::text_form(*label));
        }
    }
    return state;
}

namespace {

// Text from the service, shown in the form: no control sequences reach the terminal.
std::string shown(std::string_view text) { return util::strip_controls(text); }

}  // namespace

AskPromptNavigator::AskPromptNavigator(const renderer::AskPromptRequest& ask_request,
                                       std::string default_freeform_answer)
    : message_id_(ask_request.message_id), default_freeform_answer_(std::move(default_freeform_answer)) {
    // A non-array questions field gives no questions, and rendering then shows the NO_QUESTIONS
    // text.
    if (ask_request.questions.is_array())
        for (const auto& question : ask_request.questions) questions_.push_back(_read_question(question));
    // The form starts in custom mode only when the first question has no options to pick.
    custom_mode_ = !questions_.empty() && questions_.front().labels.empty();
}

const AskPromptQuestionState& AskPromptNavigator::current() const {
    // at() throws on an empty form; every caller that reaches this without a check relies on there
    // being questions.
    return questions_.at(current_index_);
}

AskPromptQuestionState& AskPromptNavigator::current_mut() { return questions_.at(current_index_); }

void AskPromptNavigator::rederive_custom_mode() {
    const auto& question = current();
    // On each change of question, custom mode comes back if that question was answered with custom
    // text or has no options.
    custom_mode_ = question.use_custom_text || question.labels.empty();
}

void AskPromptNavigator::move_question(long long delta) {
    if (questions_.empty()) return;
    current_index_ = wrapped(current_index_, delta, questions_.size());
    rederive_custom_mode();
}

void AskPromptNavigator::move_option(long long delta) {
    // Arrow keys leave the highlight alone while custom text is being typed.
    if (custom_mode_) return;
    auto& question = current_mut();
    if (question.labels.empty()) return;
    question.selected_index = wrapped(question.selected_index, delta, question.labels.size());
}

void AskPromptNavigator::toggle_custom_mode() {
    auto& question = current_mut();
    // A question without options cannot leave custom mode.
    if (question.labels.empty()) {
        custom_mode_ = true;
        return;
    }
    custom_mode_ = !custom_mode_;
    // Leaving custom mode gives the question back to its highlighted option;
    // the typed text stays for a later Tab.
    if (!custom_mode_) question.use_custom_text = false;
}

void AskPromptNavigator::append_custom_text(const std::string& value) {
    // Typing switches to custom mode even while an option is highlighted.
    custom_mode_ = true;
    current_mut().custom_text += value;
}

void AskPromptNavigator::backspace_custom_text() {
    if (!custom_mode_) return;
    std::string& text = current_mut().custom_text;
    // One code point: its continuation bytes, then its lead byte.
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
    if (!text.empty()) text.pop_back();
}

void AskPromptNavigator::cancel_custom_mode() {
    // Escape leaves custom mode only where there are options to fall back on; the typed text is
    // kept.
    if (!current().labels.empty()) custom_mode_ = false;
}

std::string AskPromptNavigator::_resolved_answer(const AskPromptQuestionState& question) const {
    // Custom text is trimmed, and if nothing is left the default free-form answer is used instead.
    // For example, "  " resolves to the default.
    if (question.use_custom_text || question.labels.empty()) {
        std::string text = util::trim(question.custom_text);
        return text.empty() ? default_freeform_answer_ : text;
    }
    return question.labels.at(question.selected_index);
}

std::optional<util::Json> AskPromptNavigator::accept_current() {
    auto& question = current_mut();
    // In custom mode the typed text becomes the answer; otherwise a question with options goes
    // back to its highlighted label.
    if (custom_mode_)
        question.use_custom_text = true;
    else if (!question.labels.empty())
        question.use_custom_text = false;
    question.answered = true;
    // The search starts after the current question and wraps around. With three questions where
    // only Q1 is unanswered, accepting Q3 looks at index 3 % 3 = 0 and lands on Q1.
    const auto next = _next_unanswered_index(current_index_ + 1);
    if (!next) return answers();
    current_index_ = *next;
    rederive_custom_mode();
    return std::nullopt;
}

util::Json AskPromptNavigator::answers() const {
    Json result = Json::object();
    for (const auto& question : questions_) {
        // Questions with empty text have no key and are left out. The answer of every other
        // question is resolved, whether it was marked answered or not.
        if (question.question_text.empty()) continue;
        // Assigning keeps the place of the first question with this text.
        result[question.question_text] = _resolved_answer(question);
    }
    return result;
}

std::optional<std::size_t> AskPromptNavigator::_next_unanswered_index(std::size_t start) const {
    const std::size_t count = questions_.size();
    if (count == 0) return std::nullopt;
    for (std::size_t offset = 0; offset < count; ++offset) {
        // Taking start modulo count lets a start one past the last question wrap to the first.
        const std::size_t index = (start % count + offset) % count;
        if (!questions_[index].answered) return index;
    }
    return std::nullopt;
}

Form AskPromptNavigator::form() const {
    // Ranks: what Enter takes (the highlighted option, or the custom answer
    // being typed) stays longest, then the question, the custom-answer line,
    // the key hints, the tabs and the title.
    enum Rank { CURRENT, QUESTION, CUSTOM, KEYS, TABS, TITLE, LATER };
    Form form;
    form.above.push_back({{{"class:ask-title", std::string(TITLE_PREFIX) + shown(message_id_) + "\n"}}, TITLE});
    form.above.push_back({{{"class:ask-hint", std::string(KEY_HINT)}}, KEYS});
    FormPart tabs{{}, TABS};
    for (std::size_t i = 0; i < questions_.size(); ++i) {
        const bool is_current = i == current_index_;
        // The answered mark wins over the current-question mark in the tabs.
        const std::string_view mark =
            questions_[i].answered ? MARK_ANSWERED : (is_current ? MARK_CURRENT : MARK_OTHER);
        tabs.text.push_back({is_current ? "class:ask-tab-current" : "class:ask-tab",
                             std::string(" ").append(mark) + " Q" + std::to_string(i + 1) + " "});
    }
    tabs.text.push_back({"", "\n\n"});
    form.above.push_back(std::move(tabs));

    const auto& question = current();
    form.above.push_back({{{"class:ask-question", shown(question.question_text) + "\n"}}, QUESTION});
    if (!question.labels.empty()) {
        for (std::size_t i = 0; i < question.labels.size(); ++i) {
            // The highlight is hidden while typing, but the selected index is kept and comes back
            // when custom mode ends.
            const bool selected = i == question.selected_index && !custom_mode_;
            if (selected)
                form.list.options.push_back(
                    {{"class:ask-option-selected", std::string(SELECTED_PREFIX) + shown(question.labels[i]) + "\n"}});
            else
                form.list.options.push_back(
                    {{"class:ask-option", std::string(OPTION_PREFIX) + shown(question.labels[i]) + "\n"}});
        }
        form.list.selected = question.selected_index;
        // While typing, the option list is dropped first when space runs short, since Enter would
        // take the custom text.
        form.list.selected_rank = custom_mode_ ? LATER : CURRENT;
        form.list.count_indent = OPTION_COUNT_INDENT;
    } else {
        // A question without options shows the free-form hint above, at the rank of the
        // custom-answer line.
        form.above.push_back({{{"class:ask-hint", std::string(FREE_FORM_HINT)}}, CUSTOM});
    }

    if (custom_mode_) {
        form.below.push_back({{{"", "\n"},
                               {"class:ask-custom-label", std::string(CUSTOM_LABEL)},
                               {"class:ask-custom-text", question.custom_text},
                               {"class:ask-custom-cursor", std::string(CUSTOM_CURSOR)},
                               {"", "\n"}},
                              CURRENT,
                              true});
    } else if (!question.labels.empty()) {
        // The Tab hint appears only when options are showing; in custom mode the answer line takes
        // its place.
        form.below.push_back({{{"", "\n"}, {"class:ask-hint", std::string(CUSTOM_HINT)}}, CUSTOM});
    }
    return form;
}

term::Fragments AskPromptNavigator::render_fragments() const {
    // With no questions, a fixed message is shown instead of an empty form.
    if (questions_.empty()) return {{"", std::string(NO_QUESTIONS)}};
    return whole_form(form());
}

term::Fragments AskPromptNavigator::render_fragments(int width, int height) const {
    if (questions_.empty()) return {{"", std::string(NO_QUESTIONS)}};
    return fit_form(form(), width, height);
}

}  // namespace mirvel::corvane
