/*
 * Reads ISO 8601 time stamps into microsecond instants on the system clock. read_fields checks the
 * fixed layout and the ranges, and gathers the date, time, fraction and optional offset.
 * parse_iso_time then turns those fields into an instant. It uses the C library's local-time
 * conversion when no offset is written and the caller asks for local time; otherwise it reads the
 * fields as UTC shifted back by the offset.
 */
#include "util/iso_time.hpp"

#include <ctime>

namespace mirvel::util {
namespace {

namespace chr = std::chrono;

// `count` ASCII digits at `pos`, or no value.
std::optional<int> digits_at(std::string_view s, std::size_t pos, std::size_t count) {
    // For example, digits_at("2024-05-07", 5, 2) gives 5, while a text that is too short or holds
    // any non-digit gives no value.
    if (pos + count > s.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        value = value * 10 + (s[i] - '0');
    }
    return value;
}

struct Fields {
    chr::year_month_day date;
    int hour = 0, minute = 0, second = 0;
    chr::microseconds fraction{0};
    std::optional<chr::minutes> offset;  // no value: none written
};

std::optional<Fields> read_fields(std::string_view s) {
    const auto year = digits_at(s, 0, 4), month = digits_at(s, 5, 2), day = digits_at(s, 8, 2);
    // The three digit reads already require at least ten characters, so both dash checks stay in
    // range.
    if (!year || !month || !day || s[4] != '-' || s[7] != '-') return std::nullopt;
    Fields f;
    f.date = chr::year_month_day{chr::year{*year}, chr::month{static_cast<unsigned>(*month)},
                                 chr::day{static_cast<unsigned>(*day)}};
    // "0000" gives year 0, which is refused, and ok() rejects days such as February 30.
    if (*year < 1 || !f.date.ok()) return std::nullopt;
    if (s.size() == 10) return f;

    std::size_t pos = 11;  // past the separator, whichever character it is
    const auto hour = digits_at(s, pos, 2), minute = digits_at(s, pos + 3, 2);
    if (!hour || !minute || s[pos + 2] != ':') return std::nullopt;
    f.hour = *hour;
    f.minute = *minute;
    pos += 5;
    if (pos < s.size() && s[pos] == ':') {
        const auto second = digits_at(s, pos + 1, 2);
        if (!second) return std::nullopt;
        f.second = *second;
        pos += 3;
        if (pos < s.size() && s[pos] == '.') {
            // Each digit is worth a tenth of the one before it: ".25" gives 2*100000 + 5*10000 =
            // 250000 µs. After six digits the scale reaches zero, so further digits add nothing.
            const std::size_t start = ++pos;
            long scale = 100'000;
            long micros = 0;
            for (; pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; ++pos) {
                micros += (s[pos] - '0') * scale;  // digits past the sixth are dropped
                scale /= 10;
            }
            // A dot with no digits after it is refused.
            if (pos == start) return std::nullopt;
            f.fraction = chr::microseconds{micros};
        }
    }
    if (f.hour > 23 || f.minute > 59 || f.second > 59) return std::nullopt;
    if (pos < s.size()) {
        const char sign = s[pos];
        const auto oh = digits_at(s, pos + 1, 2), om = digits_at(s, pos + 4, 2);
        // The offset must end the text exactly, with hours up to 23 and minutes up to 59.
        if ((sign != '+' && sign != '-') || !oh || !om || s[pos + 3] != ':' || pos + 6 != s.size() || *oh > 23 ||
            *om > 59)
            return std::nullopt;
        const chr::minutes offset{*oh * 60 + *om};
        f.offset = sign == '-' ? -offset : offset;
    }
    return f;
}

}  // namespace

std::optional<Microseconds> parse_iso_time(std::string_view text, WithoutOffset without_offset) {
    const auto f = read_fields(text);
    if (!f) return std::nullopt;
    const auto time_of_day = chr::hours{f->hour} + chr::minutes{f->minute} + chr::seconds{f->second} + f->fraction;
    if (!f->offset && without_offset == WithoutOffset::local_time) {
        // The machine's local time, daylight saving as it was on that day.
        std::tm tm{};
        tm.tm_year = static_cast<int>(f->date.year()) - 1900;
        tm.tm_mon = static_cast<int>(static_cast<unsigned>(f->date.month())) - 1;
        tm.tm_mday = static_cast<int>(static_cast<unsigned>(f->date.day()));
        tm.tm_hour = f->hour;
        tm.tm_min = f->minute;
        tm.tm_sec = f->second;
        // A value of -1 lets mktime decide whether daylight saving applied on that date.
        tm.tm_isdst = -1;
        const std::time_t seconds = std::mktime(&tm);
        return Microseconds{chr::seconds{seconds}} + f->fraction;
    }
    const Microseconds local{chr::sys_days{f->date}.time_since_epoch() + time_of_day};
    // The offset is subtracted: "2024-01-01T10:00+02:00" gives 08:00 UTC. With no offset in UTC
    // mode, the fields are taken as UTC unchanged.
    return local - f->offset.value_or(chr::minutes{0});
}

}  // namespace mirvel::util
