/*
 * Checks the multi-line LineBuffer behind the prompt, apply_completion and CompletionMenu cycling.
 * Each test seeds a buffer through buffer_of, runs editing operations and compares the resulting
 * Document, which is a text plus a cursor counted in characters rather than bytes.
 */
#include "term/line_editor.hpp"

#include <gtest/gtest.h>

namespace mirvel::term {
namespace {

LineBuffer buffer_of(const std::string& text, std::size_t cursor) {
    LineBuffer b;
    b.set({text, cursor});
    return b;
}

TEST(LineBuffer, EditingKeys) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t cursor;
        // A pointer to a member lets one table drive every key; the cases at the text edges expect
        // no change.
        void (LineBuffer::*op)();
        Document expected;
    };
    // In "héllo", position 2 lies after the two-byte é, so backspace removes é and leaves the
    // cursor at 1. Kills stop at the newline. Deleting a word first drops the trailing spaces,
    // then the word, and keeps the space before it (18 → 12).
    const Case cases[] = {
        {"backspace", "héllo", 2, &LineBuffer::delete_before, {"hllo", 1}},
        {"backspace at start", "ab", 0, &LineBuffer::delete_before, {"ab", 0}},
        {"delete", "héllo", 1, &LineBuffer::delete_after, {"hllo", 1}},
        {"delete at end", "ab", 2, &LineBuffer::delete_after, {"ab", 2}},
        {"home", "ab\ncd", 4, &LineBuffer::move_home, {"ab\ncd", 3}},
        {"end", "ab\ncd\nef", 1, &LineBuffer::move_end, {"ab\ncd\nef", 2}},
        {"kill to end", "ab cd\nef", 1, &LineBuffer::kill_to_end, {"a\nef", 1}},
        {"kill to start", "ab\ncd ef", 6, &LineBuffer::kill_to_start, {"ab\nef", 3}},
        {"word before", "/attach  my file  ", 18, &LineBuffer::delete_word_before, {"/attach  my ", 12}},
        {"word before twice", "/attach my", 8, &LineBuffer::delete_word_before, {"my", 0}},
        {"left at start", "a", 0, &LineBuffer::move_left, {"a", 0}},
        {"right at end", "a", 1, &LineBuffer::move_right, {"a", 1}},
    };
    for (const auto& c : cases) {
        LineBuffer b = buffer_of(c.text, c.cursor);
        (b.*c.op)();
        EXPECT_EQ(b.document(), c.expected) << c.name;
    }
}

TEST(LineBuffer, UpAndDownKeepTheColumnWherePossible) {
    // Cursor 5 is column 5 of "abcdef". Down clamps to the end of "xy" (7+2=9), and the next down
    // starts from column 2, landing at 10+2=12.
    LineBuffer b = buffer_of("abcdef\nxy\nlonger", 5);
    EXPECT_FALSE(b.move_up());
    EXPECT_TRUE(b.move_down());
    EXPECT_EQ(b.cursor(), 9u);  // end of "xy"
    EXPECT_TRUE(b.move_down());
    EXPECT_EQ(b.cursor(), 12u);  // column 2 of "longer"
    EXPECT_FALSE(b.move_down());
    EXPECT_TRUE(b.move_up());
    EXPECT_EQ(b.cursor(), 9u);
}

TEST(LineBuffer, InsertsTextAtTheCursor) {
    LineBuffer b = buffer_of("ac", 1);
    // 你 is three bytes but one character, so the cursor goes from 1 to 3.
    b.insert(std::string_view("你b"));
    EXPECT_EQ(b.document(), (Document{"a你bc", 3}));
}

TEST(ApplyCompletion, ReplacesTheRangeAndPutsTheCursorAfterIt) {
    // The range [3,6) is replaced, and the cursor is put at its start plus the text length, 3+5=8.
    EXPECT_EQ(apply_completion({"   /he", 6}, {"/help", 3, 6, "", ""}), (Document{"   /help", 8}));
    EXPECT_EQ(apply_completion({"/res abc", 4}, {"/resume", 0, 4, "", ""}), (Document{"/resume abc", 7}));
    // Ranges beyond the line are cut to it.
    EXPECT_EQ(apply_completion({"/h", 2}, {"/help", 0, 99, "", ""}), (Document{"/help", 5}));
}

TEST(CompletionMenu, HighlightGoesAroundThroughTheTypedLine) {
    CompletionMenu menu;
    const Document typed{"/att", 4};
    // move walks the entries. Going past either end returns the typed document with no selection,
    // so the typed line sits between the last entry and the first.
    menu.update({{"/attach ", 0, 4, "/attach <path>", ""}, {"/attachments", 0, 4, "", ""}}, typed);
    EXPECT_TRUE(menu.visible());
    EXPECT_FALSE(menu.selected());
    EXPECT_EQ(menu.move(1), (Document{"/attach ", 8}));
    EXPECT_EQ(menu.selected(), 0u);
    EXPECT_EQ(menu.move(1), (Document{"/attachments", 12}));
    EXPECT_EQ(menu.move(1), typed);
    EXPECT_FALSE(menu.selected());
    EXPECT_EQ(menu.move(-1), (Document{"/attachments", 12}));
    EXPECT_EQ(menu.move(-1), (Document{"/attach ", 8}));

    menu.update({}, typed);
    EXPECT_FALSE(menu.visible());
    EXPECT_EQ(menu.move(1), typed);
}

}  // namespace
}  // namespace mirvel::term
