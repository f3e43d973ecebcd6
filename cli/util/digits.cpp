#include "util/digits.hpp"

#include <utf8proc.h>

namespace mirvel::util {

bool is_decimal_digit(char32_t cp) {
    if (cp >= U'0' && cp <= U'9') return true;
    if (cp < 0x80) return false;
    return utf8proc_category(static_cast<utf8proc_int32_t>(cp)) == UTF8PROC_CATEGORY_ND;
}

// Unicode keeps the decimal digits of every script in runs of ten that start
// at zero, so a digit's value is its place in its run.
int digit_value(char32_t cp) {
    if (cp >= U'0' && cp <= U'9') return static_cast<int>(cp - U'0');
    int before = 0;
    while (before < 64 && cp > static_cast<char32_t>(before) && is_decimal_digit(cp - static_cast<char32_t>(before) - 1))
        ++before;
    return before % 10;
}

}  // namespace mirvel::util
