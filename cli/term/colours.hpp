#pragma once
// The terminal's colours, one table for both ways the program names them:
// console markup ("[red]", "[bright_cyan]", "[grey]") and style sheets
// ("ansired", "ansibrightcyan", "ansidarkgray").

#include <optional>
#include <string_view>

namespace mirvel::term {

enum class ColourNames { markup, style_sheet };

// The SGR code of a colour name for the text (a background is the code + 10);
// no value for a name the chosen vocabulary does not have.
std::optional<int> colour_code(std::string_view name, ColourNames names);

}  // namespace mirvel::term
