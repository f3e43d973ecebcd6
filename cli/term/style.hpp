#pragma once
// Style sheets that map the styles of fragments (term/fragments.hpp) to
// terminal attributes (SGR sequences).
//
// A fragment's style is a space-separated list of words: "class:<name>" names
// a class of the style sheet ("class:a,b" two of them; "class:a.b" applies the
// rules of "a" and then of "a.b"), any other word is a style word itself.
// Style words: bold, italic, underline, blink, reverse, hidden, strike (each
// also with "no" in front to switch it off), a colour ("ansired",
// "ansibrightcyan", ..., "#rrggbb", "default") for the text, or "bg:" and a
// colour for the background; "fg:" may stand before a text colour. Later
// words win over earlier ones.

#include "term/fragments.hpp"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mirvel::term {

// A fragment with this style and no text marks where the terminal cursor is
// shown; without one the cursor stays hidden.
inline constexpr std::string_view CURSOR_POSITION = "[cursor]";

struct TextAttributes {
    std::optional<std::string> foreground;  // SGR parameters, e.g. "96" or "38;2;1;2;3"
    std::optional<std::string> background;
    std::optional<bool> bold;
    std::optional<bool> italic;
    std::optional<bool> underline;
    std::optional<bool> blink;
    std::optional<bool> reverse;
    std::optional<bool> hidden;
    std::optional<bool> strike;

    // Values set in `over` replace ours.
    void apply(const TextAttributes& over);
    bool operator==(const TextAttributes&) const = default;
};

// Parses style words; throws std::invalid_argument naming an unknown word.
TextAttributes parse_style(std::string_view style);

// The SGR sequence that sets exactly these attributes, starting from a reset
// ("\x1b[0m" for none).
std::string sgr_sequence(const TextAttributes& attributes);

class StyleSheet {
public:
    StyleSheet() = default;
    // Rules of class name and style words, in order; throws
    // std::invalid_argument for a style word that is not known.
    StyleSheet(std::initializer_list<std::pair<std::string, std::string>> rules);

    // Adds the rules of `other` after ours (its rules win).
    void add(const StyleSheet& other);

    // The attributes of a fragment style; unknown classes add nothing and
    // unknown style words are ignored here.
    TextAttributes resolve(std::string_view style) const;
    std::string sgr(std::string_view style) const { return sgr_sequence(resolve(style)); }

    const std::vector<std::pair<std::string, TextAttributes>>& rules() const { return rules_; }

private:
    std::vector<std::pair<std::string, TextAttributes>> rules_;
};

}  // namespace mirvel::term
