#include "util/json_text.hpp"

#include <gtest/gtest.h>

using mirvel::util::Json;
using mirvel::util::to_json_text;

TEST(JsonText, SeparatorsAndOrderOnOneLine) {
    Json v = Json::object();
    v["type"] = "query";
    v["list"] = Json::array({1, "a", nullptr, true});
    v["empty"] = Json::object();
    EXPECT_EQ(to_json_text(v), R"({"type": "query", "list": [1, "a", null, true], "empty": {}})");
}

TEST(JsonText, IndentedUsesCommaWithoutSpace) {
    Json v = Json::object();
    v["a"] = 1;
    v["b"] = Json::array({1, 2});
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
    const Case cases[] = {{1.0, "1.0"},     {0.1, "0.1"},       {1e16, "1e+16"},  {1e15, "1000000000000000.0"},
                          {1e-5, "1e-05"},  {0.0001, "0.0001"}, {-2.5, "-2.5"},   {1765740000.123456, "1765740000.123456"}};
    for (const auto& c : cases) EXPECT_EQ(mirvel::util::float_text(c.value), c.text) << c.text;
}

TEST(JsonText, TextFormAndTruthiness) {
    EXPECT_EQ(mirvel::util::text_form(Json(true)), "True");
    EXPECT_EQ(mirvel::util::text_form(Json(nullptr)), "None");
    EXPECT_EQ(mirvel::util::text_form(Json(42)), "42");
    EXPECT_EQ(mirvel::util::text_form(Json::parse(R"({"a": [1, "x"]})")), "{'a': [1, 'x']}");
    EXPECT_FALSE(mirvel::util::is_truthy(Json(0)));
    EXPECT_FALSE(mirvel::util::is_truthy(Json("")));
    EXPECT_FALSE(mirvel::util::is_truthy(Json::array()));
    EXPECT_TRUE(mirvel::util::is_truthy(Json("0")));
}

TEST(JsonText, ParseErrorWithoutLibraryPrefix) {
    std::string error;
    EXPECT_FALSE(mirvel::util::parse_json("{", &error));
    EXPECT_EQ(error.find("[json.exception"), std::string::npos);
    EXPECT_FALSE(error.empty());
}
