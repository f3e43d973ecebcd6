#include "util/json_text.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

// One U+FFFD per maximal invalid subsequence, wherever outside bytes are
// decoded: shown text, code points, and JSON text written from a value.
TEST(Utf8, OneReplacementPerMaximalInvalidSubsequence) {
    struct Case {
        std::string bytes, shown;
    };
    const Case cases[] = {
        {"a\xff\xfe" "b\xe2\x82" "c", "a\uFFFD\uFFFDb\uFFFDc"},
        {"\xe2\x82\xac", "\u20ac"},
        {"\xf0\x9f\x98\x80", "\U0001F600"},
        {"\xf0\x9f\x98", "\uFFFD"},                      // cut short at the end
        {"\xf0\x9f" "x", "\uFFFDx"},                      // cut short before another character
        {"\xc0\xaf", "\uFFFD\uFFFD"},                     // overlong: lead cannot start a sequence
        {"\xe0\x80\xaf", "\uFFFD\uFFFD\uFFFD"},           // overlong three-byte form
        {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},           // surrogate
        {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"}, // above U+10FFFF
        {"\xf5\x80", "\uFFFD\uFFFD"},
        {"\x80\x80", "\uFFFD\uFFFD"},                     // stray continuation bytes, one each
        {"\xe1\x80\xe2\xf0\x91\x92\xf1\xbf\x41", "\uFFFD\uFFFD\uFFFD\uFFFDA"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mirvel::util::valid_utf8(c.bytes), c.shown) << c.shown;
        EXPECT_EQ(mirvel::util::encode_utf8(mirvel::util::decode_utf8(c.bytes)), c.shown) << c.shown;
        EXPECT_EQ(mirvel::util::to_json_text(c.bytes), mirvel::util::to_json_text(c.shown)) << c.shown;
        EXPECT_EQ(mirvel::util::is_valid_utf8(c.bytes), c.bytes == c.shown) << c.shown;
    }
}
