#include "term/colours.hpp"

namespace mirvel::term {
namespace {

struct Colour {
    int code;                     // SGR code for the text
    std::string_view markup;      // name in console markup; empty: none
    std::string_view style_sheet; // name in style sheets; empty: none
};

// The two vocabularies differ: markup's "white" is style sheets' "ansigray"
// (code 37), and style sheets' "ansiwhite" is markup's "bright_white" (97).
constexpr Colour COLOURS[] = {
    {30, "black", "ansiblack"},
    {31, "red", "ansired"},
    {32, "green", "ansigreen"},
    {33, "yellow", "ansiyellow"},
    {34, "blue", "ansiblue"},
    {35, "magenta", "ansimagenta"},
    {36, "cyan", "ansicyan"},
    {37, "white", "ansigray"},
    {90, "bright_black", "ansibrightblack"},
    {90, "grey", "ansidarkgray"},
    {90, "gray", ""},
    {91, "bright_red", "ansibrightred"},
    {92, "bright_green", "ansibrightgreen"},
    {93, "bright_yellow", "ansibrightyellow"},
    {94, "bright_blue", "ansibrightblue"},
    {95, "bright_magenta", "ansibrightmagenta"},
    {96, "bright_cyan", "ansibrightcyan"},
    {97, "bright_white", "ansiwhite"},
    {39, "default", "default"},
};

}  // namespace

std::optional<int> colour_code(std::string_view name, ColourNames names) {
    if (name.empty()) return std::nullopt;
    for (const auto& c : COLOURS)
        if ((names == ColourNames::markup ? c.markup : c.style_sheet) == name) return c.code;
    return std::nullopt;
}

}  // namespace mirvel::term
