/*
 * Fits an inline form into a terminal area. A Form holds text parts above and below a list of
 * options. whole_form joins them unchanged. fit_form lays each one out at the given width and,
 * when the total is taller than the height, hands out rows by rank. It then shows only a window of
 * options around the selected one, chosen by list_window, with "N more" rows marking the options
 * cut off.
 */
#include "corvane/shell/form_window.hpp"

#include "term/layout.hpp"

#include <algorithm>
#include <numeric>

namespace mirvel::corvane {
namespace {

constexpr std::string_view COUNT_STYLE = "class:ask-hint";
constexpr std::string_view MORE_ABOVE = "\u2191 ";
constexpr std::string_view MORE_BELOW = "\u2193 ";
constexpr std::string_view MORE = " more";

using Rows = std::vector<term::Row>;

// The rows of whole lines: the empty row after their last line feed is not
// one of them.
Rows line_rows(const term::Fragments& text, int width) {
    // Wrapped layout; text that ends in a line feed yields a trailing empty row, which is dropped
    // here so that heights count only real lines.
    Rows rows = term::layout_fragments(text, width, true).rows;
    if (!text.empty() && !text.back().text.empty() && text.back().text.back() == '\n' && !rows.empty())
        rows.pop_back();
    return rows;
}

// Blank rows before and after the text are spacing, which a form that does
// not fit leaves out.
Rows without_spacing(Rows rows) {
    const auto blank = [](const term::Row& row) { return row.width == 0; };
    const auto begin = std::find_if_not(rows.begin(), rows.end(), blank);
    // Searching backwards only down to begin means an all-blank part becomes empty rather than an
    // inverted range.
    const auto end = std::find_if_not(rows.rbegin(), std::make_reverse_iterator(begin), blank).base();
    return Rows(std::make_move_iterator(begin), std::make_move_iterator(end));
}

// One row, cut to the width rather than wrapped, so that it takes one row.
term::Row count_row(std::string_view arrow, std::size_t hidden, const std::string& indent, int width) {
    const std::string text = indent + std::string(arrow) + std::to_string(hidden) + std::string(MORE);
    Rows rows = term::layout_fragments({{std::string(COUNT_STYLE), text}}, width, false).rows;
    // When layout returns no rows, an empty Row is still pushed, so the caller's count of one row
    // holds.
    return rows.empty() ? term::Row{} : std::move(rows.front());
}

// The first `count` rows, or the last with `from_end`.
void take_rows(Rows& out, Rows rows, int count, bool from_end) {
    // The count is clamped to 0..rows.size(), so a negative or oversized share never reaches past
    // the vector.
    const auto n = static_cast<std::ptrdiff_t>(std::clamp(count, 0, static_cast<int>(rows.size())));
    const auto begin = from_end ? rows.end() - n : rows.begin();
    out.insert(out.end(), std::make_move_iterator(begin), std::make_move_iterator(begin + n));
}

term::Fragments as_lines(const Rows& rows) {
    term::Fragments out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Rows are joined by line feeds, with none after the last row.
        if (i > 0) out.push_back({"", "\n"});
        for (const auto& run : rows[i].runs) out.push_back(run);
    }
    return out;
}

}  // namespace

ListWindow list_window(const std::vector<int>& option_rows, std::size_t selected, int rows) {
    const std::size_t n = option_rows.size();
    if (n == 0) return {};
    selected = std::min(selected, n - 1);
    const auto height = [&](std::size_t i) { return static_cast<long long>(std::max(option_rows[i], 1)); };
    // The count lines that options first..last need.
    const auto lines = [n](std::size_t first, std::size_t last) { return (first > 0 ? 1 : 0) + (last < n ? 1 : 0); };
    long long all = 0;
    for (std::size_t i = 0; i < n; ++i) all += height(i);
    // Everything fits: the full range, with no count rows.
    if (all <= rows) return {0, n, false, false};
    // No room at all: an empty range at the selected option.
    if (rows <= 0) return {selected, selected, false, false};

    ListWindow window{selected, selected + 1, false, false};
    long long used = height(selected);
    // The selected option plus its count rows overflow, so a spare row goes to the below count
    // before the above count. For example, a selected height of 2 in 3 rows leaves one row, which
    // the below count takes.
    if (used + lines(window.first, window.last) > rows) {
        long long left = rows - used;
        if (left > 0 && window.last < n) {
            window.count_below = true;
            --left;
        }
        window.count_above = left > 0 && window.first > 0;
        return window;
    }
    // Grows upward first, then downward, each step rechecking the count rows the new range needs.
    // With five one-row options, selected 2 and 3 rows, neither side grows: one option between two
    // count rows.
    while (window.first > 0 && used + height(window.first - 1) + lines(window.first - 1, window.last) <= rows)
        used += height(--window.first);
    while (window.last < n && used + height(window.last) + lines(window.first, window.last + 1) <= rows)
        used += height(window.last++);
    window.count_above = window.first > 0;
    window.count_below = window.last < n;
    return window;
}

term::Fragments whole_form(const Form& form) {
    term::Fragments out;
    const auto add = [&out](const term::Fragments& text) { out.insert(out.end(), text.begin(), text.end()); };
    // Parts and options are concatenated in form order, with no width, height or rank applied.
    for (const auto& part : form.above) add(part.text);
    for (const auto& option : form.list.options) add(option);
    for (const auto& part : form.below) add(part.text);
    return out;
}

term::Fragments fit_form(const Form& form, int width, int height) {
    // Sizes below one are raised to one, so that layout and the row budget stay positive.
    width = std::max(width, 1);
    height = std::max(height, 1);

    std::vector<const FormPart*> parts;
    for (const auto& part : form.above) parts.push_back(&part);
    for (const auto& part : form.below) parts.push_back(&part);
    std::vector<Rows> part_rows;
    for (const FormPart* part : parts) part_rows.push_back(line_rows(part->text, width));
    std::vector<Rows> option_rows;
    for (const auto& option : form.list.options) option_rows.push_back(line_rows(option, width));

    // The whole form, with the empty row after its last line feed.
    const auto count_rows = [](const std::vector<Rows>& all) {
        long long total = 0;
        for (const auto& rows : all) total += static_cast<long long>(rows.size());
        return total;
    };
    if (count_rows(part_rows) + count_rows(option_rows) + 1 <= height) return whole_form(form);

    // Blank edge rows are dropped only once the form is known not to fit.
    for (auto& rows : part_rows) rows = without_spacing(std::move(rows));
    std::vector<int> option_heights;
    for (const auto& rows : option_rows) option_heights.push_back(std::max(static_cast<int>(rows.size()), 1));
    const bool has_list = !option_rows.empty();
    const std::size_t selected = has_list ? std::min(form.list.selected, option_rows.size() - 1) : 0;

    // Rows by rank; the selected option is one more claimant (index parts.size()).
    std::vector<std::size_t> order(parts.size() + (has_list ? 1 : 0));
    std::iota(order.begin(), order.end(), std::size_t{0});
    const auto rank = [&](std::size_t i) { return i < parts.size() ? parts[i]->rank : form.list.selected_rank; };
    // Stable sort: lower ranks are served first, and claimants of equal rank keep their form
    // order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return rank(a) < rank(b); });
    std::vector<int> given(order.size(), 0);
    int left = height;
    // Greedy allocation: each claimant takes up to what it wants from what is left, so the
    // last-served parts can get zero rows.
    for (const std::size_t i : order) {
        const int wanted = i < parts.size() ? static_cast<int>(part_rows[i].size()) : option_heights[selected];
        given[i] = std::min(wanted, left);
        left -= given[i];
    }

    Rows out;
    for (std::size_t i = 0; i < form.above.size(); ++i)
        take_rows(out, std::move(part_rows[i]), given[i], parts[i]->keep_end);
    if (has_list) {
        // given.back() is the selected option's share, since its claimant index is last; rows
        // nobody claimed also go to the list.
        const int list_rows = given.back() + left;
        const ListWindow window = list_window(option_heights, selected, list_rows);
        const std::string& indent = form.list.count_indent;
        if (window.count_above) out.push_back(count_row(MORE_ABOVE, window.first, indent, width));
        for (std::size_t i = window.first; i < window.last; ++i)
            take_rows(out, std::move(option_rows[i]), i == selected ? list_rows : option_heights[i], false);
        if (window.count_below)
            out.push_back(count_row(MORE_BELOW, option_rows.size() - window.last, indent, width));
    }
    for (std::size_t i = form.above.size(); i < parts.size(); ++i)
        take_rows(out, std::move(part_rows[i]), given[i], parts[i]->keep_end);
    return as_lines(out);
}

}  // namespace mirvel::corvane
