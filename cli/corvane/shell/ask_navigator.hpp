#pragma once
// The question form's model: the agent's questions, which one is current,
// which option is highlighted and the custom answers typed so far. It applies
// the effect of each key, turns its state into the answers and renders the
// form as (style, text) fragments. No input or output of its own.

#include "corvane/shell/form_window.hpp"
#include "term/style.hpp"
#include "util/json_text.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace mirvel::renderer {
struct AskPromptRequest;
}

namespace mirvel::corvane {

struct AskPromptQuestionState {
    std::string question_text;        // as the request gave it; "" when it gave none
    std::vector<std::string> labels;  // none: a free-form question
    std::size_t selected_index = 0;   // the highlighted label
    std::string custom_text;          // exactly as typed
    bool use_custom_text = false;     // the answer is the custom text, not the highlighted label
    bool answered = false;            // accepted at least once
};

// One question of a request: its text (missing or empty: "") and its option
// labels (options with a missing or empty label left out), unchanged.
AskPromptQuestionState _read_question(const util::Json& question);

class AskPromptNavigator {
public:
    // Reads the request's message id and questions; keeps nothing else of it.
    AskPromptNavigator(const renderer::AskPromptRequest& ask_request, std::string default_freeform_answer);

    const std::string& message_id() const { return message_id_; }
    const std::string& default_freeform_answer() const { return default_freeform_answer_; }
    const std::vector<AskPromptQuestionState>& questions() const { return questions_; }
    std::size_t current_index() const { return current_index_; }
    bool custom_mode() const { return custom_mode_; }

    // The current question; throws std::out_of_range when there are no questions.
    const AskPromptQuestionState& current() const;

    // Steps wrap around in both directions.
    void move_question(long long delta);
    void move_option(long long delta);
    void toggle_custom_mode();
    void append_custom_text(const std::string& value);
    void backspace_custom_text();
    void cancel_custom_mode();

    // Marks the current question answered and moves to the next unanswered
    // one; once none is left, returns the answers.
    std::optional<util::Json> accept_current();
    // Question text -> answer, in question order; questions without text are
    // left out, and a repeated text keeps the later answer.
    util::Json answers() const;

    // The whole form, top to bottom.
    term::Fragments render_fragments() const;
    // The form in `width` columns and `height` rows: the whole form when it
    // fits, else the rows that fit_form keeps, the highlighted option in view.
    term::Fragments render_fragments(int width, int height) const;

    std::string _resolved_answer(const AskPromptQuestionState& question) const;
    std::optional<std::size_t> _next_unanswered_index(std::size_t start) const;

private:
    AskPromptQuestionState& current_mut();
    Form form() const;
    void rederive_custom_mode();

    std::string message_id_;
    std::string default_freeform_answer_;
    std::vector<AskPromptQuestionState> questions_;
    std::size_t current_index_ = 0;
    bool custom_mode_ = false;
};

}  // namespace mirvel::corvane
