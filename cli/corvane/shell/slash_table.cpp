/*
 * Builds the fixed text shown around the interactive prompt: the completion table, the placeholder
 * of an empty line and the one-line toolbar. The toolbar gets its thread part from
 * _short_thread_label, joins its segments with " | " and is rebuilt from an InteractivePromptState
 * for each prompt.
 */
#include "corvane/shell/slash_table.hpp"

#include "util/text.hpp"

namespace mirvel::corvane {
namespace {

constexpr std::string_view INTERACTIVE_PLACEHOLDER = "Ask Mirvel anything or type / for commands";
constexpr std::string_view TOOLBAR_SEPARATOR = " | ";
// An id of more than 12 characters becomes its first 8, "..." and its last 4: a 20-character id
// "abcdefghijklmnopqrst" shows as "abcdefgh...qrst", 15 characters.
constexpr std::size_t THREAD_LABEL_MAX = 12;
constexpr std::size_t THREAD_LABEL_HEAD = 8;
constexpr std::size_t THREAD_LABEL_TAIL = 4;

}  // namespace

// Commands that take an argument end their first string with a space, and the second string shows
// the argument's placeholder.
std::vector<SlashCommandSpec> _build_slash_command_specs() {
    return {
        {"/help", "/help", "show available commands"},
        {"/new", "/new", "open a fresh session"},
        {"/resume ", "/resume <thread_id>", "resume a specific thread"},
        {"/thread", "/thread", "show current thread id"},
        {"/attach ", "/attach <path>", "queue a local attachment"},
        {"/attachments", "/attachments", "list queued attachments"},
        {"/detach ", "/detach <index|all>", "remove queued attachments"},
        {"/clear", "/clear", "clear terminal output"},
        {"/interrupt", "/interrupt", "interrupt the running turn"},
        {"/upgrade", "/upgrade", "upgrade the CLI"},
        {"/thinking", "/thinking", "list cached thinking blocks"},
        {"/exit", "/exit", "exit the shell"},
    };
}

std::string _build_interactive_placeholder() { return std::string(INTERACTIVE_PLACEHOLDER); }

std::string _short_thread_label(const std::optional<std::string>& thread_id, bool hide_session_details) {
    // Hiding wins even when no id is known yet.
    if (hide_session_details) return "(hidden)";
    if (!thread_id || thread_id->empty()) return "(awaiting metadata)";
    // Characters, not bytes: an id is outside text and may hold any.
    const std::u32string id = util::decode_utf8(*thread_id);
    // The count is in decoded characters, and an id that fits is returned as its original bytes.
    if (id.size() <= THREAD_LABEL_MAX) return *thread_id;
    return util::encode_utf8(id.substr(0, THREAD_LABEL_HEAD)) + "..." +
           util::encode_utf8(id.substr(id.size() - THREAD_LABEL_TAIL));
}

std::string _build_interactive_toolbar(const InteractivePromptState& state) {
    std::vector<std::string> segments;
    // A missing or empty language shows as "-".
    segments.push_back("language " + (state.language && !state.language->empty() ? *state.language : "-"));
    segments.push_back("thread " + _short_thread_label(state.thread_id, state.hide_session_details));
    // The segment appears only when something is queued and agrees in number: one gives
    // "attachment 1 queued", three give "attachments 3 queued".
    if (state.pending_attachment_count > 0) {
        const std::string noun = state.pending_attachment_count == 1 ? "attachment" : "attachments";
        segments.push_back(noun + " " + std::to_string(state.pending_attachment_count) + " queued");
    }
    segments.push_back("type / for commands");
    segments.push_back("/new fresh session");
    std::string line;
    // The separator goes only between segments, e.g. "language - | thread (hidden) | type / for
    // commands | /new fresh session".
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i) line += TOOLBAR_SEPARATOR;
        line += segments[i];
    }
    return line;
}

}  // namespace mirvel::corvane
