#pragma once
// Text helpers shared by every module: Unicode-aware trimming and case,
// UTF-8 decoding, display widths, and making outside text safe to show.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirvel::util {

// White space as Unicode defines it (the set that str.isspace() of the
// reference runtime accepts).
bool is_unicode_space(char32_t cp);

std::string trim(std::string_view text);
std::string trim_left(std::string_view text);
std::string trim_right(std::string_view text);

// Trimmed text, or no value when the trimmed text is empty or there was none.
std::optional<std::string> clean_optional(const std::optional<std::string>& text);

std::string to_lower(std::string_view text);  // Unicode lower-case mapping
std::string ascii_lower(std::string_view text);

bool starts_with(std::string_view text, std::string_view prefix);
bool ends_with(std::string_view text, std::string_view suffix);
bool contains(std::string_view text, std::string_view needle);
std::vector<std::string> split(std::string_view text, char separator);

// UTF-8 (see util/utf8.hpp): U+FFFD for each maximal invalid subsequence.
std::u32string decode_utf8(std::string_view text);
std::string encode_utf8(std::u32string_view text);
void append_utf8(std::string& out, char32_t cp);

// The text followed by blanks up to `width` code points (as it is when it is
// that long already).
std::string pad_right(const std::string& text, std::size_t width);
// Replaces invalid byte sequences with U+FFFD.
std::string valid_utf8(std::string_view text);

// Columns a text takes on a terminal (wide characters 2, combining marks 0).
int char_width(char32_t cp);
int display_width(std::string_view text);

// Removes C0 and C1 control characters except newline and tab (so the text can
// carry no terminal escape sequence) and repairs invalid UTF-8.
std::string strip_controls(std::string_view text);
// Escapes console markup so that "[red]" in outside text is shown literally.
// Percent-encoding of URL parts: ASCII letters, digits, "-._~" and the bytes of
// `safe` are kept, a blank becomes `space` ("+" in form values and query
// strings, "%20" elsewhere), every other byte becomes "%XX".
std::string percent_encode(std::string_view text, std::string_view safe = "", std::string_view space = "%20");

std::string escape_markup(std::string_view text);
// Both: outside text (from the service, a file, the history) made safe to show.
std::string safe_text(std::string_view text);
// One-line form for traces: control characters written as \n, \x1b and so on.
std::string escape_controls(std::string_view text);

}  // namespace mirvel::util
