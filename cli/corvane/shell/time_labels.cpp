/*
 * Turns a saved-session time stamp held as JSON into a coarse age measured from a given instant;
 * the one-argument overload measures from the system clock. A non-string value is first turned
 * into its text form, which is then parsed as ISO 8601 after every "Z" is rewritten. Text that
 * does not parse or lies outside years 1 to 9999 comes back as it was.
 */
#include "corvane/shell/time_labels.hpp"

#include "util/iso_time.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace mirvel::corvane {
namespace {

namespace chr = std::chrono;
using Micros = std::int64_t;

// The calendar the labels accept: years 1 to 9999, as the stored stamps use.
const util::Microseconds EARLIEST{chr::sys_days{chr::year{1} / 1 / 1}};
// The last microsecond of the final day of year 9999.
const util::Microseconds LATEST{chr::sys_days{chr::year{9999} / 12 / 31} + chr::days{1} - chr::microseconds{1}};

// Scalars count as none the way they are falsy: null, "", false and zero of any numeric type.
// Arrays and objects never do, even when empty.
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

    // Every "Z" is rewritten, wherever it stands in the text.
    std::string iso;
    for (const char c : text) {
        if (c == 'Z')
            iso += "+00:00";
        else
            iso += c;
    }
    const auto when = util::parse_iso_time(iso, util::WithoutOffset::utc);
    // The text returned is the original, still holding its "Z".
    if (!when || *when < EARLIEST || *when > LATEST) return text;

    // Flooring now to microseconds keeps the difference in microseconds; a stamp in the future
    // gives a negative age, clamped to 0 below and shown as "just now".
    const auto age = chr::floor<chr::microseconds>(now) - *when;
    Micros seconds = chr::duration_cast<chr::seconds>(age).count();  // the fraction dropped
    if (seconds < 0) seconds = 0;

    if (seconds < 60) return "just now";
    const Micros minutes = seconds / 60;
    if (minutes < 60) return ago(minutes, "minute");
    const Micros hours = minutes / 60;
    if (hours < 24) return ago(hours, "hour");
    const Micros days = hours / 24;
    // Each unit is a floor division of the one before: 90000 seconds give 1500 minutes, 25 hours
    // and 1 day, so "1 day ago"; 359 days give 11 months, while 400 days give 13 months and so "1
    // year ago".
    if (days < 30) return ago(days, "day");
    const Micros months = days / 30;
    if (months < 12) return ago(months, "month");
    return ago(months / 12, "year");
}

std::string _format_relative_time(const util::Json& value) {
    return _format_relative_time(value, chr::system_clock::now());
}

}  // namespace mirvel::corvane
