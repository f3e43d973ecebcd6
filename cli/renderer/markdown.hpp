#pragma once
// Markdown of the agent's answers for the terminal, and the splitter that lets
// a streamed answer be rendered block by block as it arrives.

#include "renderer/layout.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace mirvel::renderer {

// Renders Markdown as styled terminal lines laid out in `width` columns (no
// wrapping when `width` <= 0): headings, emphasis, inline code, fenced and
// indented code blocks (set apart by a frame, not wrapped), lists and task
// lists, block quotes, tables, rules, and links written as text plus URL.
// Raw HTML is shown as text. Every text in the result is free of control
// characters.
std::vector<Line> render_markdown(std::string_view source, int width);

// Holds the text of one streamed answer and tells which part of it forms
// complete blocks, so that each block is rendered once, when it closes, and
// only the open tail waits. A cut falls before a line that starts a new block
// at the left margin after a blank line, around a heading, before a code
// fence that opens at the margin and after one that closes. Each appended
// text is scanned once: the cost of a whole answer grows linearly with it.
class MarkdownSplitter {
public:
    void append(std::string_view text);
    // Sets the whole text. When it starts with the part already taken, the
    // rest follows the new text and true is returned; otherwise nothing
    // changes and false is returned (the taken part cannot be taken back).
    bool replace(std::string_view text);

    // The complete blocks after the part already taken (empty when none).
    std::string take_complete();
    // Everything after the part already taken, the open tail included. A code
    // block left open this way is reopened in front of what follows.
    std::string take_all();
    // When the open tail holds more than `limit` bytes: takes it up to its
    // last complete line, else a piece of at most `limit` bytes ending after
    // a space where there is one, so that one endless block is shown in
    // pieces. Empty otherwise.
    std::string take_long_tail(std::size_t limit);

    // The open tail: what take_all would hand out (without a reopened fence).
    std::string_view open_text() const { return std::string_view(text_).substr(taken_); }
    // Whether the untaken text starts a block of its own (else it continues
    // text handed out before).
    bool at_block_start() const { return boundary_; }

    const std::string& text() const { return text_; }
    bool has_untaken() const { return taken_ < text_.size(); }
    std::size_t taken() const { return taken_; }

private:
    void scan();
    void scan_line(std::size_t start, std::size_t end);
    std::string with_reopened_fence(std::string chunk);

    std::string text_;
    std::size_t taken_ = 0;    // bytes handed out
    std::size_t scanned_ = 0;  // bytes of complete lines examined
    std::size_t searched_ = 0;  // bytes known to hold no line break after scanned_
    std::size_t cut_ = 0;      // end of the complete blocks found so far
    bool blank_before_ = false;
    bool in_fence_ = false;
    char fence_char_ = 0;
    std::size_t fence_length_ = 0;
    std::string fence_line_;   // the line that opened the current code block
    bool reopen_fence_ = false;
    bool boundary_ = true;     // taken_ sits at a block boundary
};

}  // namespace mirvel::renderer
