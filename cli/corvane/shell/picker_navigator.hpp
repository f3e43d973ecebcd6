#pragma once
// The model of the saved-session picker: rows made once from the history
// entries, the typed search text, the highlighted row, and the picker drawn as
// (style class, text) fragments. No input or output of its own.

#include "corvane/shell/form_window.hpp"
#include "term/style.hpp"
#include "util/json_text.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace mirvel::corvane {

// One row of the picker; not changed after it is made.
struct SessionPickerEntry {
    std::string thread_id;    // trimmed, never empty
    std::string created_at;   // age label
    std::string updated_at;   // age label
    std::string branch;       // dashes folded to "-", "-" when there is none; searched only
    std::string search_text;  // thread id, branch, title and folder; searched only
};

class SessionPickerNavigator {
public:
    // `sessions`: history entries, newest first; any member may be missing.
    // Entries without a thread id get no row. The ages are taken at `now`.
    explicit SessionPickerNavigator(const std::vector<util::Json>& sessions,
                                    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

    const std::vector<SessionPickerEntry>& entries() const { return entries_; }
    const std::string& filter_text() const { return filter_text_; }
    int selected_index() const { return selected_index_; }

    // The rows that the search text finds (case ignored), in entry order.
    std::vector<const SessionPickerEntry*> _filtered_entries() const;

    // Moves the highlight by `delta`, wrapping within the matching rows.
    void move(int delta);
    // Typing and erasing change the search and put the highlight on the first row.
    void append_filter(const std::string& value);
    void backspace_filter();

    // The highlighted row's thread id; no value when no row matches.
    std::optional<std::string> current_thread_id() const;

    // The whole picker, top to bottom. Clamps the stored highlight to the
    // matching rows, which changes nothing visible.
    term::Fragments render_fragments();
    // The picker in `width` columns and `height` rows: the whole picker when
    // it fits, else the rows that fit_form keeps, the highlighted row in view.
    term::Fragments render_fragments(int width, int height);

private:
    Form form();

    std::vector<SessionPickerEntry> entries_;
    std::string filter_text_;
    int selected_index_ = 0;
};

}  // namespace mirvel::corvane
