#pragma once
// Decimal digits of every script, as number readers of typed replies and
// command-line values accept them.

namespace mirvel::util {

// A decimal digit of any script (Unicode category Nd).
bool is_decimal_digit(char32_t cp);

// The value (0 to 9) of a decimal digit.
int digit_value(char32_t cp);

}  // namespace mirvel::util
