#pragma once
// A small terminal emulator for tests: just the control sequences the
// painter writes (cursor moves, carriage return, line feed with the output
// processing of a terminal in our raw mode, erase, SGR ignored), with
// line wrapping, its pending-wrap state at the last column, and scrolling.

#include "util/text.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace testterm {

class FakeTerminal {
public:
    FakeTerminal(int columns, int rows)
        : columns_(columns), rows_(rows), grid_(static_cast<std::size_t>(rows), blank_row()) {}

    void write(std::string_view bytes) {
        const std::u32string text = mirvel::util::decode_utf8(bytes);
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char32_t c = text[i];
            if (c == 0x1b && i + 1 < text.size() && text[i + 1] == U'[') {
                std::size_t j = i + 2;
                std::string params;
                while (j < text.size() && (text[j] < 0x40 || text[j] > 0x7e)) params += static_cast<char>(text[j++]);
                if (j < text.size()) control(params, static_cast<char>(text[j]));
                i = j;
            } else if (c == U'\r') {
                column_ = 0;
                pending_wrap_ = false;
            } else if (c == U'\n') {
                column_ = 0;  // output processing turns "\n" into "\r\n"
                line_feed();
            } else if (c >= 0x20) {
                put(c);
            }
        }
    }

    // The screen, trailing blanks of each row removed, rows joined by "\n".
    std::string screen() const {
        std::string out;
        for (int r = 0; r < rows_; ++r) {
            if (r) out += '\n';
            out += row_text(r);
        }
        return out;
    }
    std::string row_text(int r) const {
        std::u32string row;
        for (char32_t c : grid_[static_cast<std::size_t>(r)])
            if (c != 0) row += c;  // 0: right half of a wide character
        while (!row.empty() && row.back() == U' ') row.pop_back();
        return mirvel::util::encode_utf8(row);
    }
    const std::vector<std::string>& scrolled_off() const { return scrolled_; }
    int cursor_row() const { return row_; }
    int cursor_column() const { return column_; }
    // Puts the cursor somewhere, as earlier output would have.
    void move_to(int row, int column) {
        row_ = row;
        column_ = column;
        pending_wrap_ = false;
    }

private:
    std::u32string blank_row() const { return std::u32string(static_cast<std::size_t>(columns_), U' '); }

    void control(const std::string& params, char final_byte) {
        if (!params.empty() && params[0] == '?') return;  // modes: cursor, paste
        const int n = params.empty() ? 0 : std::stoi(params.substr(0, params.find(';')));
        const int count = n == 0 ? 1 : n;
        switch (final_byte) {
            case 'A': row_ = std::max(0, row_ - count); break;
            case 'B': row_ = std::min(rows_ - 1, row_ + count); break;
            case 'C': column_ = std::min(columns_ - 1, column_ + count); break;
            case 'D': column_ = std::max(0, column_ - count); break;
            case 'J':
                for (int c = column_; c < columns_; ++c) grid_[static_cast<std::size_t>(row_)][static_cast<std::size_t>(c)] = U' ';
                for (int r = row_ + 1; r < rows_; ++r) grid_[static_cast<std::size_t>(r)] = blank_row();
                break;
            case 'K':
                for (int c = column_; c < columns_; ++c) grid_[static_cast<std::size_t>(row_)][static_cast<std::size_t>(c)] = U' ';
                break;
            default: break;  // SGR and the rest change nothing we look at
        }
        pending_wrap_ = false;
    }

    void line_feed() {
        pending_wrap_ = false;
        if (row_ == rows_ - 1) {
            scrolled_.push_back(row_text(0));
            grid_.erase(grid_.begin());
            grid_.push_back(blank_row());
        } else {
            ++row_;
        }
    }

    void put(char32_t c) {
        const int width = mirvel::util::char_width(c);
        if (pending_wrap_ || column_ + width > columns_) {
            column_ = 0;
            line_feed();
        }
        auto& row = grid_[static_cast<std::size_t>(row_)];
        row[static_cast<std::size_t>(column_)] = c;
        if (width == 2 && column_ + 1 < columns_) row[static_cast<std::size_t>(column_ + 1)] = 0;
        column_ += width;
        if (column_ >= columns_) {
            column_ = columns_ - 1;
            pending_wrap_ = true;
        }
    }

    int columns_;
    int rows_;
    std::vector<std::u32string> grid_;
    std::vector<std::string> scrolled_;
    int row_ = 0;
    int column_ = 0;
    bool pending_wrap_ = false;
};

}  // namespace testterm
