/*
 * Chooses a saved session to resume. _pick_saved_session lists the history for the given endpoint
 * and user, falls back to the newest sessions of any endpoint, and offers them first in the inline
 * picker that _pick_saved_session_with_form runs; only when that gives no non-empty id does it
 * print a numbered list and ask for a line, read by choose_from_reply. The picker binds keys to a
 * SessionPickerNavigator, which the window draws at its current size through render_fragments;
 * Enter and the cancel keys set a shared result and end the application. The numbered list shows
 * the same columns as the picker.
 */
#include "corvane/shell/session_picker.hpp"

#include "corvane/shell/ask_prompt.hpp"
#include "corvane/startup/cli_args.hpp"
#include "corvane/startup/console_setup.hpp"
#include "corvane/startup/modes.hpp"
#include "corvane/shell/picker_navigator.hpp"
#include "corvane/shell/shell_input.hpp"
#include "corvane/shell/time_labels.hpp"
#include "hemlin/hemlin.hpp"
#include "term/application.hpp"
#include "term/terminal.hpp"
#include "util/digits.hpp"
#include "util/errors.hpp"
#include "util/text.hpp"

#include <utf8proc.h>

#include <utility>

namespace mirvel::corvane {
namespace {

// The same widths as the picker rows, so the numbered list lines up the same way.
constexpr std::size_t LABEL_THREAD_ID_WIDTH = 36;
constexpr std::size_t LABEL_AGE_WIDTH = 14;
constexpr const char* PICKER_TITLE = "Resume";
constexpr const char* RESUME_PROMPT = "Resume session";
// An empty reply and this default both name the first listed session.
constexpr const char* RESUME_DEFAULT_ANSWER = "1";

// The thread id of a listed entry: its text form, trimmed; "" when missing.
std::string entry_thread_id(const util::Json& entry) {
    // A string member is taken as it is, any other type by its text form, then trimmed; null gives
    // "".
    const util::Json& value = util::member_or_null(entry, "thread_id");
    if (value.is_null()) return {};
    return util::trim(value.is_string() ? value.get<std::string>() : util::text_form(value));
}

// The number that an answer of decimal digits only names (huge values
// saturate, so they are simply out of range); no value for any other answer.
std::optional<std::int64_t> entry_number(const std::string& answer) {
    // Refuses an empty answer and any code point that is not a decimal digit, so signs and inner
    // spaces give no value.
    const std::u32string code_points = util::decode_utf8(answer);
    if (code_points.empty()) return std::nullopt;
    for (const char32_t cp : code_points)
        if (!util::is_decimal_digit(cp)) return std::nullopt;
    return parse_python_int(answer);
}

// An entry without an id is never returned as a choice.
std::optional<std::string> nonempty(std::string thread_id) {
    if (thread_id.empty()) return std::nullopt;
    return thread_id;
}

// The session that a reply to the numbered list names, if any.
std::optional<std::string> choose_from_reply(const std::vector<util::Json>& sessions, const std::string& answer) {
    // Tried in order: an empty answer names the first entry, a number from 1 to the count names
    // that entry, and anything else must equal a listed thread id. With 3 sessions "2" gives
    // sessions[1], while "4" is out of range and is returned only if some entry's id is exactly
    // "4". The caller calls this only when `sessions` is not empty.
    if (answer.empty()) return nonempty(entry_thread_id(sessions.front()));
    // The cast to unsigned comes only after the check that n is at least 1.
    if (const auto n = entry_number(answer); n && *n >= 1 && static_cast<std::uint64_t>(*n) <= sessions.size())
        return nonempty(entry_thread_id(sessions[static_cast<std::size_t>(*n - 1)]));
    for (const auto& entry : sessions)
        if (entry_thread_id(entry) == answer) return answer;
    return std::nullopt;
}

void print_numbered_list(const term::Console& console, const std::vector<util::Json>& sessions) {
    console.print("[bold cyan]Resume a previous session[/bold cyan]");
    console.print("[dim]Sort: Updated at[/dim]");
    console.print("[dim]Thread ID                              Updated at      Created at[/dim]");
    // Numbers start at 1, matching the n - 1 in choose_from_reply; the label is escaped because it
    // keeps the user's text.
    for (std::size_t i = 0; i < sessions.size(); ++i)
        console.print("  " + std::to_string(i + 1) + ". " + util::escape_markup(_build_saved_session_label(sessions[i])));
}

}  // namespace

std::string _build_saved_session_label(const util::Json& entry) {
    // History text is the user's file: its control characters are dropped.
    const std::string created = util::strip_controls(_format_relative_time(util::member_or_null(entry, "created_at")));
    const std::string updated = util::strip_controls(_format_relative_time(util::member_or_null(entry, "updated_at")));
    const std::string id = util::strip_controls(entry_thread_id(entry));
    // A missing id shows as "-"; the ages are taken at the current time, and control characters go
    // before padding.
    return util::pad_right(id.empty() ? std::string("-") : id, LABEL_THREAD_ID_WIDTH) + "  " +
           util::pad_right(updated, LABEL_AGE_WIDTH) + "  " + created;
}

// The empty struct only says that the terminal layer can serve; the toolkit is configured before
// that is asked.
std::optional<SessionPickerComponents> _load_session_picker_components() {
    _configure_terminal_toolkit();
    if (!term::terminal_can_serve()) return std::nullopt;
    return SessionPickerComponents{};
}

boost::asio::awaitable<std::optional<std::string>> _pick_saved_session_with_form(std::vector<util::Json> sessions) {
    // Any failing check gives no value, which sends the caller to the numbered list.
    if (!_load_session_picker_components()) co_return std::nullopt;
    if (!_stdin_is_interactive() || !_stdout_supports_ansi() || !_stdout_supports_unicode()) co_return std::nullopt;
    // The question form's style sheet names the classes of the model's fragments.
    std::optional<FormComponents> form = _load_form_components();
    if (!form) co_return std::nullopt;

    SessionPickerNavigator model(sessions);
    // No row when no session has a thread id.
    if (model.entries().empty()) co_return std::nullopt;

    std::optional<std::string> result;
    // The window pulls fragments at its own width and height on each redraw; model and result live
    // until the function returns, after app.run ends.
    term::SizedFragmentSource fragments = [&model](int width, int height) {
        return model.render_fragments(width, height);
    };
    term::WindowOptions window_options;
    // The terminal cursor stays hidden; the search line draws its own cursor.
    window_options.wrap_lines = true;
    window_options.always_hide_cursor = true;
    term::ApplicationOptions options;
    options.layout = term::make_vstack({term::make_frame(term::make_window(std::move(fragments), window_options),
                                                         PICKER_TITLE)});
    options.style = std::move(form->style);
    // The picker is removed from the screen when the application exits.
    options.erase_when_done = true;
    term::Application app(std::move(options));

    // The window redraws only after the model has changed and the application is invalidated.
    auto refresh = [](term::KeyEvent& event) { event.app.invalidate(); };
    auto cancel = [&result](term::KeyEvent& event) {
        result.reset();
        event.app.exit();
    };
    auto& keys = app.key_bindings();
    keys.add(term::Key::Up, [&model, refresh](term::KeyEvent& event) {
        model.move(-1);
        refresh(event);
    });
    keys.add(term::Key::Down, [&model, refresh](term::KeyEvent& event) {
        model.move(1);
        refresh(event);
    });
    keys.add(term::Key::Backspace, [&model, refresh](term::KeyEvent& event) {
        model.backspace_filter();
        refresh(event);
    });
    // Enter ends the picker even when no row matches; the result is then no value.
    keys.add(term::Key::Enter, [&model, &result](term::KeyEvent& event) {
        result = model.current_thread_id();
        event.app.exit();
    });
    keys.add(term::Key::Escape, cancel);
    keys.add(term::Key::ControlC, cancel);
    // The text of any other key goes into the search only when it is printable.
    keys.add_any([&model, refresh](term::KeyEvent& event) {
        const std::string& text = event.data();
        // is_printable also turns away line ends and tabs.
        if (!term::is_printable(text)) return;
        model.append_filter(text);
        refresh(event);
    });

    co_await app.run();
    co_return result;
}

boost::asio::awaitable<std::optional<std::string>> _pick_saved_session(const term::Console& console,
                                                                       const hemlin::MirvelHemlin& hemlin,
                                                                       std::string endpoint,
                                                                       std::optional<std::string> user_id) {
    // The first listing is filtered by endpoint and user, at most SAVED_SESSION_PICK_LIMIT
    // entries.
    hemlin::SessionListing own;
    own.endpoint = std::move(endpoint);
    own.user_id = std::move(user_id);  // none filters nothing
    own.limit = SAVED_SESSION_PICK_LIMIT;
    std::vector<util::Json> sessions = hemlin.list_sessions(own);
    if (sessions.empty()) {
        // Sets neither endpoint nor user, so any saved session may come back.
        hemlin::SessionListing any;
        any.limit = SAVED_SESSION_PICK_LIMIT;
        sessions = hemlin.list_sessions(any);
    }
    if (sessions.empty()) {
        _print_console_notice(console, "No saved sessions found.", std::string("yellow"));
        co_return std::nullopt;
    }

    // The picker takes its sessions by value, and `sessions` is still needed for the numbered
    // list.
    std::vector<util::Json> offered = sessions;
    std::optional<std::string> picked = co_await _pick_saved_session_with_form(std::move(offered));
    // An empty id counts as no choice, and the numbered list follows.
    if (picked && !picked->empty()) co_return picked;

    print_numbered_list(console, sessions);
    std::string answer;
    try {
        answer = util::trim(console.ask(RESUME_PROMPT, std::string(RESUME_DEFAULT_ANSWER)));
    } catch (const util::EndOfInput&) {
        co_return std::nullopt;
    }
    co_return choose_from_reply(sessions, answer);
}

}  // namespace mirvel::corvane
