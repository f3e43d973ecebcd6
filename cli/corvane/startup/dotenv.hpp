#pragma once
// The ".env" file: settings for this program kept beside the project it runs in.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mirvel::corvane {

// The assignments of a .env text, in file order (a later one for the same name
// wins when they are applied). Lines are `NAME=value`, optionally after
// `export `; blank lines and `#` comments are skipped. Unquoted values are
// trimmed and end at a " #" comment; 'single quotes' keep their text as is;
// "double quotes" understand \n, \t, \", \\. Quoted values may span lines.
// Nothing is interpolated. Lines that cannot be read are skipped.
std::vector<std::pair<std::string, std::string>> parse_dotenv(std::string_view text);

// Loads "./.env" (the current working directory only, never a parent) into
// the environment. A variable that is already set, even to the empty text,
// keeps its value. A missing file, or one that is no regular file, is no error;
// a file that exists but cannot be read throws std::system_error.
void load_dotenv();

}  // namespace mirvel::corvane
