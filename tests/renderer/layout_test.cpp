/*
 * Tests how lines of styled fragments are broken to a width and how markdown tables and code
 * blocks are laid out within one. Parameterised cases give wrap a Line and a width and compare the
 * unstyled text that plain joins. Other tests check that prefixes and styles carry across breaks,
 * that addresses stay whole, that widest_word follows wrap's break points and that inputs of
 * megabytes lay out in one pass. The markdown tests compare each rendered line's text, or check
 * that no line is wider than the screen.
 */
#include "renderer/layout.hpp"
#include "renderer/markdown.hpp"
#include "lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace mirvel::renderer;

using renderer_test::plain;

// content is a Line of {style, text} fragments; expected holds the wrapped lines' texts joined by
// line ends.
struct WrapCase {
    const char* name;
    Line content;
    int width;
    std::string expected;
};

class Wrapping : public testing::TestWithParam<WrapCase> {};

TEST_P(Wrapping, BreaksWhereTheTextAllows) {
    // Both prefixes are empty here, so each line may use the whole width.
    EXPECT_EQ(plain(wrap(GetParam().content, GetParam().width, {}, {})), GetParam().expected);
}

// Each ideograph takes two columns, so width 10 holds five of them ("日本語の文"). In the punctuation
// case, width 8 holds "あいうえ", but "。" may not start a line, so "え" moves down with it. Addresses
// stay on one line even past width 20, and width 0 turns wrapping off.
INSTANTIATE_TEST_SUITE_P(
    Lines, Wrapping,
    testing::Values(
        WrapCase{"words", {{"", "one two three"}}, 7, "one two\nthree"},
        WrapCase{"blanks_collapse_and_never_start_a_line", {{"", "  one   two   three  "}}, 7, "one two\nthree"},
        WrapCase{"hard_break", {{"", "a\nb"}}, 20, "a\nb"},
        WrapCase{"plain_ideographs_fill_lines", {{"", "日本語の文章はどこでも折り返せます"}}, 10,
                 "日本語の文\n章はどこで\nも折り返せ\nます"},
        WrapCase{"ideographs_after_a_bold_span", {{"bold", "太字"}, {"", "の後に続く日本語の文章です"}}, 10,
                 "太字の後に\n続く日本語\nの文章です"},
        WrapCase{"ideographs_after_inline_code", {{"", "see "}, {"cyan", "main.cpp"}, {"", "を開いて確認してください"}},
                 16, "see main.cppを開\nいて確認してくだ\nさい"},
        WrapCase{"ideographs_then_a_styled_word", {{"", "これは"}, {"bold", "重要"}, {"", "です"}}, 8,
                 "これは重\n要です"},
        WrapCase{"no_line_starts_with_closing_punctuation", {{"", "あいうえ。かき"}}, 8, "あいう\nえ。かき"},
        WrapCase{"no_line_ends_with_an_opening_bracket", {{"", "あいう「かき」"}}, 8, "あいう\n「かき」"},
        WrapCase{"small_kana_stays_with_its_syllable", {{"", "あいうきょう"}}, 8, "あいう\nきょう"},
        WrapCase{"latin_word_between_ideographs_stays_whole", {{"", "日本語Englishの単語"}}, 10,
                 "日本語\nEnglishの\n単語"},
        WrapCase{"long_word_is_cut", {{"", "abcdefghijkl"}}, 10, "abcdefghij\nkl"},
        WrapCase{"long_word_starts_its_own_line", {{"", "ab abcdefghijkl"}}, 10, "ab\nabcdefghij\nkl"},
        WrapCase{"address_stays_one_run",
                 {{"", "see "}, {"link", "https://example.com/a/very/long/path?checkout=2024-11-04&guests=2"},
                  {"", " for more"}},
                 20, "see\nhttps://example.com/a/very/long/path?checkout=2024-11-04&guests=2\nfor more"},
        WrapCase{"address_in_parentheses", {{"dim", "text (https://example.com/a/very/long/path)"}}, 16,
                 "text\n(https://example.com/a/very/long/path)"},
        WrapCase{"www_address", {{"", "go www.example.com/a-long-path-here now"}}, 12,
                 "go\nwww.example.com/a-long-path-here\nnow"},
        WrapCase{"no_width_no_wrap", {{"", "one two three"}}, 0, "one two three"}),
    [](const testing::TestParamInfo<WrapCase>& info) { return info.param.name; });

TEST(Wrapping, PrefixesAndStylesCarryOver) {
    // The first line is "> " (2 columns) plus "太字の後" (8), exactly 10. The bold span closes where
    // its text ends, and the second line takes the continuation prefix "  ".
    const auto lines = wrap(Line{{"bold", "太字"}, {"", "の後に続く"}}, 10, Line{{"cyan", "> "}}, Line{{"", "  "}});
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(to_markup(lines[0]), "[cyan]> [/cyan][bold]太字[/bold]の後");
    EXPECT_EQ(to_markup(lines[1]), "  に続く");
}

TEST(Wrapping, AnAddressGetsNoBreakOrStyleInside) {
    const std::string url = "https://example.com/search?q=" + std::string(300, 'x') + "&checkout=2024-11-04";
    // The address is far wider than 60 columns, so it takes a whole continuation line of its own
    // and stays one unbroken link fragment.
    const auto lines = wrap(Line{{"", "Book here: "}, {"link", url}}, 60, Line{{"", " • "}}, Line{{"", "   "}});
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(to_markup(lines[1]), "   [link]" + url + "[/link]");
}

TEST(Wrapping, WidestWordFollowsTheSameBreaks) {
    // Ideographs can break anywhere, so the widest word in "日本語" is one ideograph, 2 columns. The
    // 19-character address counts as one word.
    EXPECT_EQ(widest_word(Line{{"", "one three"}}), 5);
    EXPECT_EQ(widest_word(Line{{"bold", "日本語"}}), 2);
    EXPECT_EQ(widest_word(Line{{"", "a https://x.io/abcdef b"}}), 19);
}

// Megabytes without a blank: the layout is linear in the text, so these end
// at once (a quadratic one took minutes).
TEST(Wrapping, AHugeWordIsLaidOutInOnePass) {
    // 4 << 20 is 4,194,304 characters; at 80 per line that is 52,428.8, which rounds up to 52,429
    // lines.
    const std::string word(4 << 20, 'x');
    const auto lines = wrap(Line{{"", word}}, 80, {}, {});
    ASSERT_EQ(lines.size(), (word.size() + 79) / 80);
    EXPECT_EQ(line_width(lines.front()), 80);

    const std::string url = "https://example.com/" + word;
    const auto one = wrap(Line{{"link", url}}, 80, {}, {});
    ASSERT_EQ(one.size(), 1U);
    EXPECT_EQ(one.front().front().text.size(), url.size());

    std::string ideographs;
    for (int i = 0; i < (1 << 20); ++i) ideographs += "字";
    // Each "字" takes two columns, so 40 fit in 80; 1,048,576 / 40 rounds up to 26,215 lines.
    EXPECT_EQ(wrap(Line{{"", ideographs}}, 80, {}, {}).size(), static_cast<std::size_t>(((1 << 20) + 39) / 40));

    const std::string half(2 << 20, 'y');
    EXPECT_EQ(render_markdown(half, 80).size(), (half.size() + 79) / 80);
    // A fenced block at width 82 keeps 80 columns for its text after the frame's two-column
    // prefix, and adds the two frame lines.
    EXPECT_EQ(render_markdown("```\n" + half + "\n```", 82).size(), (half.size() + 79) / 80 + 2);
}

TEST(Wrapping, VerbatimKeepsBlanksAndCutsByColumns) {
    // Blanks are kept and the text is cut every 4 columns: "  a ", " b  ", "c". In the second call
    // the "| " prefix leaves 3 columns, room for one ideograph, and the last line "字x" fills all
    // 3.
    EXPECT_EQ(plain(wrap_verbatim(Line{{"", "  a  b  c"}}, 4, {}, {})), "  a \n b  \nc");
    EXPECT_EQ(plain(wrap_verbatim(Line{{"", "漢字漢字x"}}, 5, {{"", "| "}}, {{"", "| "}})), "| 漢\n| 字\n| 漢\n| 字x");
}

// ---- tables and code at the width of the screen

std::string dashes(int count) {
    // The box-drawing dash is several bytes long, so it is appended count times instead of using
    // std::string(count, c).
    std::string out;
    for (int i = 0; i < count; ++i) out += "─";
    return out;
}

std::vector<std::string> rendered_rows(const std::string& source, int width) {
    std::vector<std::string> out;
    // fragments_text drops the styles, leaving only each line's visible text.
    for (const auto& line : render_markdown(source, width)) out.push_back(mirvel::term::fragments_text(line));
    return out;
}

void expect_fits(const std::string& source, int width) {
    // The streamed line text names the line that overflows when a check fails.
    for (const auto& line : render_markdown(source, width))
        EXPECT_LE(line_width(line), width) << mirvel::term::fragments_text(line);
}

const std::string PEOPLE =
    "| Name | Description |\n|---|---|\n| Alice | A rather long description of the first person |\n| Bob | Short |";

TEST(MarkdownLayout, ATableThatFitsIsDrawnAsBefore) {
    // At 80 columns, the Name column is as wide as "Alice" (5) and the Description column as wide
    // as its longest cell (45); the rule joins them with "─┼─".
    EXPECT_EQ(rendered_rows(PEOPLE, 80),
              (std::vector<std::string>{"Name  │ Description", dashes(5) + "─┼─" + dashes(45),
                                        "Alice │ A rather long description of the first person", "Bob   │ Short"}));
}

TEST(MarkdownLayout, ANarrowTableWrapsInsideItsCells) {
    // At 30 columns, Name keeps 5 and " │ " takes 3, leaving 22 for Description, whose cell wraps
    // into three lines. A rule is then drawn between rows.
    EXPECT_EQ(rendered_rows(PEOPLE, 30), (std::vector<std::string>{
                                             "Name  │ Description",
                                             dashes(5) + "─┼─" + dashes(22),
                                             "Alice │ A rather long",
                                             "      │ description of the",
                                             "      │ first person",
                                             dashes(5) + "─┼─" + dashes(22),
                                             "Bob   │ Short",
                                         }));
    expect_fits(PEOPLE, 30);
}

TEST(MarkdownLayout, ATableThatCannotFitBecomesRecords) {
    const std::string source =
        "| Vendor | Invoice | Amount | Status |\n|---|---|--:|---|\n"
        "| Northwind | INV-2024-0042 | 1200.50 | unmatched |\n| Contoso | INV-2024-0077 | 88.00 | open |";
    const auto lines = render_markdown(source, 30);
    // Four columns cannot fit in 30, so each row becomes a record of "Header: value" lines, with a
    // blank line between records.
    EXPECT_EQ(rendered_rows(source, 30), (std::vector<std::string>{
                                             "Vendor: Northwind",
                                             "Invoice: INV-2024-0042",
                                             "Amount: 1200.50",
                                             "Status: unmatched",
                                             "",
                                             "Vendor: Contoso",
                                             "Invoice: INV-2024-0077",
                                             "Amount: 88.00",
                                             "Status: open",
                                         }));
    // In each record line the header is bold and the value carries no style.
    EXPECT_EQ(lines[0][0].style, "bold");
    EXPECT_EQ(lines[0].back().style, "");
    expect_fits(source, 30);
}

TEST(MarkdownLayout, ARecordValueWrapsUnderItsHeader) {
    const std::string source = "| A | B |\n|---|---|\n| x | " + std::string(22, 'y') + " " + std::string(22, 'z') +
                               " |";
    // The 45-character value does not fit beside "B:" at width 24, so it goes below, indented two
    // blanks; each 22-character word then fills a line exactly (2 + 22 = 24).
    EXPECT_EQ(rendered_rows(source, 24),
              (std::vector<std::string>{"A: x", "B:", "  " + std::string(22, 'y'), "  " + std::string(22, 'z')}));
}

TEST(MarkdownLayout, TablesInsideListsAndCjkCellsFit) {
    const std::string source =
        "- item\n\n  | 項目 | 説明 |\n  |---|---|\n  | 速度 | 長い説明の文章がここに入ります。折り返しが必要です。 |";
    // The table sits inside a list item and has CJK cells; it is checked at three widths.
    for (const int width : {20, 30, 60}) expect_fits(source, width);
}

TEST(MarkdownLayout, CodeWrapsInsideItsFrame) {
    // The "│ " prefix leaves 8 columns at width 10, so the code is cut by columns with its blanks
    // kept ("│  long li"). An empty code line shows as a bare "│", and the fence's language goes
    // into the top border.
    EXPECT_EQ(rendered_rows("```python\nprint('a long line here')\n\nx = 1\n```", 10),
              (std::vector<std::string>{"╭─ python", "│ print('a", "│  long li", "│ ne here'", "│ )", "│", "│ x = 1",
                                        "╰─"}));
    // Inside a quote the whole frame takes the quote's "│ " prefix, and the tab between a and b
    // turns into three blanks.
    EXPECT_EQ(rendered_rows("> ```\n> a\tb\n> ```", 60), (std::vector<std::string>{"│ ╭─", "│ │ a   b", "│ ╰─"}));
    expect_fits("- list\n\n  ```\n  " + std::string(200, 'c') + "\n  ```", 40);
}

}  // namespace
