#pragma once
// Styled text as a list of (style, text) fragments, for styled text that is
// built up piece by piece and measured or laid out: what the inline
// applications draw (prompt, question form, session picker) and the
// renderer's lines. A line the program prints whole, as written (a notice, a
// slash command's reply, a sign-in or upgrade message), is console markup
// instead (term/console.hpp: "[dim]…[/dim]"); the renderer's lines become
// markup too when they are printed.
//
// A style is a space-separated list of words, read by whatever draws the
// fragments: the inline applications draw them through a style sheet
// (term/style.hpp: "class:prompt", "ansicyan", "bg:ansiblue"), printed output
// turns them into console markup (term/console.hpp: "bold red", "dim",
// "bright_cyan"). Both read their colour names from the one colour table
// (term/colours.hpp).

#include <string>
#include <string_view>
#include <vector>

namespace mirvel::term {

struct Fragment {
    std::string style;
    std::string text;

    bool operator==(const Fragment&) const = default;
};
using Fragments = std::vector<Fragment>;

// The text of all fragments joined, without styles.
std::string fragments_text(const Fragments& fragments);

// Adds text in a style, merged into the last fragment when that has the same
// style. Empty text adds nothing.
void append_fragment(Fragments& fragments, std::string_view style, std::string_view text);

}  // namespace mirvel::term
