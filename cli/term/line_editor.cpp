/*
 * Models the prompt line for editing, working in code points. LineBuffer holds the text as UTF-32
 * with a cursor index and converts to and from the UTF-8 Document only at its edges.
 * CompletionMenu keeps the completions offered for the line as typed, plus an optional highlight.
 * Moves relative to the cursor's line find the surrounding '\n' characters on each call rather
 * than storing line positions. apply_completion splices a completion into a Document, and the menu
 * uses it to turn a highlighted row into the line shown.
 */
#include "term/line_editor.hpp"

#include "util/text.hpp"

#include <algorithm>

namespace mirvel::term {

std::string Document::text_before_cursor() const {
    const std::u32string cps = util::decode_utf8(text);
    // A cursor past the end is clamped, giving the whole text.
    return util::encode_utf8(std::u32string_view(cps).substr(0, std::min(cursor, cps.size())));
}

// Out-of-range positions are clamped, and an end before start is treated as start. For text "git
// st" and completion {"status", 4, 6}, the result is "git status" with the cursor at 10.
Document apply_completion(const Document& document, const Completion& completion) {
    const std::u32string cps = util::decode_utf8(document.text);
    const std::size_t start = std::min(completion.start, cps.size());
    const std::size_t end = std::clamp(completion.end, start, cps.size());
    const std::u32string inserted = util::decode_utf8(completion.text);
    std::u32string out = cps.substr(0, start);
    out += inserted;
    out += cps.substr(end);
    return {util::encode_utf8(out), start + inserted.size()};
}

Document LineBuffer::document() const { return {utf8(), cursor_}; }

std::string LineBuffer::utf8() const { return util::encode_utf8(text_); }

void LineBuffer::set(const Document& document) {
    text_ = util::decode_utf8(document.text);
    // A cursor past the new text's end is clamped to it.
    cursor_ = std::min(document.cursor, text_.size());
}

void LineBuffer::insert(std::u32string_view text) {
    text_.insert(cursor_, text);
    cursor_ += text.size();
}

void LineBuffer::insert(std::string_view utf8_text) { insert(util::decode_utf8(utf8_text)); }

void LineBuffer::delete_before() {
    if (cursor_ == 0) return;
    text_.erase(--cursor_, 1);
}

void LineBuffer::delete_after() {
    if (cursor_ < text_.size()) text_.erase(cursor_, 1);
}

void LineBuffer::move_left() {
    if (cursor_ > 0) --cursor_;
}

void LineBuffer::move_right() {
    if (cursor_ < text_.size()) ++cursor_;
}

std::size_t LineBuffer::line_start() const {
    // The search starts at cursor-1 so that a '\n' right at the cursor, which ends the cursor's
    // own line, is not taken. For "ab\ncd" with the cursor at 4, the '\n' at 2 gives a start of 3.
    const auto pos = cursor_ == 0 ? std::u32string::npos : text_.rfind(U'\n', cursor_ - 1);
    return pos == std::u32string::npos ? 0 : pos + 1;
}

std::size_t LineBuffer::line_end() const {
    const auto pos = text_.find(U'\n', cursor_);
    return pos == std::u32string::npos ? text_.size() : pos;
}

void LineBuffer::move_home() { cursor_ = line_start(); }

void LineBuffer::move_end() { cursor_ = line_end(); }

bool LineBuffer::move_up() {
    const std::size_t start = line_start();
    if (start == 0) return false;
    const std::size_t column = cursor_ - start;
    const std::size_t above_end = start - 1;
    // When above_end is 0, the line above is empty and is the first line, so it starts at 0.
    const auto before = above_end == 0 ? std::u32string::npos : text_.rfind(U'\n', above_end - 1);
    const std::size_t above_start = before == std::u32string::npos ? 0 : before + 1;
    // The column is kept but clamped to the length of the line above. For "abcdef\nxy" with the
    // cursor at 9, the column is 2 and the cursor moves to 2.
    cursor_ = above_start + std::min(column, above_end - above_start);
    return true;
}

bool LineBuffer::move_down() {
    const std::size_t end = line_end();
    if (end == text_.size()) return false;
    const std::size_t column = cursor_ - line_start();
    const std::size_t below_start = end + 1;
    const auto next = text_.find(U'\n', below_start);
    const std::size_t below_end = next == std::u32string::npos ? text_.size() : next;
    // The column is clamped to the length of the line below, the same way move_up does it.
    cursor_ = below_start + std::min(column, below_end - below_start);
    return true;
}

// The cursor stays put, and the '\n' ending the line is kept, so lines are never joined.
void LineBuffer::kill_to_end() { text_.erase(cursor_, line_end() - cursor_); }

void LineBuffer::kill_to_start() {
    const std::size_t start = line_start();
    text_.erase(start, cursor_ - start);
    cursor_ = start;
}

void LineBuffer::delete_word_before() {
    std::size_t pos = cursor_;
    while (pos > 0 && util::is_unicode_space(text_[pos - 1])) --pos;
    while (pos > 0 && !util::is_unicode_space(text_[pos - 1])) --pos;
    text_.erase(pos, cursor_ - pos);
    cursor_ = pos;
}

void CompletionMenu::update(std::vector<Completion> completions, const Document& typed) {
    completions_ = std::move(completions);
    // The highlight is dropped because its index belongs to the old list.
    selected_.reset();
    typed_ = typed;
}

void CompletionMenu::close() {
    completions_.clear();
    selected_.reset();
}

Document CompletionMenu::move(int step) {
    if (completions_.empty()) return typed_;
    // Positions 0..n-1 are the rows, n is "none highlighted": the typed line.
    const long count = static_cast<long>(completions_.size()) + 1;
    long position = selected_ ? static_cast<long>(*selected_) : count - 1;
    // Wraps over count positions, and the outer "+ count" keeps negative steps in range. With 3
    // completions and none highlighted (position 3), +1 gives 0 and -1 gives 2; from 2, +1 returns
    // to 3, which is the typed line.
    position = ((position + step) % count + count) % count;
    if (position == count - 1) {
        selected_.reset();
        return typed_;
    }
    selected_ = static_cast<std::size_t>(position);
    return apply_completion(typed_, completions_[*selected_]);
}

}  // namespace mirvel::term
