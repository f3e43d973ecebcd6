/*
 * Checks that style strings parse into SGR sequences and that a StyleSheet resolves "class:" names
 * through its rules. Every sequence starts with 0 to reset, then gives the attributes, then the
 * foreground, then the background.
 */
#include "term/style.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace mirvel::term {
namespace {

TEST(Style, WordsBecomeSgrParameters) {
    const struct {
        const char* style;
        const char* sgr;
    } cases[] = {
        {"", "\x1b[0m"},
        {"bold ansibrightcyan", "\x1b[0;1;96m"},
        {"italic ansibrightblack", "\x1b[0;3;90m"},
        {"ansibrightblack bg:ansiblack", "\x1b[0;90;40m"},
        {"fg:ansired bg:ansiwhite", "\x1b[0;31;107m"},
        {"bold nobold", "\x1b[0m"},
        {"underline reverse", "\x1b[0;4;7m"},
        {"#ff8000 bg:#000010", "\x1b[0;38;2;255;128;0;48;2;0;0;16m"},
        {"ansired ansigreen", "\x1b[0;32m"},  // the later colour wins
    };
    // Later words override earlier ones: nobold cancels bold, and when two foreground colours are
    // given only the last one is emitted.
    for (const auto& c : cases) EXPECT_EQ(sgr_sequence(parse_style(c.style)), c.sgr) << c.style;
}

TEST(Style, UnknownWordsFailWhenTheSheetIsBuilt) {
    EXPECT_THROW(parse_style("bold sparkly"), std::invalid_argument);
    EXPECT_THROW(parse_style("bg:#12"), std::invalid_argument);
    // Malformed hex and unknown colour names are rejected at parse time, so building the sheet
    // throws instead of a later lookup failing.
    EXPECT_THROW(StyleSheet({{"x", "ansipurple"}}), std::invalid_argument);
}

TEST(StyleSheet, ResolvesClassesInOrder) {
    const StyleSheet sheet({
        {"menu", "bg:ansigray ansiblack"},
        {"menu.current", "bg:ansicyan"},
        {"title", "bold ansibrightcyan"},
        {"hint", "ansibrightblack"},
    });
    EXPECT_EQ(sheet.sgr("class:title"), "\x1b[0;1;96m");
    // A dotted class applies its parent first.
    EXPECT_EQ(sheet.sgr("class:menu.current"), "\x1b[0;30;46m");
    // Several classes, and plain words after them, each later one winning.
    EXPECT_EQ(sheet.sgr("class:title,hint"), "\x1b[0;1;90m");
    // The plain word underline adds 4, and 4 comes before the colour whatever its place in the
    // string.
    EXPECT_EQ(sheet.sgr("class:hint underline"), "\x1b[0;4;90m");
    // Unknown classes and the cursor marker add nothing.
    EXPECT_EQ(sheet.sgr("class:nothing"), "\x1b[0m");
    EXPECT_EQ(sheet.sgr(std::string(CURSOR_POSITION)), "\x1b[0m");
}

TEST(StyleSheet, AddedRulesWinOverEarlierOnes) {
    StyleSheet base({{"menu", "bg:ansigray ansiblack"}});
    base.add(StyleSheet({{"menu", "bg:ansiblue"}}));
    // The added rule replaces only the background; the foreground 30 from the earlier menu rule
    // stays.
    EXPECT_EQ(base.sgr("class:menu"), "\x1b[0;30;44m");
}

}  // namespace
}  // namespace mirvel::term
