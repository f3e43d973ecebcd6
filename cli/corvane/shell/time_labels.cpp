#include "corvane/shell/time_labels.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace mirvel::corvane {
namespace {

namespace chr = std::chrono;
using Micros = std::int64_t;

constexpr Micros MICROS_PER_SECOND = 1'000'000;
constexpr Micros SECONDS_PER_DAY = 86'400;

std::optional<int> digits_at(std::string_view s, std::size_t pos, std::size_t count) {
    if (pos + count > s.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        value = value * 10 + (s[i] - '0');
    }
    return value;
}

Micros days_from_civil(int year, int month, int day) {
    const chr::sys_days days{chr::year{year} / chr::month{static_cast<unsigned>(month)} / chr::day{static_cast<unsigned>(day)}};
    return static_cast<Micros>(days.time_since_epoch().count());
}

// The calendar the labels accept: years 1 to 9999, as the stored stamps use.
const Micros EARLIEST = days_from_civil(1, 1, 1) * SECONDS_PER_DAY * MICROS_PER_SECOND;
const Micros LATEST = (days_from_civil(9999, 12, 31) + 1) * SECONDS_PER_DAY * MICROS_PER_SECOND - 1;

// ISO 8601 "YYYY-MM-DD", or that with "T" (or a space), "HH:MM[:SS[.fraction]]"
// and an optional offset "+HH:MM"/"-HH:MM"; no offset means UTC. The instant
// in microseconds since the epoch, or no value.
std::optional<Micros> parse_iso_utc(std::string_view s) {
    const auto year = digits_at(s, 0, 4), month = digits_at(s, 5, 2), day = digits_at(s, 8, 2);
    if (!year || !month || !day || s[4] != '-' || s[7] != '-') return std::nullopt;
    const chr::year_month_day ymd{chr::year{*year}, chr::month{static_cast<unsigned>(*month)},
                                  chr::day{static_cast<unsigned>(*day)}};
    if (*year < 1 || !ymd.ok()) return std::nullopt;
    Micros local = days_from_civil(*year, *month, *day) * SECONDS_PER_DAY * MICROS_PER_SECOND;
    if (s.size() == 10) return local;

    if (s[10] != 'T' && s[10] != ' ') return std::nullopt;
    std::size_t pos = 11;
    const auto hour = digits_at(s, pos, 2), minute = digits_at(s, pos + 3, 2);
    if (!hour || !minute || s[pos + 2] != ':') return std::nullopt;
    pos += 5;
    int second = 0;
    Micros fraction = 0;
    if (pos < s.size() && s[pos] == ':') {
        const auto sec = digits_at(s, pos + 1, 2);
        if (!sec) return std::nullopt;
        second = *sec;
        pos += 3;
        if (pos < s.size() && s[pos] == '.') {
            const std::size_t start = ++pos;
            Micros scale = 100'000;
            for (; pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; ++pos) {
                fraction += (s[pos] - '0') * scale;  // digits past the sixth are dropped
                scale /= 10;
            }
            if (pos == start) return std::nullopt;
        }
    }
    if (*hour > 23 || *minute > 59 || second > 59) return std::nullopt;
    local += ((*hour * 60 + *minute) * 60 + second) * MICROS_PER_SECOND + fraction;

    Micros offset = 0;
    if (pos < s.size()) {
        const char sign = s[pos];
        const auto oh = digits_at(s, pos + 1, 2), om = digits_at(s, pos + 4, 2);
        if ((sign != '+' && sign != '-') || !oh || !om || s[pos + 3] != ':' || pos + 6 != s.size() || *oh > 23 ||
            *om > 59)
            return std::nullopt;
        offset = (*oh * 60 + *om) * 60 * MICROS_PER_SECOND;
        if (sign == '-') offset = -offset;
    }
    const Micros utc = local - offset;
    if (utc < EARLIEST || utc > LATEST) return std::nullopt;
    return utc;
}

bool counts_as_none(const util::Json& value) {
    if (value.is_null()) return true;
    if (value.is_string()) return value.get_ref<const std::string&>().empty();
    if (value.is_boolean()) return !value.get<bool>();
    if (value.is_number_float()) return value.get<double>() == 0.0;
    if (value.is_number_integer()) return value.get<std::int64_t>() == 0;
    if (value.is_number_unsigned()) return value.get<std::uint64_t>() == 0;
    return false;
}

std::string ago(Micros count, std::string_view unit) {
    return std::to_string(count) + " " + std::string(unit) + (count == 1 ? "" : "s") + " ago";
}

}  // namespace

std::string _format_relative_time(const util::Json& value, chr::system_clock::time_point now) {
    if (counts_as_none(value)) return "-";
    const std::string text = value.is_string() ? value.get<std::string>() : util::text_form(value);

    std::string iso;
    for (const char c : text) {
        if (c == 'Z')
            iso += "+00:00";
        else
            iso += c;
    }
    const auto when = parse_iso_utc(iso);
    if (!when) return text;

    const Micros now_micros = chr::duration_cast<chr::microseconds>(now.time_since_epoch()).count();
    Micros seconds = (now_micros - *when) / MICROS_PER_SECOND;  // the fraction dropped
    if (seconds < 0) seconds = 0;

    if (seconds < 60) return "just now";
    const Micros minutes = seconds / 60;
    if (minutes < 60) return ago(minutes, "minute");
    const Micros hours = minutes / 60;
    if (hours < 24) return ago(hours, "hour");
    const Micros days = hours / 24;
    if (days < 30) return ago(days, "day");
    const Micros months = days / 30;
    if (months < 12) return ago(months, "month");
    return ago(months / 12, "year");
}

std::string _format_relative_time(const util::Json& value) {
    return _format_relative_time(value, chr::system_clock::now());
}

}  // namespace mirvel::corvane
