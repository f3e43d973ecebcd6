#pragma once
// The one UTF-8 decoder. Bytes that are not UTF-8 decode as U+FFFD once per
// maximal invalid subsequence (the Unicode standard's recommended practice,
// and what Python's errors="replace" gives): "a\xff\xfeb\xe2\x82c" decodes as
// a, U+FFFD, U+FFFD, b, U+FFFD, c. Overlong forms, surrogates and code points
// above U+10FFFF are invalid.

#include <cstddef>
#include <optional>
#include <string_view>

namespace mirvel::util {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// Decodes the code point at `i` and moves `i` past it. For bytes that are not
// UTF-8 there is no value, and `i` moves past one maximal invalid subsequence
// (at least one byte). `i` must be below `text.size()`.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i);

// The same, with U+FFFD for each maximal invalid subsequence.
char32_t next_code_point_or_replacement(std::string_view text, std::size_t& i);

bool is_valid_utf8(std::string_view text);

}  // namespace mirvel::util
