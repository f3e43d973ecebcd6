#pragma once
// Styled text laid out in terminal columns: lines of fragments whose styles
// are console style words ("bold cyan"), word wrapping with line prefixes,
// truncation, and conversion to console markup. Fragment texts are plain
// (already free of control characters); markup is escaped only when a line is
// turned into markup.

#include "term/fragments.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace mirvel::renderer {

// One line on the terminal.
using Line = term::Fragments;

// Console markup for a line: every fragment's text escaped, styles as tags.
std::string to_markup(const Line& line);
std::string to_markup(std::string_view style, std::string_view text);

int line_width(const Line& line);

// Combines two style texts ("bold" + "cyan" -> "bold cyan").
std::string join_styles(std::string_view outer, std::string_view inner);

// Breaks styled text into lines of at most `width` columns (no limit when
// `width` <= 0). Lines break at blanks (a run of blanks becomes one, and none
// starts or ends a line) and next to ideographs, wherever the styles change.
// Words move to the next line whole; a word longer than a line is cut
// between characters, except an address ("https://…", "www.…"), which stays
// one run however long (the terminal wraps it). "\n" in a fragment is a hard line
// break. The first line starts with `first_prefix`, the others with
// `rest_prefix`. The cost is linear in the text.
std::vector<Line> wrap(const Line& content, int width, const Line& first_prefix, const Line& rest_prefix);

// Breaks text as it is (blanks kept, code for example) between characters
// into lines of at most `width` columns; "\n" starts a new line.
std::vector<Line> wrap_verbatim(const Line& content, int width, const Line& first_prefix, const Line& rest_prefix);

// Columns of the widest piece that wrap() never breaks inside.
int widest_word(const Line& content);

// Cuts a line to at most `width` columns, ending it with "…" when cut.
Line truncate(const Line& line, int width);
std::string truncate_text(std::string_view text, int width);

// Columns a text takes (ASCII text is counted without a table look-up).
int columns(std::string_view text);

// True when the text holds nothing but ASCII white space.
bool is_blank(std::string_view text);

// The text without ASCII white space at either end.
std::string_view trim_blanks(std::string_view text);

// The first non-blank line of a text, trimmed.
std::string first_line(std::string_view text);

}  // namespace mirvel::renderer
