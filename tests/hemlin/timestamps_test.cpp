/*
 * Checks how time points become the ISO-8601 text the store writes, and how parse_timestamp turns
 * stored JSON values into seconds since the epoch. Formatting is checked on fixed instants.
 * Parsing runs under a fixed local zone, so text without an offset gives known results.
 */
#include "hemlin/hemlin.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

using mirvel::hemlin::format_utc_iso;
using mirvel::hemlin::Json;
using mirvel::hemlin::parse_timestamp;
namespace chr = std::chrono;

namespace {

// Builds an instant from whole seconds plus microseconds; for example, at(1700000000, 1) is one
// microsecond after 1700000000.
chr::system_clock::time_point at(long long seconds, long long micros = 0) {
    return chr::system_clock::time_point{chr::seconds{seconds} + chr::microseconds{micros}};
}

// Runs with a fixed local zone (two hours east of UTC, no daylight saving).
class LocalZone {
public:
    // tzset makes the C library re-read TZ, so local-time conversion uses the new zone at once;
    // the destructor restores the old value and calls it again.
    explicit LocalZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~LocalZone() {
        if (saved_) ::setenv("TZ", saved_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> saved_;
};

}  // namespace

TEST(Timestamps, WrittenInUtcWithMicrosecondsOnlyWhenNonZero) {
    struct Case {
        chr::system_clock::time_point when;
        const char* text;
    };
    // Microseconds appear only when non-zero, always as six digits. The last row shows that
    // nanoseconds below a microsecond are dropped, not rounded.
    const Case cases[] = {
        {at(0), "1970-01-01T00:00:00+00:00"},
        {at(1700000000), "2023-11-14T22:13:20+00:00"},
        {at(1700000000, 1), "2023-11-14T22:13:20.000001+00:00"},
        {at(1700000000, 123456), "2023-11-14T22:13:20.123456+00:00"},
        {at(1709251199, 999999), "2024-02-29T23:59:59.999999+00:00"},
        {at(1700000000, 500000) + chr::nanoseconds{999}, "2023-11-14T22:13:20.500000+00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_utc_iso(c.when), c.text);
}

TEST(Timestamps, NowIsReadBackAsNow) {
    // Taken before utc_now_iso runs, so the parsed value may only be earlier by the tolerance
    // allowed for microsecond truncation.
    const auto before = chr::duration<double>(chr::system_clock::now().time_since_epoch()).count();
    const double parsed = parse_timestamp(Json(mirvel::hemlin::utc_now_iso()));
    EXPECT_GE(parsed, before - 1e-6);
    EXPECT_LT(parsed, before + 60);
}

TEST(Timestamps, EveryAcceptedFormIsRead) {
    // In POSIX TZ syntax, a negative offset lies east of UTC.
    LocalZone zone("XXX-02");  // local time is UTC+02:00
    struct Case {
        Json value;
        double seconds;
    };
    // Date-only text is local midnight. At UTC+2 that is 22:00 UTC the day before, 1700000000 -
    // 800 = 1699999200. A time without seconds counts them as zero, giving 1700000000 - 20.
    const Case cases[] = {
        // Missing and falsy values.
        {nullptr, 0.0},
        {false, 0.0},
        {0, 0.0},
        {"", 0.0},
        {"   ", 0.0},
        {Json::array(), 0.0},
        {Json::object(), 0.0},
        // Plain numbers are seconds since the epoch; true counts as 1.
        {true, 1.0},
        {1700000000, 1700000000.0},
        {12.5, 12.5},
        {-5, -5.0},
        // Text with an offset, "Z", a space separator, trimmed blanks.
        {"2023-11-14T22:13:20+00:00", 1700000000.0},
        {"2023-11-14T22:13:20Z", 1700000000.0},
        {"2023-11-14T22:13:20.123456+00:00", 1700000000.123456},
        {"2023-11-14T22:13:20.5Z", 1700000000.5},
        {"2023-11-15T00:13:20+02:00", 1700000000.0},
        {"2023-11-14T16:43:20-05:30", 1700000000.0},
        {"2023-11-14 22:13:20+00:00", 1700000000.0},
        {"  2023-11-14T22:13:20Z\n", 1700000000.0},
        {"2023-11-14T22:13Z", 1699999980.0},
        // Without an offset: the machine's local time.
        {"2023-11-15T00:13:20", 1700000000.0},
        {"2023-11-15", 1699999200.0},
        // Unreadable.
        {"1700000000", 0.0},
        {"yesterday", 0.0},
        {"2023-13-01T00:00:00Z", 0.0},
        {"2023-02-30T00:00:00Z", 0.0},
        {"2023-11-14T24:00:00Z", 0.0},
        {"2023-11-14T22:13:20+0000", 0.0},
        {"2023-11-14T22:13:20Z trailing", 0.0},
        {"2023-11-14T", 0.0},
        {Json::array({"2023-11-14T22:13:20Z"}), 0.0},
    };
    for (const auto& c : cases) {
        // The 1e-6 tolerance absorbs the rounding of fractional seconds held in a double near
        // 1.7e9.
        EXPECT_NEAR(parse_timestamp(c.value), c.seconds, 1e-6) << c.value.dump();
    }
    // The pointer overload treats a null pointer as a missing value and returns 0.
    EXPECT_EQ(parse_timestamp(static_cast<const Json*>(nullptr)), 0.0);
}
