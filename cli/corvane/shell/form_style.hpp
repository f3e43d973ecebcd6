#pragma once
// The style sheet of the shell's inline forms (the question form and the
// session picker): the classes their models' fragments name.

#include "term/style.hpp"

namespace mirvel::corvane {

// Classes "ask-title", "ask-hint", "ask-question", "ask-tab", "ask-tab-current",
// "ask-option", "ask-option-selected", "ask-custom-label", "ask-custom-text",
// "ask-custom-cursor".
term::StyleSheet _build_form_style();

}  // namespace mirvel::corvane
