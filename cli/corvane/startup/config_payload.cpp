/*
 * Turns the --config text into a JSON object. Strict JSON is tried first, and a loose key:value
 * form is used only when JSON parsing fails. Valid JSON that is not an object throws at once and
 * is never retried as the loose form. The loose path strips one pair of outer braces, splits on
 * commas outside quotes, and cuts each pair at a separator. It turns true, false, null and none
 * into JSON literals and keeps every other value as a string, so "count:3" yields the string "3".
 */
#include "corvane/startup/config_payload.hpp"

#include "corvane/startup/cli_errors.hpp"
#include "corvane/constants.hpp"
#include "util/text.hpp"

namespace mirvel::corvane {
namespace {

constexpr std::string_view INVALID_CONFIG_SUMMARY = "Invalid --config JSON.";

}  // namespace

std::vector<std::string> _split_top_level_pairs(std::string_view text) {
    std::vector<std::string> pairs;
    std::string segment;
    // Holds the quote character that opened the current quoted run. The other kind of quote inside
    // it is plain text, so `a:"x,'y",b=1` splits into `a:"x,'y"` and `b=1`. An unclosed quote
    // keeps the rest of the text in one pair.
    char open_quote = 0;
    auto finish = [&] {
        std::string trimmed = util::trim(segment);
        if (!trimmed.empty()) pairs.push_back(std::move(trimmed));
        segment.clear();
    };
    for (char c : text) {
        if (c == '\'' || c == '"') {
            if (!open_quote)
                open_quote = c;
            else if (open_quote == c)
                open_quote = 0;
            // Quote characters stay in the segment; _strip_wrapping_quotes removes them later, per
            // key and per value.
            segment += c;
        } else if (c == ',' && !open_quote) {
            finish();
        } else {
            segment += c;
        }
    }
    finish();
    return pairs;
}

std::string _strip_wrapping_quotes(std::string_view value) {
    // Both ends must hold the same quote character, so `'abc"` is returned unchanged. A lone `"`
    // is also unchanged, because its size is below 2.
    if (value.size() >= 2 && value.front() == value.back() && (value.front() == '\'' || value.front() == '"'))
        return std::string(value.substr(1, value.size() - 2));
    return std::string(value);
}

std::optional<util::Json> _parse_loose_config_payload(std::string_view raw_text) {
    std::string text = util::trim(raw_text);
    if (text.empty()) return std::nullopt;
    if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
        // Only one pair of braces is removed, and `{}` or `{ }` gives an empty object.
        text = util::trim(std::string_view(text).substr(1, text.size() - 2));
        if (text.empty()) return util::Json::object();
    }
    // Text with neither separator, such as a bare word, is not the loose form at all.
    if (text.find(':') == std::string::npos && text.find('=') == std::string::npos) return std::nullopt;

    util::Json result = util::Json::object();
    for (const auto& pair : _split_top_level_pairs(text)) {
        // A ":" wins over an "=" wherever the two stand.
        std::size_t cut = pair.find(':');
        // As a result, `a=b:c` gives the key `a=b` and the value `c`.
        if (cut == std::string::npos) cut = pair.find('=');
        // One pair without a separator rejects the whole payload rather than being skipped.
        if (cut == std::string::npos) return std::nullopt;
        const std::string key = _strip_wrapping_quotes(util::trim(std::string_view(pair).substr(0, cut)));
        const std::string value = _strip_wrapping_quotes(util::trim(std::string_view(pair).substr(cut + 1)));
        if (key.empty()) return std::nullopt;
        // Quotes are already stripped, so `flag:'TRUE'` becomes the boolean true. Strings keep
        // their original case; only the comparison uses the lowered copy.
        const std::string lowered = util::to_lower(value);
        util::Json parsed;
        if (lowered == "true")
            parsed = true;
        else if (lowered == "false")
            parsed = false;
        else if (lowered == "null" || lowered == "none")
            parsed = nullptr;
        else
            parsed = value;
        // A repeated key takes the later value and keeps its first place.
        result[key] = std::move(parsed);
    }
    return result;
}

util::Json _parse_config_payload(const std::optional<std::string>& raw_config) {
    // When _clean_optional_str leaves nothing, the result is JSON null instead of an object.
    const auto payload = _clean_optional_str(raw_config);
    if (!payload) return nullptr;
    std::string json_error;
    if (auto parsed = util::parse_json(*payload, &json_error)) {
        if (parsed->is_object()) return std::move(*parsed);
        throw CliInvocationError({.category = "config",
                                  .summary = std::string(INVALID_CONFIG_SUMMARY),
                                  .hint = "Pass a JSON object instead of an array, string, or number.",
                                  .detail = std::nullopt,
                                  .cause = nullptr});
    }
    // The loose form gets its chance only after a JSON parse failure. If it also fails, the JSON
    // parser's own message becomes both the detail and the cause.
    if (auto loose = _parse_loose_config_payload(*payload)) return std::move(*loose);
    throw CliInvocationError(
        {.category = "config",
         .summary = std::string(INVALID_CONFIG_SUMMARY),
         .hint = "Pass a valid JSON object, for example --config '{\"tessaro_account\":\"123\"}' or use a "
                 "PowerShell-friendly object like --config \"{tessaro_account:123}\".",
         .detail = json_error,
         .cause = std::make_exception_ptr(std::runtime_error(json_error))});
}

}  // namespace mirvel::corvane
