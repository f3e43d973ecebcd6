/*
 * Drives InlinePainter against a FakeTerminal that interprets its escape output, then checks the
 * screen text, the cursor and the scrolled-off rows. draw, print_above, erase and finish return
 * strings rather than writing them, so each test pipes them into the fake in the order a session
 * would use. The prompt reappears under printed output only once draw is called again. The last
 * test checks rows_above_cursor and erase_drawing on their own.
 */
#include "term/painter.hpp"

#include "fake_terminal.hpp"

#include <gtest/gtest.h>

namespace mirvel::term {
namespace {

using testterm::FakeTerminal;

// Lays the fragments out at the given width. A fragment styled with the cursor marker fixes where
// the terminal cursor ends up.
Screen image(const Fragments& fragments, int width = 20) { return layout_fragments(fragments, width, true); }

const std::string CURSOR(CURSOR_POSITION);

TEST(InlinePainter, RedrawReplacesTheImageInPlace) {
    FakeTerminal term(20, 8);
    term.write("earlier output\n");
    InlinePainter painter;
    const StyleSheet style;
    // The image starts on the row after the earlier output. The cursor lands after "> ab", at row
    // 1 column 4, not at the end of the image.
    term.write(painter.draw(image({{"", "> ab"}, {CURSOR, ""}, {"", "\n\ntoolbar"}}), style, 20, 8));
    EXPECT_EQ(term.screen(), "earlier output\n> ab\n\ntoolbar\n\n\n\n");
    EXPECT_EQ(term.cursor_row(), 1);
    EXPECT_EQ(term.cursor_column(), 4);

    // A shorter image leaves nothing of the longer one behind.
    term.write(painter.draw(image({{"", "> abc"}, {CURSOR, ""}}), style, 20, 8));
    EXPECT_EQ(term.screen(), "earlier output\n> abc\n\n\n\n\n\n");
    EXPECT_EQ(term.cursor_column(), 5);
}

TEST(InlinePainter, OutputPrintedAboveTheImageStaysAboveIt) {
    FakeTerminal term(20, 8);
    InlinePainter painter;
    const StyleSheet style;
    const Screen prompt = image({{"", "> half"}, {CURSOR, ""}, {"", "\nbar"}});
    term.write(painter.draw(prompt, style, 20, 8));

    // The output goes where the prompt was, and the next draw puts the prompt below it.
    term.write(painter.print_above("first line\n", 20));
    term.write(painter.draw(prompt, style, 20, 8));
    EXPECT_EQ(term.screen(), "first line\n> half\nbar\n\n\n\n\n");

    // An unfinished line goes on where it left off once more text comes.
    term.write(painter.print_above("par", 20));
    // The unfinished "par" keeps a row of its own with the prompt drawn after it, and the next
    // print carries that row on to "partial".
    term.write(painter.draw(prompt, style, 20, 8));
    EXPECT_EQ(term.screen(), "first line\npar\n> half\nbar\n\n\n\n");
    term.write(painter.print_above("tial\nnext\n", 20));
    term.write(painter.draw(prompt, style, 20, 8));
    EXPECT_EQ(term.screen(), "first line\npartial\nnext\n> half\nbar\n\n\n");
    EXPECT_EQ(term.cursor_row(), 3);
    EXPECT_EQ(term.cursor_column(), 6);
}

TEST(InlinePainter, UnfinishedLineThatFillsItsRowExactly) {
    FakeTerminal term(10, 6);
    InlinePainter painter;
    const StyleSheet style;
    const Screen prompt = image({{"", "> "}, {CURSOR, ""}}, 10);
    term.write(painter.draw(prompt, style, 10, 6));
    term.write(painter.print_above("0123456789", 10));
    term.write(painter.draw(prompt, style, 10, 6));
    term.write(painter.print_above("ab\n", 10));
    term.write(painter.draw(prompt, style, 10, 6));
    // Ten characters fill the ten-column row exactly, yet "ab" must start the next row rather than
    // join the full one.
    EXPECT_EQ(term.screen(), "0123456789\nab\n>\n\n\n");
}

TEST(InlinePainter, ScrollsAtTheBottomAndStillRedrawsInPlace) {
    FakeTerminal term(20, 4);
    term.write("1\n2\n3\n");
    InlinePainter painter;
    const StyleSheet style;
    term.write(painter.draw(image({{"", "> "}, {CURSOR, ""}, {"", "\n\nbar"}}), style, 20, 4));
    // On four rows, the three-row image forces "1" and "2" to scroll off, and the next draw still
    // finds where the image starts.
    EXPECT_EQ(term.screen(), "3\n>\n\nbar");
    term.write(painter.draw(image({{"", "> x"}, {CURSOR, ""}, {"", "\n\nbar"}}), style, 20, 4));
    EXPECT_EQ(term.screen(), "3\n> x\n\nbar");
    EXPECT_EQ(term.scrolled_off(), (std::vector<std::string>{"1", "2"}));
    term.write(painter.print_above("out\n", 20));
    term.write(painter.draw(image({{"", "> x"}, {CURSOR, ""}, {"", "\n\nbar"}}), style, 20, 4));
    // Output printed at the bottom pushes "3" off the top, because the prompt below it must still
    // fit.
    EXPECT_EQ(term.screen(), "out\n> x\n\nbar");
}

TEST(InlinePainter, FullWidthRowsDoNotLoseTheirLastColumn) {
    FakeTerminal term(14, 8);
    InlinePainter painter;
    const StyleSheet style;
    const auto frame = make_frame(make_window([] { return Fragments{{"", "one"}}; }), "T");
    term.write(painter.draw(frame->render({}, 14), style, 14, 8));
    term.write(painter.draw(frame->render({}, 14), style, 14, 8));
    // Each framed row is exactly 14 columns, the full terminal width, and redrawing must neither
    // drop nor shift the right border.
    EXPECT_EQ(term.screen(), "┌─ T ────────┐\n│one         │\n└────────────┘\n\n\n\n\n");
    // finish leaves the image on screen and moves past it, so later output follows the frame.
    term.write(painter.finish());
    term.write("after\n");
    EXPECT_EQ(term.screen(), "┌─ T ────────┐\n│one         │\n└────────────┘\nafter\n\n\n\n");
}

TEST(InlinePainter, TallImagesAreCutToTheScreenKeepingTheCursorRow) {
    FakeTerminal term(20, 4);
    InlinePainter painter;
    const StyleSheet style;
    term.write(painter.draw(image({{"", "a\nb\nc\nd\ne\nf"}}), style, 20, 4));
    // With no cursor marker, the first four of six rows are kept, and erase then blanks them.
    EXPECT_EQ(term.screen(), "a\nb\nc\nd");
    term.write(painter.erase(20));
    EXPECT_EQ(term.screen(), "\n\n\n");

    term.write(painter.draw(image({{"", "a\nb\nc\nd\ne"}, {CURSOR, ""}}), style, 20, 4));
    // With the cursor on "e", the cut keeps the rows that end at the cursor row, so "a" is dropped
    // instead.
    EXPECT_EQ(term.screen(), "b\nc\nd\ne");
}

TEST(InlinePainter, EraseLeavesTheCursorWhereOutputLeftOff) {
    FakeTerminal term(20, 6);
    term.write("before\n");
    InlinePainter painter;
    const StyleSheet style;
    term.write(painter.draw(image({{"", "picker\nrow"}}), style, 20, 6));
    term.write(painter.print_above("tail", 20));
    term.write(painter.draw(image({{"", "picker\nrow"}}), style, 20, 6));
    // erase removes the picker and returns the cursor to the end of "tail", so " end" continues
    // that unfinished line.
    term.write(painter.erase(20));
    term.write(" end\n");
    EXPECT_EQ(term.screen(), "before\ntail end\n\n\n\n");
}

TEST(VisibleWidth, SkipsEscapeSequences) {
    // SGR and OSC 8 sequences take zero columns and each CJK character takes two. A tab advances
    // to the next multiple of 8: "a" reaches column 1, the tab reaches 8 and "b" reaches 9.
    EXPECT_EQ(visible_width("\x1b[1;31mred\x1b[0m"), 3);
    EXPECT_EQ(visible_width("\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\"), 4);
    EXPECT_EQ(visible_width("你好"), 4);
    EXPECT_EQ(visible_width("a\tb"), 9);
}

}  // namespace
}  // namespace mirvel::term

namespace mirvel::term {

// After the terminal has been made narrower it re-wraps the rows drawn for
// the old width, and the drawing starts further up.
TEST(InlinePainter, FindsTheDrawingAfterTheTerminalRewrappedIt) {
    // widths are the column counts of the drawn rows, the cursor is given within them, columns is
    // the new terminal width, and expected is the number of rows from the drawing's top to the
    // cursor's row.
    struct Case {
        std::vector<int> widths;
        int cursor_row;
        int cursor_column;
        int columns;
        int expected;
    };
    // At 30 columns, the 50-wide row takes 2 rows and the 10-wide row takes 1. Column 99 lies
    // 99/30=3 rows down its own row, for 6 in all. A row of width 0 still counts as one.
    const Case cases[] = {
        {{50, 10, 100}, 2, 99, 100, 2},  // same width: one row each
        {{50, 10, 100}, 2, 99, 60, 3},   // 50 → 1 row, 10 → 1, the cursor in the second half of the last
        {{50, 10, 100}, 2, 99, 30, 6},   // 50 → 2, 10 → 1, cursor at 99 → 3 rows down its row
        {{0, 0}, 1, 0, 20, 1},           // empty rows stay one row
        {{100, 100}, 1, 5, 120, 1},      // wider: nothing re-wrapped
    };
    for (const auto& c : cases)
        EXPECT_EQ(rows_above_cursor(c.widths, c.cursor_row, c.cursor_column, c.columns), c.expected)
            << c.columns;
    // At 30 columns, the 50-wide row gives 2 rows and column 3 of the next row adds none. So the
    // sequence moves up 2, returns to column 0 and clears to the end of the screen.
    EXPECT_EQ(erase_drawing({50, 10}, 1, 3, 30), "\x1b[2A\r\x1b[J");
}

}  // namespace mirvel::term
