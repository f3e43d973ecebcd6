/*
 * Tests the reader for the --config option, which gives a JSON object or null. Absent or blank
 * text gives null, and text that parses as JSON must be an object. Any other text goes to a loose
 * reader that splits on commas outside quotes, cuts each pair at its first ":" (or at "=" when
 * there is no colon), trims and unquotes keys and values, and maps a few words to true, false and
 * null. Failures throw CliInvocationError in category config, with a hint that depends on whether
 * the text was JSON of the wrong kind or unreadable.
 */
#include "corvane/startup/config_payload.hpp"

#include "corvane/startup/cli_errors.hpp"

#include <gtest/gtest.h>

namespace mirvel::corvane {
namespace {

using util::Json;

TEST(ConfigPayload, NoPayloadForAbsentOrBlankOption) {
    for (const std::optional<std::string>& raw : {std::optional<std::string>{}, std::optional<std::string>{""},
                                                  std::optional<std::string>{" \t\n"}}) {
        EXPECT_TRUE(_parse_config_payload(raw).is_null());
    }
}

TEST(ConfigPayload, AcceptedPayloads) {
    // In the loose form, values stay strings even when they look like numbers. Only true, false,
    // null and none, in any case and even when quoted, become JSON literals, and a repeated key
    // keeps its last value.
    const struct {
        std::string raw;
        Json expected;
    } cases[] = {
        // JSON objects are taken as parsed, nesting and numbers included.
        {R"({"a": {"b": [1, 2.5]}, "n": 3})", Json::parse(R"({"a": {"b": [1, 2.5]}, "n": 3})")},
        {"{}", Json::object()},
        {R"(  {"z": 1, "a": 2}  )", Json::parse(R"({"z": 1, "a": 2})")},
        // The loose form.
        {"{tessaro_account:123}", Json{{"tessaro_account", "123"}}},
        {"tessaro_account:123", Json{{"tessaro_account", "123"}}},
        {"tessaro_account=123", Json{{"tessaro_account", "123"}}},
        {"{ }", Json::object()},
        {"a:TRUE, b:'false', c:Null, d:\"None\", e:0, f:truth",
         Json{{"a", true}, {"b", false}, {"c", nullptr}, {"d", nullptr}, {"e", "0"}, {"f", "truth"}}},
        // ":" wins over an "=" that stands before it.
        {"a=b:c", Json{{"a=b", "c"}}},
        {"k=v=w", Json{{"k", "v=w"}}},
        // Quotes protect commas; wrapping quotes are removed.
        {"a:'x,y', b:\"p,q\"", Json{{"a", "x,y"}, {"b", "p,q"}}},
        {"\"a,b\":1", Json{{"a,b", "1"}}},
        // A ":" inside a quoted key still splits there.
        {"'a:b':c", Json{{"'a", "b':c"}}},
        // Inner braces mean nothing.
        {"{a:{b:1,c:2}}", Json{{"a", "{b:1"}, {"c", "2}"}}},
        {"a:1,,b:2,", Json{{"a", "1"}, {"b", "2"}}},
        {"a:", Json{{"a", ""}}},
        {"a:''", Json{{"a", ""}}},
        {"{a:1", Json{{"{a", "1"}}},
        {"a:1,b:2,a:3", Json{{"a", "3"}, {"b", "2"}}},
        // An unclosed quote keeps later commas in the last pair.
        {"a:'x,b:2", Json{{"a", "'x,b:2"}}},
        {"k:\\'v", Json{{"k", "\\'v"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        const Json got = _parse_config_payload(c.raw);
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(got.dump(), c.expected.dump());  // member order too
    }
}

TEST(ConfigPayload, JsonThatIsNotAnObjectIsRejected) {
    // Valid JSON that is not an object is rejected without a detail, and "\"a:b\"" shows that such
    // text never falls through to the loose reader.
    for (const std::string raw : {"[1, 2]", "\"text\"", "12", "true", "false", "null", "\"a:b\""}) {
        SCOPED_TRACE(raw);
        try {
            _parse_config_payload(raw);
            ADD_FAILURE() << "accepted";
        } catch (const CliInvocationError& e) {
            EXPECT_EQ(e.category, "config");
            EXPECT_EQ(e.summary, "Invalid --config JSON.");
            EXPECT_STREQ(e.what(), "Invalid --config JSON.");
            EXPECT_EQ(e.hint, "Pass a JSON object instead of an array, string, or number.");
            EXPECT_FALSE(e.detail);
        }
    }
}

TEST(ConfigPayload, TextInNeitherFormIsRejectedWithTheReadersMessage) {
    // Each text fails in the loose reader: a piece without a separator, an empty key (also after
    // unquoting), or leftover braces. The detail carries the reader's message and cause holds the
    // underlying exception.
    for (const std::string raw : {"hello", "a:1,b", ":1", "'':1", "{}x", "{nothing}", "a:1, =2"}) {
        SCOPED_TRACE(raw);
        try {
            _parse_config_payload(raw);
            ADD_FAILURE() << "accepted";
        } catch (const CliInvocationError& e) {
            EXPECT_EQ(e.category, "config");
            EXPECT_EQ(e.summary, "Invalid --config JSON.");
            EXPECT_EQ(e.hint,
                      "Pass a valid JSON object, for example --config '{\"tessaro_account\":\"123\"}' or use a "
                      "PowerShell-friendly object like --config \"{tessaro_account:123}\".");
            ASSERT_TRUE(e.detail);
            EXPECT_FALSE(e.detail->empty());
            // The JSON library's bracketed exception prefix must not reach the message shown to
            // the user.
            EXPECT_EQ(e.detail->find("[json.exception"), std::string::npos) << *e.detail;
            EXPECT_TRUE(e.cause);
        }
    }
}

TEST(ConfigPayload, Helpers) {
    // Splitting trims pieces and drops empty ones. A quote only protects commas, and only the same
    // kind of quote closes it. Quotes are removed only as a matching pair around at least two
    // characters, and the loose reader gives nothing for blank or separator-free text.
    EXPECT_EQ(_split_top_level_pairs(" a:1 , 'b,c':2 ,, "), (std::vector<std::string>{"a:1", "'b,c':2"}));
    EXPECT_EQ(_split_top_level_pairs("a:\"x'y\",b:1"), (std::vector<std::string>{"a:\"x'y\"", "b:1"}));
    EXPECT_EQ(_strip_wrapping_quotes("''"), "");
    EXPECT_EQ(_strip_wrapping_quotes("'"), "'");
    EXPECT_EQ(_strip_wrapping_quotes("'a\""), "'a\"");
    EXPECT_EQ(_strip_wrapping_quotes("\" a \""), " a ");
    EXPECT_FALSE(_parse_loose_config_payload("   "));
    EXPECT_FALSE(_parse_loose_config_payload("no separators"));
}

}  // namespace
}  // namespace mirvel::corvane
