#pragma once
// The inline forms (the question form, the session picker) on a screen too
// small for them: which of their rows are shown. A form is parts of whole
// lines around one list of options. When it does not fit, its blank lines go,
// the highlighted option stays in view with lines that count the options
// hidden above and below it, and the other parts keep their rows in the order
// of their rank. Plain functions: no input or output.

#include "term/style.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace mirvel::corvane {

// The options of a list that are shown.
struct ListWindow {
    std::size_t first = 0;     // the first option shown
    std::size_t last = 0;      // one past the last option shown
    bool count_above = false;  // a line counts the `first` options hidden above
    bool count_below = false;  // a line counts the options from `last` on, hidden below
};

// Options that take `option_rows` rows each, in `rows` rows with `selected`
// in view. All of them when they fit. Otherwise the window keeps the options
// from the top down to the selected one, as many as fit above it with the
// count lines, and fills any room left below it. With room for the selected
// option alone, or less, that option alone (the count lines as far as rows are
// left: below first); with no rows, nothing.
ListWindow list_window(const std::vector<int>& option_rows, std::size_t selected, int rows);

// Whole lines of a form. When the form does not fit, the parts keep their
// rows by rank (0 first), each taking what those before it left; a part cut
// short shows its first rows, or its last with `keep_end`.
struct FormPart {
    term::Fragments text;  // ends with a line feed
    int rank = 0;
    bool keep_end = false;  // where typing goes: its end stays in view
};

struct FormList {
    std::vector<term::Fragments> options;  // one per option, each ending with a line feed
    std::size_t selected = 0;
    // The selected option keeps its rows at this rank; the other options and
    // the count lines share the rows left once every part has its own.
    int selected_rank = 0;
    // Before the arrow of a count line, to put it under the options' marks.
    std::string count_indent;
};

struct Form {
    std::vector<FormPart> above;  // parts above the list, top down
    FormList list;
    std::vector<FormPart> below;  // parts below the list, top down
};

// The whole form, top to bottom.
term::Fragments whole_form(const Form& form);

// The form as shown in `width` columns and `height` rows: the whole form when
// it fits, otherwise its rows chosen as above, laid out to the width.
term::Fragments fit_form(const Form& form, int width, int height);

}  // namespace mirvel::corvane
