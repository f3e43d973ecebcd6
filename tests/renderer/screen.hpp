/*
 * A minimal terminal emulator for tests, holding a grid of rows in which each cell is one
 * character string. feed moves a cursor through the grid: it parses CSI sequences of digits and
 * semicolons, carriage returns, line feeds and UTF-8 characters. A pending-wrap flag defers line
 * wrapping the way real terminals do. Rows are created on demand and never scrolled away, so
 * text() returns the whole history, and count_of counts occurrences in it.
 */
#pragma once
// A small terminal for tests: it takes the renderer's output (text, line
// ends, carriage returns, "erase line" and "cursor up"; colours are ignored)
// and keeps the screen it would show, scrollback included, so that a test can
// tell what the reader sees at any moment.

#include "util/text.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace renderer_test {

class VirtualScreen {
public:
    // width is the number of columns. A character that would pass it starts a new row.
    explicit VirtualScreen(int width) : width_(width) {}

    // Cursor state persists across calls. An escape sequence cut off at the end of bytes stops
    // parsing, and its bytes are not kept for the next call.
    void feed(std::string_view bytes) {
        std::size_t i = 0;
        while (i < bytes.size()) {
            const char c = bytes[i];
            if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
                std::size_t end = i + 2;
                while (end < bytes.size() && ((bytes[end] >= '0' && bytes[end] <= '9') || bytes[end] == ';')) ++end;
                if (end >= bytes.size()) break;
                const std::string params(bytes.substr(i + 2, end - i - 2));
                // A missing parameter defaults to 1, as in "\x1b[A". std::stoi reads only the
                // leading number, so "1;31" gives 1.
                const int n = params.empty() ? 1 : std::stoi(params);
                switch (bytes[end]) {
                    // Moves up n rows, clamped at row 0, and keeps the column.
                    case 'A':
                        row_ = std::max(0, row_ - n);
                        wrap_pending_ = false;
                        break;
                    case 'K':
                        // Only the whole-line form (2) clears the row. Other erase forms are
                        // ignored, and the column stays where it was.
                        if (params == "2") row(row_).clear();
                        break;
                    default:
                        break;  // colours
                }
                i = end + 1;
                continue;
            }
            if (c == '\r') {
                col_ = 0;
                wrap_pending_ = false;
                ++i;
                continue;
            }
            if (c == '\n') {  // the terminal driver adds the carriage return
                ++row_;
                col_ = 0;
                wrap_pending_ = false;
                ++i;
                continue;
            }
            std::size_t len = 1;
            const auto b = static_cast<unsigned char>(c);
            // Takes the sequence length from the lead byte: 0xC0–0xDF means 2 bytes, 0xE0–0xEF
            // means 3, and anything higher means 4. ASCII and stray continuation bytes count as 1.
            if (b >= 0xC0) len = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            const std::string ch(bytes.substr(i, len));
            i += len;
            // Zero-width characters still take one cell.
            const int w = std::max(mirvel::util::display_width(ch), 1);
            // Deferred wrap. With width 4, "abcd\n" leaves the cursor at column 4 with a wrap
            // pending, and the line feed then clears it, so only one row is used. A wide character
            // that does not fit in the last column wraps early.
            if (wrap_pending_ || col_ + w > width_) {
                ++row_;
                col_ = 0;
                wrap_pending_ = false;
            }
            auto& cells = row(row_);
            if (static_cast<int>(cells.size()) < col_ + w) cells.resize(static_cast<std::size_t>(col_ + w), " ");
            cells[static_cast<std::size_t>(col_)] = ch;
            // The right half of a wide character is an empty cell, so that text() joins the row
            // without inserting a space.
            if (w == 2) cells[static_cast<std::size_t>(col_ + 1)] = "";
            col_ += w;
            if (col_ >= width_) {
                col_ = width_;
                wrap_pending_ = true;
            }
        }
    }

    // Every row, trailing blanks and empty rows at the end left out.
    std::string text() const {
        std::vector<std::string> lines;
        for (const auto& cells : rows_) {
            std::string line;
            for (const auto& cell : cells) line += cell;
            while (!line.empty() && line.back() == ' ') line.pop_back();
            lines.push_back(std::move(line));
        }
        while (!lines.empty() && lines.back().empty()) lines.pop_back();
        std::string out;
        for (const auto& line : lines) out += line + "\n";
        return out;
    }

    // The row index is zero-based and counts scrollback.
    int cursor_row() const { return row_; }

private:
    std::vector<std::string>& row(int r) {
        // Grows the rows on demand. A returned reference is only valid until the next growth.
        if (static_cast<int>(rows_.size()) <= r) rows_.resize(static_cast<std::size_t>(r) + 1);
        return rows_[static_cast<std::size_t>(r)];
    }

    int width_;
    int row_ = 0;
    // col_ may equal width_ while a wrap is pending.
    int col_ = 0;
    bool wrap_pending_ = false;
    std::vector<std::vector<std::string>> rows_;
};

inline std::size_t count_of(const std::string& haystack, const std::string& needle) {
    std::size_t n = 0;
    // Counts non-overlapping matches: "aa" occurs twice in "aaaa", not three times.
    for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + needle.size())) ++n;
    return n;
}

}  // namespace renderer_test
