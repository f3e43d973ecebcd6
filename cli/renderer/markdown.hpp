#pragma once
// Markdown of the agent's answers for the terminal, and the splitter that lets
// a streamed answer be rendered block by block as it arrives.

#include "renderer/layout.hpp"

#include <cstdint>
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
//
// Text that was handed out is let go once there is enough of it: what stays
// is the part not yet handed out, the start of the line being read, and a
// digest of the rest, which still tells whether a later copy of the whole
// text starts with what was shown. A streamed answer is held once, and only
// its unshown part in full.
inline constexpr std::uint64_t DIGEST_START = 0xcbf29ce484222325ULL;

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
    std::string_view open_text() const { return view(taken_, size()); }
    // Whether the untaken text starts a block of its own (else it continues
    // text handed out before).
    bool at_block_start() const { return boundary_; }

    // Whether `text` is the whole text held (up to a digest collision in the
    // part let go).
    bool equals(std::string_view text) const { return text.size() == size() && starts_with_held(text, size()); }
    // text_digest() of the whole text.
    std::uint64_t digest() const { return trimmed_digest_; }
    std::size_t size() const { return base_ + text_.size(); }
    bool has_untaken() const { return taken_ < size(); }
    std::size_t taken() const { return taken_; }
    // Bytes held in full.
    std::size_t held() const { return text_.size(); }

private:
    void scan();
    void scan_line(std::size_t start, std::size_t end);
    std::string with_reopened_fence(std::string chunk);
    void digest_from(std::size_t from);
    void let_go_of_taken();
    bool starts_with_held(std::string_view text, std::size_t length) const;
    std::string_view view(std::size_t from, std::size_t to) const {
        return std::string_view(text_).substr(from - base_, to - from);
    }

    std::string text_;         // the text from base_ on
    std::size_t base_ = 0;     // bytes let go of
    std::uint64_t let_go_digest_ = DIGEST_START;  // digest of those bytes
    std::string line_head_;    // the start of the line at scanned_, once the line is let go of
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
    // text_digest() as the text grows: the bytes up to its last non-blank byte.
    bool lead_seen_ = false;
    std::size_t trimmed_end_ = 0;
    std::uint64_t trimmed_digest_ = DIGEST_START;
};

// A 64-bit FNV-1a digest of `text` without blanks at either end: equal texts
// that were streamed and that came whole compare by it.
std::uint64_t text_digest(std::string_view text);

}  // namespace mirvel::renderer
