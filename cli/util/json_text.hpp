#pragma once
// JSON as this program writes it: member order kept and the separators of the
// reference wire format (", " and ": " on one line; "," and ": " with an indent).

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace mirvel::util {

using Json = nlohmann::ordered_json;

// Nesting of lists and objects that text is made from: deeper parts are
// written as "…", so that writing a value never runs out of stack. JSON read
// from files, replies and options may be no deeper than this either, so that
// such values are written back whole.
inline constexpr int MAX_JSON_DEPTH = 256;
// For JSON whose depth is not limited at reading (incoming frames): every
// step that walks such a value is bounded or iterative.
inline constexpr int UNLIMITED_JSON_DEPTH = 0;

struct JsonTextOptions {
    bool ensure_ascii = false;  // write every non-ASCII character as \uXXXX
    int indent = -1;            // < 0: one line
};

// NaN and the infinities are written as NaN, Infinity and -Infinity (as the
// reference runtime's JSON module writes and reads them).
std::string to_json_text(const Json& value, const JsonTextOptions& options = {});

// Parses JSON text; no value when the text is not JSON or nests deeper than
// `max_depth` (UNLIMITED_JSON_DEPTH: any depth). NaN, Infinity and -Infinity
// are read as numbers. `error` (when given) receives the parser's own message
// without library prefixes.
std::optional<Json> parse_json(std::string_view text, std::string* error = nullptr, int max_depth = MAX_JSON_DEPTH);

// A copy in which lists and objects deeper than `max_depth` are replaced by
// the text "…": a plain copy of a value of any depth would run out of stack.
Json bounded_copy(const Json& value, int max_depth = MAX_JSON_DEPTH);

// The text form of a value as the system shows it: text as is, whole numbers as
// digits, true/false as "True"/"False", null as "None", containers in their
// literal form ("['a', 1]", "{'k': 'v'}"; deeper than MAX_JSON_DEPTH: "…").
std::string text_form(const Json& value);

// A value counts as missing when absent, null, false, zero, or an empty text,
// list or object.
bool is_truthy(const Json& value);
bool is_truthy_member(const Json& object, std::string_view key);

// Text form of member `key` when it is present and truthy, else the empty text.
std::string truthy_text(const Json& object, std::string_view key);

// The member `key` of `object` when `object` is an object holding it, else nullptr.
const Json* member(const Json& object, std::string_view key);
// The same member, or a null value when there is none.
const Json& member_or_null(const Json& object, std::string_view key);

// Float in its shortest round-trip form ("1.0", "0.1", "1e+16", "inf", "nan").
std::string float_text(double value);

}  // namespace mirvel::util
