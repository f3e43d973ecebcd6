#include "term/console.hpp"

#include <gtest/gtest.h>

#include <string>

namespace mirvel::term {
namespace {

// Markup colours and style-sheet colours come from one table but keep their
// own names: markup's "white" is the dim white (37), the style sheets'
// "ansiwhite" the bright one (97, see the style tests).
TEST(ConsoleMarkup, StyleWordsToSgr) {
    const struct {
        const char* style;
        const char* sgr;  // nullptr: not a style
    } cases[] = {
        {"bold", "1"},
        {"dim", "2"},
        {"link", "4;34"},
        {"bold green", "1;32"},
        {"white", "37"},
        {"bright_white", "97"},
        {"grey", "90"},
        {"gray", "90"},
        {"bright_black", "90"},
        {"bright_cyan", "96"},
        {"default", "39"},
        {"  red  ", "31"},
        // Style-sheet names are not markup.
        {"ansired", nullptr},
        {"ansiwhite", nullptr},
        {"bold purple", nullptr},
        {"not", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.style);
        const auto sgr = style_to_sgr(c.style);
        if (c.sgr) {
            ASSERT_TRUE(sgr.has_value());
            EXPECT_EQ(*sgr, c.sgr);
        } else {
            EXPECT_FALSE(sgr.has_value());
        }
    }
}

TEST(ConsoleMarkup, RendersWithAndWithoutColour) {
    const struct {
        const char* markup;
        const char* coloured;
        const char* plain;
    } cases[] = {
        {"[red]x[/red] y", "\x1b[31mx\x1b[0m y", "x y"},
        {"[bold green]ok[/bold green]", "\x1b[1;32mok\x1b[0m", "ok"},
        {"[dim]a[cyan]b[/cyan]c[/dim]", "\x1b[2ma\x1b[36mb\x1b[0m\x1b[2mc\x1b[0m", "abc"},
        {"[bold]open", "\x1b[1mopen\x1b[0m", "open"},
        // Unknown tags, closers that close nothing and escaped brackets stay text.
        {"[purple]x", "[purple]x", "[purple]x"},
        {"x[/red]", "x[/red]", "x[/red]"},
        {"\\[red]x", "[red]x", "[red]x"},
        {"list[0]", "list[0]", "list[0]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.markup);
        EXPECT_EQ(render_markup(c.markup, true), c.coloured);
        EXPECT_EQ(render_markup(c.markup, false), c.plain);
    }
}

}  // namespace
}  // namespace mirvel::term
