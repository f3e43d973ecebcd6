#pragma once
// Choosing a saved session to resume: an inline picker over the history
// (typed filter, arrow keys, Enter), or a numbered list and a line prompt when
// the picker cannot be shown or is left without a choice.

#include "term/console.hpp"
#include "util/json_text.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

namespace mirvel::hemlin {
class MirvelHemlin;
}

namespace mirvel::corvane {

// At most this many saved sessions are offered.
inline constexpr int SAVED_SESSION_PICK_LIMIT = 20;

// The chosen thread id (non-empty), or no value when there is nothing to
// resume, the reply names no listed session, or input ended. Offers the
// sessions of `endpoint` and `user_id` (no user id filters nothing), else the
// newest sessions of any endpoint and user. Errors of the history listing, the
// picker and the console reach the caller; writes nothing to the history.
boost::asio::awaitable<std::optional<std::string>> _pick_saved_session(const term::Console& console,
                                                                       const hemlin::MirvelHemlin& hemlin,
                                                                       std::string endpoint,
                                                                       std::optional<std::string> user_id);

// The inline picker over `sessions`; no value when it cannot be shown here,
// when it is cancelled (Escape, Ctrl+C) or when Enter finds no matching row.
boost::asio::awaitable<std::optional<std::string>> _pick_saved_session_with_form(std::vector<util::Json> sessions);

// What the inline picker needs of the terminal layer, when it can serve here.
struct SessionPickerComponents {};
std::optional<SessionPickerComponents> _load_session_picker_components();

// One row of the numbered list: thread id, updated age and created age in
// columns, control characters removed (markup is left for the caller to escape).
std::string _build_saved_session_label(const util::Json& entry);

}  // namespace mirvel::corvane
