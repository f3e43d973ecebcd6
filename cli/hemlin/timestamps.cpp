// Time stamps of the history: written as UTC ISO 8601 text, read back as
// seconds since the epoch for sorting.

#include "hemlin/hemlin.hpp"

#include "util/iso_time.hpp"
#include "util/text.hpp"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace mirvel::hemlin {
namespace {

namespace chr = std::chrono;

}  // namespace

// The time is floored to whole microseconds, the date comes from the day count, and the time of
// day from what is left past midnight.
std::string format_utc_iso(chr::system_clock::time_point when) {
    const auto us = chr::floor<chr::microseconds>(when);
    const auto days = chr::floor<chr::days>(us);
    const chr::year_month_day ymd{days};
    const chr::hh_mm_ss hms{chr::floor<chr::seconds>(us - days)};
    // The sub-second part in microseconds, from 0 to 999999; 5000 prints as ".005000", and 0 adds
    // no fraction at all.
    const auto micro = (us - chr::floor<chr::seconds>(us)).count();
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    std::string out = buf;
    if (micro != 0) {
        std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(micro));
        out += buf;
    }
    return out + "+00:00";
}

std::string utc_now_iso() { return format_utc_iso(chr::system_clock::now()); }

// A missing value reads as 0, like an empty one.
double parse_timestamp(const Json* value) { return value ? parse_timestamp(*value) : 0.0; }

double parse_timestamp(const Json& value) {
    if (!util::is_truthy(value)) return 0.0;
    if (value.is_boolean()) return 1.0;
    // Numbers are taken as seconds since the epoch as they stand.
    if (value.is_number()) return value.get<double>();
    std::string text = util::trim(util::text_form(value));
    if (text.empty()) return 0.0;
    std::string normalised;
    // Each 'Z' becomes "+00:00", so "T10:00:00Z" reaches the parser as "T10:00:00+00:00".
    for (const char c : text) {
        if (c == 'Z') normalised += "+00:00";
        else normalised += c;
    }
    // Text without an offset is read as local time; text that does not parse yields 0.
    const auto parsed = util::parse_iso_time(normalised, util::WithoutOffset::local_time);
    return parsed ? chr::duration<double>(parsed->time_since_epoch()).count() : 0.0;
}

}  // namespace mirvel::hemlin
