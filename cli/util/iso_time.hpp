#pragma once
// ISO 8601 time stamps as the history writes them and its readers read them.

#include <chrono>
#include <optional>
#include <string_view>

namespace mirvel::util {

// How a time without a UTC offset is read: the history's order takes it as
// the machine's local time, the age labels as UTC.
enum class WithoutOffset { local_time, utc };

using Microseconds = std::chrono::sys_time<std::chrono::microseconds>;

// Reads the extended form: "YYYY-MM-DD" (midnight), or that, one separator
// character (normally "T" or a space), "HH:MM", optional ":SS" and
// ".fraction" (digits past the sixth dropped), and an optional offset
// "+HH:MM" / "-HH:MM". "Z" is not read here: callers that take it as
// "+00:00" replace it first. The instant, or no value for anything else.
std::optional<Microseconds> parse_iso_time(std::string_view text, WithoutOffset without_offset);

}  // namespace mirvel::util
