/*
 * Builds the single style sheet the inline forms share, mapping each form class name to its text
 * attributes.
 */
#include "corvane/shell/form_style.hpp"

namespace mirvel::corvane {

term::StyleSheet _build_form_style() {
    // An empty style string gives that class no attributes of its own.
    return term::StyleSheet({
        {"ask-title", "bold ansibrightcyan"},
        {"ask-hint", "ansibrightblack"},
        {"ask-question", "bold"},
        {"ask-tab", "ansibrightblack"},
        {"ask-tab-current", "bold ansibrightcyan"},
        {"ask-option", ""},
        {"ask-option-selected", "bold ansibrightgreen"},
        {"ask-custom-label", "bold ansibrightmagenta"},
        {"ask-custom-text", ""},
        {"ask-custom-cursor", "bold ansibrightcyan"},
    });
}

}  // namespace mirvel::corvane
