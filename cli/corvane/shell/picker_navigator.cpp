/*
 * Builds the saved-session picker's model: the constructor turns each history entry that has a
 * thread id into a row with age labels, a folded branch and a joined search text, and every other
 * method works on the rows that the current filter text matches. _filtered_entries is recomputed
 * on each call, so move, current_thread_id and form all see the same list for the same filter
 * text. selected_index_ is a position in that filtered list: typing or erasing resets it to 0,
 * move wraps it, and form clamps it before drawing. form lays the picker out as a Form whose
 * highlighted row has the first rank when fit_form must drop rows.
 */
#include "corvane/shell/picker_navigator.hpp"

#include "corvane/shell/time_labels.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace mirvel::corvane {
namespace {

// The widths that the thread id and the updated age are padded to in each drawn row.
constexpr std::size_t THREAD_ID_WIDTH = 36;
constexpr std::size_t AGE_WIDTH = 14;
// Stands for a missing or blank branch, so a search for "-" also finds the sessions without a
// branch.
constexpr const char* NO_BRANCH = "-";
// The count lines' arrows under the rows' marks.
constexpr const char* ROW_COUNT_INDENT = "  ";

// A member as text: "" when it is missing, else its text form.
std::string member_text(const util::Json& session, std::string_view key) {
    // Any value that is_truthy rejects, not only a missing member, yields an empty string.
    const util::Json& value = util::member_or_null(session, key);
    return util::is_truthy(value) ? util::text_form(value) : std::string();
}

// Copies the text with each non-overlapping match replaced, left to right; for example "x-y-z"
// with "-" to "+" appends "x+" (match at 1, start 2), then "y+" (match at 3, start 4), then the
// rest "z".
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t start = 0;
    // The search resumes after each match, so the inserted text is never searched again.
    for (std::size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, start)) {
        out.append(text.substr(start, at - start)).append(to);
        start = at + from.size();
    }
    return out.append(text.substr(start));
}

// Branches are searched with plain hyphens, whatever dash the name was typed with.
std::string fold_branch(const util::Json& session) {
    const util::Json& value = util::member_or_null(session, "branch");
    std::string branch = util::is_truthy(value) ? util::text_form(value) : std::string(NO_BRANCH);
    // Em dash, en dash and horizontal bar each become a hyphen before the trim, so a branch of
    // spaces only still falls back to "-".
    branch = replace_all(branch, "\u2014", "-");
    branch = replace_all(branch, "\u2013", "-");
    branch = replace_all(branch, "\u2015", "-");
    branch = util::trim(branch);
    return branch.empty() ? std::string(NO_BRANCH) : branch;
}

}  // namespace

SessionPickerNavigator::SessionPickerNavigator(const std::vector<util::Json>& sessions,
                                               std::chrono::system_clock::time_point now) {
    for (const auto& session : sessions) {
        // A thread id that is blank after trimming gets no row; rows keep the order of `sessions`.
        std::string thread_id = util::trim(member_text(session, "thread_id"));
        if (thread_id.empty()) continue;
        std::string search_text;
        // Joins the trimmed, non-empty fields with single spaces in this order, so a missing field
        // leaves no extra space; with only a thread id "t1" and cwd "/w" the text is "t1 /w". The
        // branch here is unfolded; the folded one is searched on its own.
        for (const char* key : {"thread_id", "branch", "conversation", "cwd"}) {
            const std::string part = util::trim(member_text(session, key));
            if (part.empty()) continue;
            if (!search_text.empty()) search_text += ' ';
            search_text += part;
        }
        // The ages are worked out once, at `now`, so they do not change while the picker is open.
        SessionPickerEntry entry{
            .thread_id = std::move(thread_id),
            .created_at = _format_relative_time(util::member_or_null(session, "created_at"), now),
            .updated_at = _format_relative_time(util::member_or_null(session, "updated_at"), now),
            .branch = fold_branch(session),
            .search_text = std::move(search_text),
        };
        entries_.push_back(std::move(entry));
    }
}

// The token is trimmed and lowered; an empty token matches every row. The pointers refer into
// entries_, which only the constructor fills.
std::vector<const SessionPickerEntry*> SessionPickerNavigator::_filtered_entries() const {
    const std::string token = util::to_lower(util::trim(filter_text_));
    std::vector<const SessionPickerEntry*> out;
    for (const auto& entry : entries_) {
        if (token.empty() || util::contains(util::to_lower(entry.thread_id), token) ||
            util::contains(util::to_lower(entry.branch), token) ||
            util::contains(util::to_lower(entry.search_text), token))
            out.push_back(&entry);
    }
    return out;
}

// With no matching row the highlight goes back to 0; otherwise the sum is taken in long long and
// wrapped with a double modulo so negative sums wrap too.
void SessionPickerNavigator::move(int delta) {
    const auto count = static_cast<long long>(_filtered_entries().size());
    if (count == 0) {
        selected_index_ = 0;
        return;
    }
    const long long sum = static_cast<long long>(selected_index_) + delta;
    // For example 3 rows, index 0 and delta -1: the sum is -1, -1 % 3 is -1, plus 3 is 2, 2 % 3 is
    // 2, the last row; a stale index past the end is wrapped the same way.
    selected_index_ = static_cast<int>(((sum % count) + count) % count);
}

void SessionPickerNavigator::append_filter(const std::string& value) {
    filter_text_ += value;
    // The filtered list changes with the text, so the highlight goes back to its first row.
    selected_index_ = 0;
}

void SessionPickerNavigator::backspace_filter() {
    if (!filter_text_.empty()) {
        // Back over UTF-8 continuation bytes to the start of the last character.
        std::size_t cut = filter_text_.size() - 1;
        while (cut > 0 && (static_cast<unsigned char>(filter_text_[cut]) & 0xC0) == 0x80) --cut;
        filter_text_.erase(cut);
    }
    selected_index_ = 0;
}

std::optional<std::string> SessionPickerNavigator::current_thread_id() const {
    const auto rows = _filtered_entries();
    if (rows.empty()) return std::nullopt;
    // Clamps without storing, as this is const: an index past the end reads the last row instead
    // of beyond the list.
    const auto index = std::min(selected_index_, static_cast<int>(rows.size()) - 1);
    return rows[static_cast<std::size_t>(index)]->thread_id;
}

Form SessionPickerNavigator::form() {
    // Ranks: the highlighted row stays longest, then the search line, the key
    // hints, the column heads, the title and the sort order.
    enum Rank { CURRENT, SEARCH, KEYS, HEADS, TITLE, SORT };
    Form form;
    form.above = {
        {{{"class:ask-title", "Resume a previous session\n"}}, TITLE},
        {{{"class:ask-hint", "Sort: Updated at\n"}}, SORT},
        {{{"class:ask-hint", "Type to search | \u2191\u2193 select | Enter resume | Esc cancel\n\n"}}, KEYS},
        {{{"class:ask-hint", "Thread ID                              Updated at      Created at\n"}}, HEADS},
    };
    // With no match the message is a part above the list with the CURRENT rank, and the list is
    // left empty.
    const auto rows = _filtered_entries();
    if (rows.empty()) {
        form.above.push_back({{{"class:ask-option", "  No saved sessions match your search\n"}}, CURRENT});
    } else {
        // The clamped index is stored, which is why form is not const.
        selected_index_ = std::min(selected_index_, static_cast<int>(rows.size()) - 1);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const bool selected = static_cast<int>(i) == selected_index_;
            const SessionPickerEntry& row = *rows[i];
            // History text is the user's file: shown as text, never as terminal control.
            std::string text = selected ? "\u25B6" : " ";
            text += ' ';
            // Control characters go before padding, so the padding counts only what is shown.
            text += util::pad_right(util::strip_controls(row.thread_id), THREAD_ID_WIDTH);
            text += "  ";
            text += util::pad_right(util::strip_controls(row.updated_at), AGE_WIDTH);
            text += "  ";
            text += util::strip_controls(row.created_at);
            text += '\n';
            const char* style = selected ? "class:ask-option-selected" : "class:ask-option";
            form.list.options.push_back({{style, std::move(text)}});
        }
        form.list.selected = static_cast<std::size_t>(selected_index_);
        form.list.selected_rank = CURRENT;
        form.list.count_indent = ROW_COUNT_INDENT;
    }
    // The search part starts with a blank line and draws its own block cursor after the typed
    // text; keep_end keeps that end in view when the part is cut short.
    form.below.push_back({{{"", "\n"},
                           {"class:ask-custom-label", "Search: "},
                           {"class:ask-custom-text", filter_text_},
                           {"class:ask-custom-cursor", "\u2588"},
                           {"", "\n"}},
                          SEARCH,
                          true});
    return form;
}

// Each call builds the form anew, so it always shows the current filter and highlight.
term::Fragments SessionPickerNavigator::render_fragments() { return whole_form(form()); }

term::Fragments SessionPickerNavigator::render_fragments(int width, int height) {
    return fit_form(form(), width, height);
}

}  // namespace mirvel::corvane
