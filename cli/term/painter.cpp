/*
 * Produces the escape sequences for an inline image drawn below the terminal's output and
 * remembers its geometry between calls. draw returns the cursor from where the last image left it
 * to that image's top, clears everything below and writes the new rows. print_above, finish and
 * erase all end with no image recorded, so the next draw starts anew. open_columns_ follows the
 * width of the unfinished output line so that the image starts on the row below it and erasing can
 * return to its end. The free functions work out how many rows the image takes after the terminal
 * re-wraps it at a new width.
 */
#include "term/painter.hpp"

#include "util/text.hpp"

#include <algorithm>

namespace mirvel::term {
namespace {

constexpr std::string_view HIDE_CURSOR = "\x1b[?25l";
constexpr std::string_view SHOW_CURSOR = "\x1b[?25h";
constexpr std::string_view CLEAR_BELOW = "\x1b[J";
constexpr std::string_view RESET_STYLE = "\x1b[0m";

std::string move(int count, char direction) {
    // Terminals read a count of 0 in these sequences as 1, so a count of 0 or less produces no
    // sequence at all.
    if (count <= 0) return {};
    return "\x1b[" + std::to_string(count) + direction;
}

}  // namespace

std::string InlinePainter::move_to_top(int columns) const {
    // At an unchanged width the rows have not re-wrapped, so the cursor's row index is exactly the
    // distance to the top.
    if (columns == drawn_columns_ || row_widths_.empty()) return move(cursor_row_, 'A') + "\r";
    return move(rows_above_cursor(row_widths_, cursor_row_, cursor_column_, columns), 'A') + "\r";
}

int rows_taken(int width, int columns) {
    if (columns <= 0 || width <= columns) return 1;
    // Rounds up. A 100-column row on a 40-column terminal takes 3 rows, and an empty row still
    // takes 1.
    return (width + columns - 1) / columns;
}

int rows_above_cursor(const std::vector<int>& row_widths, int cursor_row, int cursor_column, int columns) {
    int rows = 0;
    for (int i = 0; i < cursor_row && i < static_cast<int>(row_widths.size()); ++i)
        rows += rows_taken(row_widths[static_cast<std::size_t>(i)], columns);
    // The cursor's own row may also have wrapped. With row widths {100, 10}, the cursor at row 1,
    // column 45, on 40 columns, this gives 3 + 1 = 4 rows.
    if (columns > 0) rows += std::max(cursor_column, 0) / columns;
    return rows;
}

std::string erase_drawing(const std::vector<int>& row_widths, int cursor_row, int cursor_column, int columns) {
    return move(rows_above_cursor(row_widths, cursor_row, cursor_column, columns), 'A') + "\r" +
           std::string(CLEAR_BELOW);
}

// Puts the cursor back at the end of the unfinished output line, which lies
// just above the image's first row.
std::string InlinePainter::resume_output_line(int columns) const {
    if (open_columns_ <= 0) return {};
    // For an open line of 50 columns on a 40-column terminal, the end is at column 10 of the
    // line's second row, which is the row above the image.
    const int column = open_columns_ % std::max(columns, 1);
    // A line that filled its last row exactly would go on in the next row,
    // the one the image started in.
    if (column == 0) return {};
    return move(1, 'A') + "\r" + move(column, 'C');
}

std::string InlinePainter::draw(const Screen& screen, const StyleSheet& style, int columns, int max_rows) {
    std::string out(HIDE_CURSOR);
    // A redraw goes up to the old image's top. A first draw after an unfinished line starts on the
    // next row; otherwise it starts at column 0 of the current row.
    if (drawn_)
        out += move_to_top(columns);
    else if (open_columns_ > 0)
        out += "\r\n";  // start below the unfinished output line
    else
        out += "\r";
    out += CLEAR_BELOW;

    const int total = static_cast<int>(screen.rows.size());
    max_rows = std::max(max_rows, 1);
    int first = 0;
    // Shows the bottom of the screen only as far as needed to keep the cursor's row. With 30 rows,
    // max_rows 10 and the cursor at row 25, rows 16 to 25 are drawn.
    if (total > max_rows && screen.cursor && screen.cursor->row >= max_rows)
        first = screen.cursor->row - max_rows + 1;
    const int last = std::min(total, first + max_rows);  // one past
    for (int i = first; i < last; ++i) {
        if (i > first) out += "\r\n";
        for (const auto& run : screen.rows[static_cast<std::size_t>(i)].runs) {
            out += style.sgr(run.style);
            out += run.text;
        }
        out += RESET_STYLE;
    }
    // At least 1, because even an empty image leaves the cursor standing on a row that the next
    // draw must clear.
    rows_ = std::max(last - first, 1);
    // After writing, the cursor stands on the last row drawn, which is where move_to_top counts
    // from unless the image's cursor moves it.
    cursor_row_ = rows_ - 1;
    row_widths_.clear();
    for (int i = first; i < last; ++i) row_widths_.push_back(screen.rows[static_cast<std::size_t>(i)].width);
    // Without a cursor of its own it stands after the last row (on its last
    // column when the row is full).
    cursor_column_ = row_widths_.empty() ? 0 : std::min(row_widths_.back(), std::max(columns - 1, 0));
    if (screen.cursor && screen.cursor->row >= first && screen.cursor->row < last) {
        const int row = screen.cursor->row - first;
        // Goes up from the last row drawn to the cursor's row, then across from column 0.
        out += move(cursor_row_ - row, 'A');
        out += "\r";
        // Kept below `columns`, since moving right stops at the last column anyway and move_to_top
        // needs the real position.
        cursor_column_ = std::min(screen.cursor->column, std::max(columns - 1, 0));
        out += move(cursor_column_, 'C');
        // The cursor is shown only here. Without a cursor in the drawn rows, it stays hidden from
        // the start of draw.
        out += SHOW_CURSOR;
        cursor_row_ = row;
    }
    drawn_columns_ = columns;
    drawn_ = true;
    return out;
}

std::string InlinePainter::print_above(std::string_view text, int columns) {
    std::string out;
    if (drawn_) {
        out += HIDE_CURSOR;
        out += move_to_top(columns);
        out += CLEAR_BELOW;
        out += resume_output_line(columns);
        drawn_ = false;
    }
    out += text;
    // The open width restarts after the last '\r' or '\n'. Text with no line end continues the
    // open line, so "ab" then "cd" gives 4.
    const auto line_end = text.find_last_of("\r\n");
    if (line_end == std::string_view::npos)
        open_columns_ += visible_width(text);
    else
        open_columns_ = visible_width(text.substr(line_end + 1));
    return out;
}

std::string InlinePainter::finish() {
    std::string out;
    if (drawn_) {
        // Moves from the cursor's row to the image's last row, then to a new line, so that later
        // output starts under the image with no open line.
        out += move(rows_ - 1 - cursor_row_, 'B');
        out += "\r\n";
        open_columns_ = 0;
    }
    out += SHOW_CURSOR;
    drawn_ = false;
    rows_ = 0;
    cursor_row_ = 0;
    row_widths_.clear();
    return out;
}

std::string InlinePainter::erase(int columns) {
    std::string out;
    if (drawn_) {
        out += move_to_top(columns);
        out += CLEAR_BELOW;
        // The output above is unchanged, so open_columns_ still describes the line the cursor
        // returns to.
        out += resume_output_line(columns);
    }
    out += SHOW_CURSOR;
    drawn_ = false;
    rows_ = 0;
    cursor_row_ = 0;
    row_widths_.clear();
    return out;
}

int visible_width(std::string_view output) {
    int width = 0;
    std::size_t i = 0;
    while (i < output.size()) {
        const auto c = static_cast<unsigned char>(output[i]);
        if (c == 0x1b) {
            ++i;
            if (i >= output.size()) break;
            if (output[i] == '[') {
                ++i;
                // CSI: parameter and intermediate bytes are skipped up to the final byte in
                // 0x40–0x7e, and the increment after the loop steps past it.
                while (i < output.size() && (static_cast<unsigned char>(output[i]) < 0x40 ||
                                             static_cast<unsigned char>(output[i]) > 0x7e))
                    ++i;
                ++i;
            } else if (output[i] == ']') {
                // Operating-system command: ends with BEL or ESC "\".
                while (i < output.size() && output[i] != '\a' && !(output[i] == 0x1b)) ++i;
                if (i < output.size() && output[i] == 0x1b) ++i;
                ++i;
            } else {
                ++i;
            }
            continue;
        }
        if (c == '\t') {
            // Tabs advance to the next multiple of 8, so from width 3 a tab gives 8.
            width = (width / 8 + 1) * 8;
            ++i;
            continue;
        }
        if (c < 0x20 || c == 0x7f) {
            ++i;
            continue;
        }
        std::size_t len = 1;
        // The length comes from the lead byte. A stray continuation byte (0x80–0xbf) is measured
        // alone as one byte.
        if (c >= 0xc0) len = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
        // A sequence cut short at the end of the output is measured with the bytes that remain.
        len = std::min(len, output.size() - i);
        width += util::display_width(output.substr(i, len));
        i += len;
    }
    return width;
}

}  // namespace mirvel::term
