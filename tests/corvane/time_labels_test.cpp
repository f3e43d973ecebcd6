/*
 * Checks _format_relative_time against the fixed instant NOW. stamp_before writes the instant a
 * given age before NOW as ISO text with a +00:00 offset, and the tables feed such stamps, other
 * spellings of the same instant, and values that are missing or do not read as times, then compare
 * the label. The cases pin that ages are cut down to whole units, that a month counts 30 days and
 * a year 360, that future stamps read "just now", and that anything unreadable comes back as its
 * own text or as "-".
 */
#include "corvane/shell/time_labels.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

namespace {

using mirvel::corvane::_format_relative_time;
using mirvel::util::Json;
namespace chr = std::chrono;

// 2024-06-15T12:00:00Z, with a fraction so that truncation of ages shows.
const chr::system_clock::time_point NOW =
    chr::sys_days{chr::year{2024} / 6 / 15} + chr::hours(12) + chr::microseconds(500'000);

// Builds the stamp by hand from chrono calendar types; for an age of zero it gives
// "2024-06-15T12:00:00.500000+00:00", so NOW's half second always reaches the parser.
std::string stamp_before(chr::microseconds age) {
    // The floor fixes microsecond precision whatever the clock's own tick is, which makes the
    // subseconds below fit the six-digit field exactly.
    const auto when = chr::floor<chr::microseconds>(NOW - age);
    const auto day = chr::floor<chr::days>(when);
    const chr::year_month_day ymd{day};
    // Time of day is the distance from midnight of the floored day, so its subseconds come out in
    // microseconds.
    const chr::hh_mm_ss hms{when - day};
    char out[64];
    // The longest possible output is well under 64 bytes, so snprintf never cuts the stamp.
    std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02ld:%02ld:%02lld.%06lld+00:00", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<long>(hms.hours().count()), static_cast<long>(hms.minutes().count()),
                  static_cast<long long>(hms.seconds().count()), static_cast<long long>(hms.subseconds().count()));
    return out;
}

// Each pair puts one age just below a unit and one at it. For example, 119 s is 119 / 60 = 1
// minute, and 359 days is 359 / 30 = 11 months, because partial units are dropped.
TEST(RelativeTime, EachUnitBoundary) {
    using chr::days;
    using chr::hours;
    using chr::seconds;
    const struct {
        chr::microseconds age;
        const char* label;
    } cases[] = {
        {chr::milliseconds(0), "just now"},
        {chr::milliseconds(59'900), "just now"},
        {seconds(60), "1 minute ago"},
        {seconds(119), "1 minute ago"},
        {seconds(120), "2 minutes ago"},
        {hours(1) - seconds(1), "59 minutes ago"},
        {hours(1), "1 hour ago"},
        {hours(2), "2 hours ago"},
        {days(1) - seconds(1), "23 hours ago"},
        {days(1), "1 day ago"},
        {days(29), "29 days ago"},
        {days(30), "1 month ago"},
        {days(60), "2 months ago"},
        {days(359), "11 months ago"},
        {days(360), "1 year ago"},
        {days(365), "1 year ago"},
        {days(719), "1 year ago"},
        {days(720), "2 years ago"},
        {days(360 * 30), "30 years ago"},
    };
    for (const auto& c : cases) {
        const std::string stamp = stamp_before(c.age);
        // Streaming the stamp names the failing case in the test output.
        EXPECT_EQ(_format_relative_time(Json(stamp), NOW), c.label) << stamp;
    }
}

// Each offset case names 10:00 UTC: 12:00+02:00 and 05:30-04:30 both convert to it, so every label
// reflects an age of 2 h 0.5 s. The bare date gives 2 days 12 h, which is labelled "2 days ago".
TEST(RelativeTime, StampForms) {
    const struct {
        Json value;
        const char* label;
    } cases[] = {
        // The same instant, two hours ago, written every way the history may hold it.
        {"2024-06-15T10:00:00+00:00", "2 hours ago"},
        {"2024-06-15T10:00:00Z", "2 hours ago"},
        {"2024-06-15T10:00:00.000000Z", "2 hours ago"},
        {"2024-06-15T12:00:00+02:00", "2 hours ago"},
        {"2024-06-15T05:30:00-04:30", "2 hours ago"},
        {"2024-06-15T10:00:00", "2 hours ago"},  // no offset: UTC
        {"2024-06-15 10:00:00", "2 hours ago"},
        {"2024-06-15T10:00", "2 hours ago"},
        {"2024-06-15T10:00:00.123", "2 hours ago"},
        {"2024-06-13", "2 days ago"},  // a date alone is midnight
        // The future counts as no age at all.
        {"2024-06-16T00:00:00+00:00", "just now"},
        {"9999-12-31T23:59:59+00:00", "just now"},
    };
    // dump() shows the value in JSON form, so strings appear quoted and non-strings are easy to
    // tell apart.
    for (const auto& c : cases) EXPECT_EQ(_format_relative_time(c.value, NOW), c.label) << c.value.dump();
}

// Null, the empty string, zero, 0.0 and false read as "-". Other values come back as text: true
// becomes "True", numbers are not taken as epoch seconds, and out-of-range fields, lowercase z,
// trailing text, year 0 and instants that convert outside years 1 to 9999 all fall through to the
// raw text.
TEST(RelativeTime, MissingAndUnreadableValues) {
    const struct {
        Json value;
        const char* label;
    } cases[] = {
        {Json(), "-"},
        {"", "-"},
        {0, "-"},
        {0.0, "-"},
        {false, "-"},
        // Whatever does not read as a time is shown as its own text.
        {"yesterday", "yesterday"},
        {1718445600, "1718445600"},  // seconds since the epoch are not taken as a time here
        {1718445600.5, "1718445600.5"},
        {"1718445600", "1718445600"},
        {true, "True"},
        {"2024-02-30T10:00:00+00:00", "2024-02-30T10:00:00+00:00"},
        {"2024-06-15T24:00:00+00:00", "2024-06-15T24:00:00+00:00"},
        {"2024-06-15T10:00:60", "2024-06-15T10:00:60"},
        {"2024-06-15T10:00:00+24:00", "2024-06-15T10:00:00+24:00"},
        {"2024-06-15T10:00:00ZZ", "2024-06-15T10:00:00ZZ"},
        {"2024-06-15T10:00:00z", "2024-06-15T10:00:00z"},
        {"2024-06-15T10:00:00 trailing", "2024-06-15T10:00:00 trailing"},
        {"0000-01-01", "0000-01-01"},
        // Times that cannot be expressed in UTC within the calendar.
        {"0001-01-01T00:00:00+01:00", "0001-01-01T00:00:00+01:00"},
        {"9999-12-31T23:00:00-01:00", "9999-12-31T23:00:00-01:00"},
        {"Zulu", "Zulu"},  // shown without the replacement of Z
        {"\x1b[31m", "\x1b[31m"},
    };
    for (const auto& c : cases) EXPECT_EQ(_format_relative_time(c.value, NOW), c.label) << c.value.dump();
}

// The lowest instant, written plainly or through an offset, still gets a label: about 739,000 days
// divided by 360-day years gives 2052.
TEST(RelativeTime, EarliestInstantStillReads) {
    EXPECT_EQ(_format_relative_time(Json("0001-01-01T00:00:00+00:00"), NOW), "2052 years ago");
    EXPECT_EQ(_format_relative_time(Json("0001-01-01T01:00:00+01:00"), NOW), "2052 years ago");
}

}  // namespace
