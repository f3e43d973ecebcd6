/*
 * Checks the JSON helpers. to_json_text writes values in a fixed text format, float_text and
 * text_form give textual forms, is_truthy tests for zero and empty values, and parse_json returns
 * an empty optional with an error message on failure. Later tests cover nesting past
 * MAX_JSON_DEPTH, where the deep part is cut, and the non-finite numbers that are read and written
 * as bare words.
 */
#include "util/json_text.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <string>

using mirvel::util::Json;
using mirvel::util::to_json_text;

TEST(JsonText, SeparatorsAndOrderOnOneLine) {
    Json v = Json::object();
    v["type"] = "query";
    v["list"] = Json::array({1, "a", nullptr, true});
    v["empty"] = Json::object();
    // Keys come out in insertion order, with ", " and ": " between items, all on one line.
    EXPECT_EQ(to_json_text(v), R"({"type": "query", "list": [1, "a", null, true], "empty": {}})");
}

TEST(JsonText, IndentedUsesCommaWithoutSpace) {
    Json v = Json::object();
    v["a"] = 1;
    v["b"] = Json::array({1, 2});
    // With indent set, each item ends with a bare comma before the newline.
    EXPECT_EQ(to_json_text(v, {.ensure_ascii = true, .indent = 2}), "{\n  \"a\": 1,\n  \"b\": [\n    1,\n    2\n  ]\n}");
}

TEST(JsonText, NonAsciiKeptOrEscaped) {
    Json v = "h\xC3\xA9 \xF0\x9F\x98\x80\n\x01";
    EXPECT_EQ(to_json_text(v), "\"h\xC3\xA9 \xF0\x9F\x98\x80\\n\\u0001\"");
    EXPECT_EQ(to_json_text(v, {.ensure_ascii = true}), "\"h\\u00e9 \\ud83d\\ude00\\n\\u0001\"");
}

TEST(JsonText, FloatsLikeTheReferenceFormat) {
    struct Case {
        double value;
        const char* text;
    };
    // Whole floats keep ".0". Exponent form starts at 1e16 and below 1e-4, with a sign and at
    // least two exponent digits.
    const Case cases[] = {{1.0, "1.0"},     {0.1, "0.1"},       {1e16, "1e+16"},  {1e15, "1000000000000000.0"},
                          {1e-5, "1e-05"},  {0.0001, "0.0001"}, {-2.5, "-2.5"},   {1765740000.123456, "1765740000.123456"}};
    for (const auto& c : cases) EXPECT_EQ(mirvel::util::float_text(c.value), c.text) << c.text;
}

TEST(JsonText, TextFormAndTruthiness) {
    EXPECT_EQ(mirvel::util::text_form(Json(true)), "True");
    EXPECT_EQ(mirvel::util::text_form(Json(nullptr)), "None");
    EXPECT_EQ(mirvel::util::text_form(Json(42)), "42");
    // text_form quotes strings with single quotes and writes true and null as True and None.
    EXPECT_EQ(mirvel::util::text_form(Json::parse(R"({"a": [1, "x"]})")), "{'a': [1, 'x']}");
    EXPECT_FALSE(mirvel::util::is_truthy(Json(0)));
    EXPECT_FALSE(mirvel::util::is_truthy(Json("")));
    EXPECT_FALSE(mirvel::util::is_truthy(Json::array()));
    // Zero, the empty string and the empty array are falsy; the string "0" is not empty, so it is
    // truthy.
    EXPECT_TRUE(mirvel::util::is_truthy(Json("0")));
}

TEST(JsonText, ParseErrorWithoutLibraryPrefix) {
    std::string error;
    EXPECT_FALSE(mirvel::util::parse_json("{", &error));
    // The message must not carry the library's "[json.exception" prefix, yet it must still say
    // something.
    EXPECT_EQ(error.find("[json.exception"), std::string::npos);
    EXPECT_FALSE(error.empty());
}

namespace {

// Wraps inner in depth brackets on each side: nested_lists(2, "1") gives "[[1]]".
std::string nested_lists(int depth, const std::string& inner) {
    return std::string(static_cast<std::size_t>(depth), '[') + inner + std::string(static_cast<std::size_t>(depth), ']');
}

}  // namespace

// A value nested far beyond any real one: writing it as text, or copying it
// bounded, must not run out of stack; the deep part is shown as "…".
TEST(JsonText, DeepValuesWrittenWithTheDeepPartCut) {
    const int depth = 100000;
    std::string error;
    // UNLIMITED_JSON_DEPTH lets the 100000-level text parse at all, so the writers can be tested
    // on it.
    const auto parsed = mirvel::util::parse_json(nested_lists(depth, "\"x\""), &error, mirvel::util::UNLIMITED_JSON_DEPTH);
    ASSERT_TRUE(parsed) << error;

    const int kept = mirvel::util::MAX_JSON_DEPTH;
    // Both writers stop at MAX_JSON_DEPTH and put "…" in place of the rest, as a quoted string in
    // JSON and bare in text_form.
    EXPECT_EQ(to_json_text(*parsed), nested_lists(kept, "\"\u2026\""));
    EXPECT_EQ(mirvel::util::text_form(*parsed), nested_lists(kept, "\u2026"));
    EXPECT_EQ(to_json_text(mirvel::util::bounded_copy(*parsed)), nested_lists(kept, "\"\u2026\""));
    // bounded_copy with a limit of 2 keeps two lists and stores "…" as a string value, which
    // text_form then quotes.
    EXPECT_EQ(mirvel::util::text_form(mirvel::util::bounded_copy(*parsed, 2)), "[['…']]");

    // Up to the limit nothing is cut, and files and options are read only up to it.
    const std::string at_limit = nested_lists(kept, "1");
    const auto within = mirvel::util::parse_json(at_limit);
    ASSERT_TRUE(within);
    EXPECT_EQ(to_json_text(*within), at_limit);
    EXPECT_FALSE(mirvel::util::parse_json(nested_lists(kept + 1, "1"), &error));
    // By default parse_json accepts exactly MAX_JSON_DEPTH levels, 256 by this message, and fails
    // one level deeper.
    EXPECT_EQ(error, "nesting too deep: more than 256 levels of lists and objects");
    EXPECT_FALSE(mirvel::util::parse_json(nested_lists(depth, "1")));
}

// NaN, Infinity and -Infinity are read as numbers and written back the same
// way (as the reference runtime's JSON module does); inside texts they are text.
TEST(JsonText, NonFiniteNumbersReadAndWrittenBack) {
    struct Case {
        std::string text;
        // An empty written value marks text that parse_json must reject.
        std::string written;  // no value: not JSON
    };
    // Only the exact words NaN, Infinity and -Infinity are read as numbers. -NaN, +Infinity,
    // lowercase nan and NaNx fail, and the same words inside strings or keys stay text.
    const Case cases[] = {
        {R"({"type": "complete", "score": NaN})", R"({"type": "complete", "score": NaN})"},
        {R"([Infinity,-Infinity, NaN ])", R"([Infinity, -Infinity, NaN])"},
        {R"({"a": "NaN Infinity -Infinity", "b": [{"c": -Infinity}]})",
         R"({"a": "NaN Infinity -Infinity", "b": [{"c": -Infinity}]})"},
        {R"({"q\"NaN": NaN})", R"({"q\"NaN": NaN})"},
        {"NaN", "NaN"},
        {"-NaN", ""},
        {"+Infinity", ""},
        {"nan", ""},
        {"[NaNx]", ""},
        {"\"\\u0000\"", "\"\\u0000\""},
    };
    for (const auto& c : cases) {
        const auto parsed = mirvel::util::parse_json(c.text);
        if (c.written.empty()) {
            EXPECT_FALSE(parsed) << c.text;
            continue;
        }
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(to_json_text(*parsed), c.written) << c.text;
    }
    const auto score = mirvel::util::parse_json(R"({"score": NaN})");
    ASSERT_TRUE(score);
    // NaN is held as a floating-point number, not as a string.
    EXPECT_TRUE((*score)["score"].is_number_float());
    EXPECT_TRUE(std::isnan((*score)["score"].get<double>()));
}
