/*
 * Checks the layout code. cell_width counts columns, and layout_fragments breaks styled fragments
 * into rows no wider than a width. It either wraps or cuts long lines, shows control characters in
 * caret form and places the cursor where a CURSOR_POSITION fragment stands. Window, frame and
 * vstack containers render into a Screen of rows with runs, widths and an optional cursor. A frame
 * adds a border with a title and takes two rows and two columns. A stack gives each child the rows
 * left by those above it.
 */
#include "term/layout.hpp"

#include <gtest/gtest.h>

namespace mirvel::term {
namespace {

// fragments_text drops the styles, so rows compare as plain text.
std::vector<std::string> row_texts(const Screen& screen) {
    std::vector<std::string> out;
    for (const auto& row : screen.rows) out.push_back(fragments_text(row.runs));
    return out;
}

std::vector<int> row_widths(const Screen& screen) {
    std::vector<int> out;
    for (const auto& row : screen.rows) out.push_back(row.width);
    return out;
}

TEST(CellWidth, WideCombiningAndControlCharacters) {
    EXPECT_EQ(cell_width("abc"), 3);
    EXPECT_EQ(cell_width("你好"), 4);
    EXPECT_EQ(cell_width("e\u0301"), 1);
    EXPECT_EQ(cell_width("😀"), 2);
    // ESC takes two columns because it is shown as ^[.
    EXPECT_EQ(cell_width("\x1b"), 2);  // shown as ^[
    EXPECT_EQ(cell_width(""), 0);
}

TEST(LayoutFragments, WrapsAtTheWidthAndKeepsStyles) {
    // At width 3, "abcd" fills row 0 with "abc". Row 1 gets "d" and "ef", each keeping its own
    // style. The newline ends "g" early, leaving a row one column wide.
    const Screen s = layout_fragments({{"class:a", "abcd"}, {"class:b", "efg\nhi"}}, 3, true);
    EXPECT_EQ(row_texts(s), (std::vector<std::string>{"abc", "def", "g", "hi"}));
    EXPECT_EQ(row_widths(s), (std::vector<int>{3, 3, 1, 2}));
    EXPECT_EQ(s.rows[1].runs, (Fragments{{"class:a", "d"}, {"class:b", "ef"}}));
    EXPECT_FALSE(s.cursor);
}

TEST(LayoutFragments, CutsLongLinesWithoutWrapping) {
    // Without wrapping, "abcdef" is cut to four columns, and the trailing newline leaves an empty
    // last row.
    const Screen s = layout_fragments({{"", "abcdef\nxy\n"}}, 4, false);
    EXPECT_EQ(row_texts(s), (std::vector<std::string>{"abcd", "xy", ""}));
}

TEST(LayoutFragments, WideCharacterThatDoesNotFitGoesToTheNextRow) {
    // After "ab" one column is left, too few for the two-column character, so it starts row 1 with
    // "c", giving a width of 3.
    const Screen s = layout_fragments({{"", "ab你c"}}, 3, true);
    EXPECT_EQ(row_texts(s), (std::vector<std::string>{"ab", "你c"}));
    EXPECT_EQ(row_widths(s), (std::vector<int>{2, 3}));
    // Combining marks stay with their base character and take no column.
    EXPECT_EQ(row_texts(layout_fragments({{"", "ae\u0301b"}}, 3, true)), (std::vector<std::string>{"ae\u0301b"}));
}

TEST(LayoutFragments, ControlCharactersAreShownNotSent) {
    const Screen s = layout_fragments({{"", "a\x1b[31mb\tc\x7f"}}, 80, true);
    EXPECT_EQ(row_texts(s), (std::vector<std::string>{"a^[[31mb^Ic^?"}));
    // The total is a(1) + ^[(2) + "[31m"(4) + b(1) + ^I(2) + c(1) + ^?(2) = 13.
    EXPECT_EQ(s.rows[0].width, 13);
}

TEST(LayoutFragments, CursorMarker) {
    const std::string cursor(CURSOR_POSITION);
    // The marker fragment adds no text; the cursor lands after "> ab", at row 0, column 4.
    Screen s = layout_fragments({{"", "> ab"}, {cursor, ""}, {"", "c"}}, 80, true);
    ASSERT_TRUE(s.cursor);
    EXPECT_EQ(*s.cursor, (CursorPoint{0, 4}));
    EXPECT_EQ(row_texts(s), (std::vector<std::string>{"> abc"}));

    // After a full row the cursor stands at the start of the next one.
    s = layout_fragments({{"", "abc"}, {cursor, ""}}, 3, true);
    ASSERT_TRUE(s.cursor);
    EXPECT_EQ(*s.cursor, (CursorPoint{1, 0}));
    EXPECT_EQ(s.rows.size(), 2u);

    // After wide text the cursor counts columns, not characters.
    s = layout_fragments({{"", "你好\n你"}, {cursor, ""}}, 80, true);
    EXPECT_EQ(*s.cursor, (CursorPoint{1, 2}));
}

TEST(Containers, FrameWithTitleAroundAWindow) {
    const auto frame = make_frame(make_window([] { return Fragments{{"class:x", "hello\nworld!"}}; }), "Resume");
    // At width 14 the body gets 12 columns; the title sits in the top border after "┌─", as the
    // second run with the class frame.label.
    const Screen s = frame->render({}, 14);
    EXPECT_EQ(row_texts(s), (std::vector<std::string>{
                                "┌─ Resume ───┐",
                                "│hello       │",
                                "│world!      │",
                                "└────────────┘",
                            }));
    for (const auto& row : s.rows) EXPECT_EQ(row.width, 14);
    EXPECT_EQ(s.rows[0].runs[1], (Fragment{"class:frame.label", " Resume "}));
}

TEST(Containers, FrameCutsALongTitleAndWrapsTheBody) {
    const auto frame = make_frame(make_window([] { return Fragments{{"", "abcdefgh"}}; }), "A very long title");
    // At width 8 the title is cut to fit the border, and the body wraps at the 6 inner columns.
    const Screen s = frame->render({}, 8);
    EXPECT_EQ(row_texts(s), (std::vector<std::string>{"┌─ A ve┐", "│abcdef│", "│gh    │", "└──────┘"}));
    for (const auto& row : s.rows) EXPECT_EQ(row.width, 8);
}

TEST(Containers, StackKeepsTheCursorOfItsChildAndWindowsMayHideIt) {
    const std::string cursor(CURSOR_POSITION);
    const auto stack = make_vstack({
        make_window([] { return Fragments{{"", "top"}}; }),
        make_window([cursor] { return Fragments{{"", "ab"}, {cursor, ""}}; }),
    });
    Screen s = stack->render({}, 10);
    EXPECT_EQ(row_texts(s), (std::vector<std::string>{"top", "ab"}));
    ASSERT_TRUE(s.cursor);
    // The second child starts below the one row of "top", so its cursor at column 2 moves to row
    // 1.
    EXPECT_EQ(*s.cursor, (CursorPoint{1, 2}));

    const auto hidden = make_frame(
        make_window([cursor] { return Fragments{{"", "ab"}, {cursor, ""}}; }, {.always_hide_cursor = true}), "");
    EXPECT_FALSE(hidden->render({}, 10).cursor);
    const auto shown = make_frame(make_window([cursor] { return Fragments{{"", "ab"}, {cursor, ""}}; }), "");
    // The frame's border shifts the cursor of "ab" by one row and one column.
    EXPECT_EQ(*shown->render({}, 10).cursor, (CursorPoint{1, 3}));
}

TEST(Containers, WindowAsksForItsFragmentsAtEveryRender) {
    int calls = 0;
    const auto window = make_window([&] {
        ++calls;
        return Fragments{{"", std::to_string(calls)}};
    });
    EXPECT_EQ(window->render({}, 10).text(), "1");
    EXPECT_EQ(window->render({}, 10).text(), "2");
}


// A window told its size; a frame takes two rows of it, a stack gives each
// child what those above it left.
TEST(Containers, WindowsAreToldTheRowsTheyHave) {
    std::vector<std::pair<int, int>> asked;
    const auto sized = [&asked](int width, int height) {
        asked.emplace_back(width, height);
        return Fragments{{"", "a\nb"}};
    };
    const auto stack = make_vstack({make_window(sized), make_frame(make_window(sized), "T")});
    // The first window gets all 7 rows and fills 2, leaving 5. The frame takes 2 rows and 2
    // columns of those, so its window is asked for (8, 3).
    Screen s = stack->render({.width = 10, .height = 7}, 10);
    EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{{10, 7}, {8, 3}}));
    EXPECT_EQ(row_texts(s),
              (std::vector<std::string>{"a", "b", "┌─ T ────┐", "│a       │", "│b       │", "└────────┘"}));

    // With no row left inside it, the frame is left out and the body has them all.
    asked.clear();
    // Two rows leave nothing inside a border, so the frame is dropped and its window gets (10, 2).
    s = make_frame(make_window(sized), "T")->render({.width = 10, .height = 2}, 10);
    EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{{10, 2}}));
    EXPECT_EQ(row_texts(s), (std::vector<std::string>{"a", "b"}));

    // Past the bottom a child is told it has no rows.
    asked.clear();
    // Each window fills 2 rows, so the second is told 1 row and the third none.
    make_vstack({make_window(sized), make_window(sized), make_window(sized)})->render({.width = 10, .height = 3}, 10);
    EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{{10, 3}, {10, 1}, {10, 0}}));
}

}  // namespace
}  // namespace mirvel::term
