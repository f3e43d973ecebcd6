/*
 * Tests percent_encode and safe_text on fixed inputs against exact expected outputs.
 */
#include "util/text.hpp"

#include <gtest/gtest.h>

#include <string>

using mirvel::util::percent_encode;

TEST(PercentEncode, KeepsUnreservedAndSafeBytesOnly) {
    struct Case {
        std::string text, safe, space, expected;
    };
    // Bytes outside the unreserved set and the safe list, including a literal + or %, become
    // uppercase %XX, one per UTF-8 byte; a space takes the given form instead.
    const Case cases[] = {
        {"abc-XYZ_0.9~", "", "%20", "abc-XYZ_0.9~"},
        {"a b", "", "+", "a+b"},
        {"a b", "", "%20", "a%20b"},
        {"a/b?c=d&e#f", "", "+", "a%2Fb%3Fc%3Dd%26e%23f"},
        {"a/b?c", "/", "%20", "a/b%3Fc"},
        {"+%", "", "+", "%2B%25"},
        {"é", "", "+", "%C3%A9"},
        {std::string("\0\n", 2), "", "+", "%00%0A"},
        {"", "", "+", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(percent_encode(c.text, c.safe, c.space), c.expected) << c.text;
}

TEST(SafeText, ControlsRemovedAndMarkupEscaped) {
    // The escape byte is dropped but the text after it is kept; brackets and backslashes each get
    // a leading backslash.
    EXPECT_EQ(mirvel::util::safe_text("\x1b[31mred[/]\\"), "\\[31mred\\[/]\\\\");
    // Newline and tab survive, while carriage return and DEL are removed.
    EXPECT_EQ(mirvel::util::safe_text("line\nnext\ttab\r\x7f"), "line\nnext\ttab");
}
