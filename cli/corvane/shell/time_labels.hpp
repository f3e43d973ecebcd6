#pragma once
// Ages of saved-session time stamps for the session picker: "just now",
// "5 minutes ago", "1 year ago".

#include "util/json_text.hpp"

#include <chrono>
#include <string>

namespace mirvel::corvane {

// How long before `now` the time stamp `value` lies. "-" for none, "", 0 and
// false; a value that does not read as an ISO 8601 date or date and time
// ("Z" meaning "+00:00", no offset meaning UTC) is shown as its own text form.
// A month is 30 days, a year 12 such months; a future time is "just now".
// Never fails.
std::string _format_relative_time(const util::Json& value, std::chrono::system_clock::time_point now);
std::string _format_relative_time(const util::Json& value);

}  // namespace mirvel::corvane
