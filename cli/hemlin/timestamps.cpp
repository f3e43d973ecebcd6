// Time stamps of the history: written as UTC ISO 8601 text, read back as
// seconds since the epoch for sorting.

#include "hemlin/hemlin.hpp"

#include "util/text.hpp"

#include <cstdio>
#include <ctime>
#include <optional>

namespace mirvel::hemlin {
namespace {

namespace chr = std::chrono;

// `count` decimal digits at `pos`, or no value.
std::optional<int> digits_at(const std::string& s, std::size_t pos, std::size_t count) {
    if (pos + count > s.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        value = value * 10 + (s[i] - '0');
    }
    return value;
}

struct ParsedTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    long microsecond = 0;
    std::optional<int> offset_seconds;  // no value: local time
};

// ISO 8601 extended form: YYYY-MM-DD, optionally followed by one separator
// character, HH:MM[:SS[.fraction]] and an offset +HH:MM or -HH:MM.
std::optional<ParsedTime> parse_iso(const std::string& s) {
    ParsedTime t;
    const auto year = digits_at(s, 0, 4), month = digits_at(s, 5, 2), day = digits_at(s, 8, 2);
    if (!year || !month || !day || s[4] != '-' || s[7] != '-') return std::nullopt;
    t.year = *year;
    t.month = *month;
    t.day = *day;
    const chr::year_month_day ymd{chr::year{t.year}, chr::month{static_cast<unsigned>(t.month)},
                                  chr::day{static_cast<unsigned>(t.day)}};
    if (t.year < 1 || !ymd.ok()) return std::nullopt;
    if (s.size() == 10) return t;

    std::size_t pos = 11;  // past the separator
    const auto hour = digits_at(s, pos, 2), minute = digits_at(s, pos + 3, 2);
    if (!hour || !minute || pos + 2 >= s.size() || s[pos + 2] != ':') return std::nullopt;
    t.hour = *hour;
    t.minute = *minute;
    pos += 5;
    if (pos < s.size() && s[pos] == ':') {
        const auto second = digits_at(s, pos + 1, 2);
        if (!second) return std::nullopt;
        t.second = *second;
        pos += 3;
        if (pos < s.size() && s[pos] == '.') {
            ++pos;
            const std::size_t start = pos;
            long scale = 100000;
            while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
                t.microsecond += (s[pos] - '0') * scale;  // digits past the sixth are dropped
                scale /= 10;
                ++pos;
            }
            if (pos == start) return std::nullopt;
        }
    }
    if (t.hour > 23 || t.minute > 59 || t.second > 59) return std::nullopt;
    if (pos < s.size()) {
        const char sign = s[pos];
        if (sign != '+' && sign != '-') return std::nullopt;
        const auto oh = digits_at(s, pos + 1, 2), om = digits_at(s, pos + 4, 2);
        if (!oh || !om || s[pos + 3] != ':' || pos + 6 != s.size() || *oh > 23 || *om > 59) return std::nullopt;
        const int offset = *oh * 3600 + *om * 60;
        t.offset_seconds = sign == '-' ? -offset : offset;
        pos = s.size();
    }
    return t;
}

double to_epoch_seconds(const ParsedTime& t) {
    const double fraction = static_cast<double>(t.microsecond) / 1e6;
    if (!t.offset_seconds) {
        // No offset: the machine's local time.
        std::tm tm{};
        tm.tm_year = t.year - 1900;
        tm.tm_mon = t.month - 1;
        tm.tm_mday = t.day;
        tm.tm_hour = t.hour;
        tm.tm_min = t.minute;
        tm.tm_sec = t.second;
        tm.tm_isdst = -1;
        return static_cast<double>(std::mktime(&tm)) + fraction;
    }
    const chr::sys_days days{chr::year_month_day{chr::year{t.year}, chr::month{static_cast<unsigned>(t.month)},
                                                  chr::day{static_cast<unsigned>(t.day)}}};
    const auto seconds = days.time_since_epoch().count() * 86400LL + t.hour * 3600LL + t.minute * 60LL + t.second -
                         *t.offset_seconds;
    return static_cast<double>(seconds) + fraction;
}

}  // namespace

std::string format_utc_iso(chr::system_clock::time_point when) {
    const auto us = chr::floor<chr::microseconds>(when);
    const auto days = chr::floor<chr::days>(us);
    const chr::year_month_day ymd{days};
    const chr::hh_mm_ss hms{chr::floor<chr::seconds>(us - days)};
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

double parse_timestamp(const Json* value) { return value ? parse_timestamp(*value) : 0.0; }

double parse_timestamp(const Json& value) {
    if (!util::is_truthy(value)) return 0.0;
    if (value.is_boolean()) return 1.0;
    if (value.is_number()) return value.get<double>();
    std::string text = util::trim(util::text_form(value));
    if (text.empty()) return 0.0;
    std::string normalised;
    for (const char c : text) {
        if (c == 'Z') normalised += "+00:00";
        else normalised += c;
    }
    const auto parsed = parse_iso(normalised);
    return parsed ? to_epoch_seconds(*parsed) : 0.0;
}

}  // namespace mirvel::hemlin
