#pragma once
// An asynchronous one-line prompt drawn inline: prompt text, a greyed
// placeholder while the line is empty, a completion menu that opens while the
// user types, and a bottom toolbar. Other output goes above it while it is
// open. One session serves every line of a run and remembers the lines
// entered (Up and Down recall them).
//
// Keys: text and pastes are inserted (a pasted line end does not submit);
// Left/Right, Home/End (Ctrl+A/E), Backspace, Delete, Ctrl+K/U/W edit; Tab and
// Down highlight the next completion, Shift+Tab and Up the previous one (Up
// and Down recall history while the menu is closed); Escape closes the menu;
// Enter submits the line as shown; Ctrl+D deletes the character under the
// cursor, or ends input on an empty line; Ctrl+C interrupts.

#include "term/line_editor.hpp"
#include "term/style.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

namespace mirvel::term {

struct PromptOptions {
    Fragments message;         // the prompt text before the line
    Fragments placeholder;     // shown while the line is empty
    Fragments bottom_toolbar;  // one row at the bottom of the drawing (none when empty)
    Completer completer;       // consulted after every change of the line (none: no menu)
    StyleSheet style;
    int reserve_space_for_menu = 8;  // rows kept free below the line for the menu
};

// Style classes of the prompt's own parts; the caller's sheet may set them.
inline constexpr const char* MENU_STYLE = "class:completion-menu";
inline constexpr const char* MENU_CURRENT_STYLE = "class:completion-menu.current";
inline constexpr const char* MENU_META_STYLE = "class:completion-menu.meta";

class PromptSession {
public:
    // Reads one line and returns it as typed. Throws util::KeyboardInterrupt
    // for Ctrl+C and util::EndOfInput for Ctrl+D on an empty line or the end
    // of standard input. The final image, the prompt and the line, stays.
    boost::asio::awaitable<std::string> prompt(PromptOptions options);

private:
    std::vector<std::string> history_;
};

}  // namespace mirvel::term
