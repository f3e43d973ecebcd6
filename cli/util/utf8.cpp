#include "util/utf8.hpp"

namespace mirvel::util {

std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    // Sequence length and the range the second byte must fall in, which rules
    // out overlong forms, surrogates and values above U+10FFFF; later bytes
    // are 0x80..0xBF.
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    char32_t cp = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) low = 0xA0;
        if (b0 == 0xED) high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        cp = b0 & 0x07;
        if (b0 == 0xF0) low = 0x90;
        if (b0 == 0xF4) high = 0x8F;
    } else {
        ++i;
        return std::nullopt;
    }
    std::size_t k = 1;
    for (; k < length; ++k) {
        if (i + k >= text.size()) break;
        const auto b = static_cast<unsigned char>(text[i + k]);
        if (b < low || b > high) break;
        cp = (cp << 6) | (b & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    // A sequence cut short is one invalid subsequence: the lead byte and the
    // continuation bytes that could still have belonged to it.
    i += k;
    if (k < length) return std::nullopt;
    return cp;
}

char32_t next_code_point_or_replacement(std::string_view text, std::size_t& i) {
    return next_code_point(text, i).value_or(REPLACEMENT_CHARACTER);
}

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size())
        if (!next_code_point(text, i)) return false;
    return true;
}

}  // namespace mirvel::util
