#pragma once
// The models of the line prompt: the line being edited and the completion
// menu. No input or output of their own; the prompt binds keys to them.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirvel::term {

// The line being edited and its cursor, a code-point index into the text.
struct Document {
    std::string text;  // UTF-8
    std::size_t cursor = 0;

    std::string text_before_cursor() const;
    bool operator==(const Document&) const = default;
};

// One completion: `text` replaces the code points [start, end) of the line.
struct Completion {
    std::string text;
    std::size_t start = 0;
    std::size_t end = 0;
    std::string display;       // what the menu shows (the text itself when empty)
    std::string display_meta;  // the note beside it

    bool operator==(const Completion&) const = default;
};

// Consulted after every change of the line; returns the completions in the
// order the menu shows them.
using Completer = std::function<std::vector<Completion>(const Document&)>;

// The line with the completion applied; the cursor ends after the inserted
// text.
Document apply_completion(const Document& document, const Completion& completion);

// The line being edited. Text may hold line ends (from a paste); Home, End,
// Ctrl+K and Ctrl+U work on the line the cursor is in.
class LineBuffer {
public:
    const std::u32string& text() const { return text_; }
    std::size_t cursor() const { return cursor_; }
    Document document() const;
    std::string utf8() const;
    bool empty() const { return text_.empty(); }

    void set(const Document& document);
    void insert(std::u32string_view text);
    void insert(std::string_view utf8_text);
    void delete_before();       // Backspace
    void delete_after();        // Delete
    void move_left();
    void move_right();
    void move_home();           // start of the cursor's line
    void move_end();            // end of the cursor's line
    bool move_up();             // to the line above; false on the first line
    bool move_down();           // to the line below; false on the last line
    void kill_to_end();         // Ctrl+K: the rest of the cursor's line
    void kill_to_start();       // Ctrl+U: the cursor's line before the cursor
    void delete_word_before();  // Ctrl+W: white space, then the word before the cursor

private:
    std::size_t line_start() const;
    std::size_t line_end() const;

    std::u32string text_;
    std::size_t cursor_ = 0;
};

// The completion menu: the completions of the line as it was typed, and
// which of them (if any) is highlighted. Highlighting one shows it in the
// line at once; highlighting none gives the typed line back.
class CompletionMenu {
public:
    // New completions for the line as typed (closes the menu when empty).
    void update(std::vector<Completion> completions, const Document& typed);
    void close();

    bool visible() const { return !completions_.empty(); }
    const std::vector<Completion>& completions() const { return completions_; }
    std::optional<std::size_t> selected() const { return selected_; }
    const Document& typed() const { return typed_; }

    // Moves the highlight down (+1) or up (-1); past either end it goes back to
    // none, then around. Returns the line to show.
    Document move(int step);

private:
    std::vector<Completion> completions_;
    std::optional<std::size_t> selected_;
    Document typed_;
};

}  // namespace mirvel::term
