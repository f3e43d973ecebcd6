#pragma once
// Turns laid-out images into the escape sequences that draw them inline,
// below the output already on the terminal, and keeps track of where the
// image is so that it can be redrawn, erased, or have text printed above it.
// Pure: returns the text to write; never writes itself.

#include "term/layout.hpp"
#include "term/style.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace mirvel::term {

class InlinePainter {
public:
    // Replaces the image drawn before (if any) with `screen`, cut to at most
    // `max_rows` rows (keeping the cursor's row), on a terminal `columns` wide.
    std::string draw(const Screen& screen, const StyleSheet& style, int columns, int max_rows);

    // Prints `text` above the image: the image is cleared, the text written
    // where the output left off (an unfinished line is continued), and the
    // image must then be drawn again.
    std::string print_above(std::string_view text, int columns);

    // Ends drawing: the image stays and the cursor goes to the line below it.
    std::string finish();
    // Ends drawing: the image is cleared and the cursor goes back to where
    // the output left off.
    std::string erase(int columns);

    bool drawn() const { return drawn_; }

private:
    std::string move_to_top(int columns) const;
    std::string resume_output_line(int columns) const;

    bool drawn_ = false;
    int rows_ = 0;        // rows of the image on the terminal
    int cursor_row_ = 0;  // row of the image the cursor stands on
    int cursor_column_ = 0;
    // Columns of each row drawn and of the terminal then: a terminal made
    // narrower since re-wraps the rows, and the image takes more of them.
    std::vector<int> row_widths_;
    int drawn_columns_ = 0;
    // Columns of the unfinished last line of the output printed above the
    // image (0: the output ended with a line end).
    int open_columns_ = 0;
};

// Rows that a line `width` columns wide takes on a terminal `columns` wide
// that re-wraps long lines (at least one).
int rows_taken(int width, int columns);

// Where an inline drawing starts, after a resize: rows from the cursor up to
// the drawing's first row, for rows that were `row_widths` columns wide when
// drawn, the cursor standing in row `cursor_row` at `cursor_column`, on a
// terminal now `columns` wide that has re-wrapped them.
int rows_above_cursor(const std::vector<int>& row_widths, int cursor_row, int cursor_column, int columns);

// Erases such a drawing: the cursor goes to the start of its first row and
// everything from there down is cleared, so that one copy is drawn anew.
std::string erase_drawing(const std::vector<int>& row_widths, int cursor_row, int cursor_column, int columns);

// Columns that terminal output takes, skipping escape sequences and control
// characters (used to follow an unfinished line of output).
int visible_width(std::string_view output);

}  // namespace mirvel::term
