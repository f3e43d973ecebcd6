/*
 * Checks two pieces of form layout. list_window takes the number of rows each option needs, the
 * selected index and the rows available, and returns a half-open range [first, last) of options to
 * show, plus whether a count line for hidden options goes above and below. fit_form cuts a whole
 * Form down to a width and a height. Its output is laid out with term::layout_fragments and split
 * into text rows, so each case can be compared row by row. Table cases pin exact results, and
 * sweep tests check rules over many sizes.
 */
#include "corvane/shell/form_window.hpp"

#include "term/layout.hpp"
#include "util/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirvel::corvane {
namespace {

// A list where every option takes one row; for example ones(3) is {1, 1, 1}.
std::vector<int> ones(int count) { return std::vector<int>(static_cast<std::size_t>(count), 1); }

TEST(ListWindow, KeepsTheSelectedOptionInView) {
    struct Case {
        const char* name;
        std::vector<int> option_rows;
        std::size_t selected;
        int rows;
        ListWindow expected;
    };
    // Worked example for "middle": ten one-row options, option 6 selected, 5 rows. The result is
    // [4, 7), which is three options plus both count lines, 5 rows in all. In the wrapped case,
    // options 2 and 3 need 2 + 1 rows, and the two count lines bring the total to 5.
    const Case cases[] = {
        {"no options", {}, 0, 5, {0, 0, false, false}},
        {"fewer options than rows", ones(3), 2, 10, {0, 3, false, false}},
        {"exactly as many", ones(5), 4, 5, {0, 5, false, false}},
        {"top: a line for those below", ones(10), 0, 5, {0, 4, false, true}},
        {"near the top the window stays put", ones(10), 3, 5, {0, 4, false, true}},
        {"past it, the selected option at the bottom", ones(10), 4, 5, {2, 5, true, true}},
        {"middle", ones(10), 6, 5, {4, 7, true, true}},
        {"bottom: a line for those above", ones(10), 9, 5, {6, 10, true, false}},
        {"a selection beyond the end is the last", ones(10), 99, 5, {6, 10, true, false}},
        {"wrapped options count their rows", {1, 2, 2, 1, 3, 1}, 3, 5, {2, 4, true, true}},
        {"the last option takes its count line's place", {1, 2, 2, 1, 3, 1}, 4, 7, {3, 6, true, false}},
        {"room for the selected option and its lines", ones(10), 5, 3, {5, 6, true, true}},
        {"room for one line: the one below", ones(10), 5, 2, {5, 6, false, true}},
        {"the last option has none below: the one above", ones(10), 9, 2, {9, 10, true, false}},
        {"room for the selected option alone", ones(10), 5, 1, {5, 6, false, false}},
        {"less than the selected option takes", {1, 4, 1}, 1, 2, {1, 2, false, false}},
        {"no rows", ones(10), 5, 0, {5, 5, false, false}},
        {"no rows, all fit", {}, 0, 0, {0, 0, false, false}},
    };
    for (const auto& c : cases) {
        // Only the four fields are compared, each tagged with the case name so a failure names its
        // case.
        const ListWindow w = list_window(c.option_rows, c.selected, c.rows);
        EXPECT_EQ(w.first, c.expected.first) << c.name;
        EXPECT_EQ(w.last, c.expected.last) << c.name;
        EXPECT_EQ(w.count_above, c.expected.count_above) << c.name;
        EXPECT_EQ(w.count_below, c.expected.count_below) << c.name;
    }
}

// Each window of a long list, over every selection and a range of heights:
// the selected option is in it, and it fills the rows without passing them.
TEST(ListWindow, FillsTheRowsItHas) {
    // The rows add up to 19, so from 19 rows on the whole list fits and no count lines appear.
    const std::vector<int> option_rows{1, 3, 1, 2, 1, 1, 4, 1, 1, 2, 1, 1};
    for (int rows = 1; rows < 30; ++rows) {
        for (std::size_t selected = 0; selected < option_rows.size(); ++selected) {
            const ListWindow w = list_window(option_rows, selected, rows);
            ASSERT_LE(w.first, selected);
            ASSERT_GT(w.last, selected);
            // Each count line shown costs one row, and each shown option costs its own row count.
            int used = (w.count_above ? 1 : 0) + (w.count_below ? 1 : 0);
            for (std::size_t i = w.first; i < w.last; ++i) used += option_rows[i];
            // A window holding only the selected option may overflow; with {1, 4, 1} on 2 rows,
            // option 1 alone is shown. That is why only wider windows are held to the limit.
            if (w.last - w.first > 1) {
                EXPECT_LE(used, rows) << rows << " rows, option " << selected;
                EXPECT_EQ(w.count_above, w.first > 0);
                EXPECT_EQ(w.count_below, w.last < option_rows.size());
                // One more option would not fit.
                const bool more_below = w.last < option_rows.size() &&
                                        used + option_rows[w.last] - (w.last + 1 == option_rows.size()) <= rows;
                // Adding the option at last costs its rows. If it is the final option, the count
                // line below goes away, which gives back one row, hence the subtraction.
                EXPECT_FALSE(more_below) << rows << " rows, option " << selected;
            }
        }
    }
}

// A small form: a title, a list of options and a line to type in.
Form sample_form(int options, std::size_t selected, std::string typed = "") {
    Form form;
    // The above parts carry a trailing blank line, and the below part a leading newline. This is
    // the spacing that fit_form drops once the form does not fit.
    form.above.push_back({{{"class:t", "Title\n\n"}}, 2});
    form.above.push_back({{{"class:q", "Question?\n"}}, 1});
    for (int i = 0; i < options; ++i) {
        // The selected option is marked "> " so the expected rows show which option was kept.
        const std::string mark = static_cast<std::size_t>(i) == selected ? "> " : "  ";
        form.list.options.push_back({{"class:o", mark + "o" + std::to_string(i) + "\n"}});
    }
    form.list.selected = selected;
    form.list.count_indent = "  ";
    form.below.push_back({{{"", "\n"}, {"class:c", "Type: " + typed + "_"}, {"", "\n"}}, 3, true});
    return form;
}

std::vector<std::string> shown(const term::Fragments& fragments, int width) {
    // The text is split on newlines, so a final newline yields a trailing empty string, as in the
    // first case.
    return util::split(term::layout_fragments(fragments, width, true).text(), '\n');
}

TEST(FitForm, ShowsWhatFits) {
    struct Case {
        const char* name;
        Form form;
        int width;
        int height;
        std::vector<std::string> rows;
    };
    // Trace for "the window follows the selection": 8 rows minus Title, Question and Type leaves 5
    // for the list. With option 7 selected, that is o5, o6 and o7 with 5 options hidden above and
    // 2 below. At width 7, the typed line wraps into three rows, and only its last two are kept.
    const Case cases[] = {
        {"all of it, spacing and all, when it fits",
         sample_form(3, 1),
         20,
         10,
         {"Title", "", "Question?", "  o0", "> o1", "  o2", "", "Type: _", ""}},
        {"no spacing once it does not fit",
         sample_form(10, 0),
         20,
         8,
         {"Title", "Question?", "> o0", "  o1", "  o2", "  o3", "  \u2193 6 more", "Type: _"}},
        {"the window follows the selection",
         sample_form(10, 7),
         20,
         8,
         {"Title", "Question?", "  \u2191 5 more", "  o5", "  o6", "> o7", "  \u2193 2 more", "Type: _"}},
        {"fewer rows than the fixed parts: by rank, the selected option first",
         sample_form(10, 7),
         20,
         3,
         {"Title", "Question?", "> o7"}},
        {"one row", sample_form(10, 7), 20, 1, {"> o7"}},
        {"no row at all is one row", sample_form(10, 7), 20, 0, {"> o7"}},
        {"the list's count lines come after the parts", sample_form(10, 7), 20, 5,
         {"Title", "Question?", "> o7", "  \u2193 2 more", "Type: _"}},
        {"wrapped parts count their rows; a part cut short keeps its end",
         sample_form(10, 7, "abcdefghijklmn"),
         7,
         6,
         {"Title", "Questio", "n?", "> o7", "bcdefgh", "ijklmn_"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown(fit_form(c.form, c.width, c.height), c.width), c.rows) << c.name;
    }
}

// However narrow or low the screen, what a form shows takes no more rows than
// there are (the whole form aside, which fits by definition).
TEST(FitForm, NeverTallerThanTheHeight) {
    for (int width = 1; width <= 14; ++width) {
        for (int height = 1; height <= 24; ++height) {
            for (const std::size_t selected : {std::size_t{0}, std::size_t{5}, std::size_t{11}}) {
                const Form form = sample_form(12, selected, "typed words that wrap");
                // The rows are counted after layout at the same width, so wrapped lines count as
                // many rows.
                const auto rows = term::layout_fragments(fit_form(form, width, height), width, true).rows.size();
                EXPECT_LE(rows, static_cast<std::size_t>(height)) << width << "x" << height << ", option " << selected;
            }
        }
    }
}

}  // namespace
}  // namespace mirvel::corvane
