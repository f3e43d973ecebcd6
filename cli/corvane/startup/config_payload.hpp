#pragma once
// The --config payload: a JSON object, or loose "key:value" / "key=value"
// pairs with optional braces (easier to type in shells that eat quotes).

#include "util/json_text.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirvel::corvane {

// The payload as an object, or null when none was given. Throws
// CliInvocationError for a payload that is neither form.
util::Json _parse_config_payload(const std::optional<std::string>& raw_config);

// The loose form as a flat object (values text, true, false or null); no value
// when the text is not in that form. Never throws.
std::optional<util::Json> _parse_loose_config_payload(std::string_view raw_text);

// The comma-separated pair texts, trimmed, empty ones left out; commas inside
// quotes do not split.
std::vector<std::string> _split_top_level_pairs(std::string_view text);

// The value without one pair of wrapping quotes.
std::string _strip_wrapping_quotes(std::string_view value);

}  // namespace mirvel::corvane
