/*
 * Handles the shell's slash commands: _handle_interactive_command passes the raw line to
 * slash_detail::handle_interactive_command with a RunSteps value bound to the session picker and
 * the self-upgrade. The slash_detail functions here print the thread id and manage the list of
 * pending attachments, whose 1-based positions attach reports, list_attachments shows and detach
 * takes. Each thread id and path printed here goes through safe_text.
 */
#include "corvane/shell/slash_commands.hpp"

#include "corvane/shell/session_picker.hpp"
#include "corvane/shell/slash_commands_impl.hpp"

#include <limits>
#include <string_view>

namespace mirvel::corvane {
namespace {

constexpr std::string_view NEW_SESSION_NOTICE = "started fresh session";
constexpr std::string_view RESUME_NOTICE = "resuming thread ";
constexpr std::string_view THREAD_NOT_ASSIGNED = "(not yet assigned)";
constexpr std::string_view ATTACH_USAGE = "[red]Usage: /attach <local_file_path>[/red]";
constexpr std::string_view DETACH_USAGE = "[red]Usage: /detach <index|all>[/red]";
constexpr std::string_view INDEX_OUT_OF_RANGE = "[red]attachment index out of range[/red]";

// The run's own picker and installer.
struct RunSteps {
    boost::asio::awaitable<std::optional<std::string>> pick_saved_session(const term::Console& console,
                                                                          const hemlin::MirvelHemlin& hemlin,
                                                                          std::string endpoint,
                                                                          std::optional<std::string> user_id) {
        // Plain forwarding to the run's picker; handle_interactive_command reaches it through the
        // steps value.
        return _pick_saved_session(console, hemlin, std::move(endpoint), std::move(user_id));
    }
    void self_upgrade(const std::string& wheel_server_url, const term::Console& console) {
        _self_upgrade(wheel_server_url, console);
    }
};

// A base-10 integer with an optional sign. Numbers beyond any list's length
// saturate instead of overflowing, so they still read as out of range.
std::optional<long long> parse_index(std::string_view text) {
    bool negative = false;
    // A sign alone leaves nothing, which gives no value, as does any byte that is not an ASCII
    // digit.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    constexpr long long LIMIT = std::numeric_limits<long long>::max();
    long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Clamps to LIMIT once value * 10 + digit would pass it, and stays there;
        // "99999999999999999999" gives LIMIT, and its negation cannot overflow.
        value = value > (LIMIT - digit) / 10 ? LIMIT : value * 10 + digit;
    }
    return negative ? -value : value;
}

}  // namespace

std::pair<std::string, std::string> _split_shell_command(const std::string& raw) {
    // Splits at the first ASCII space only, trimming both sides: "/attach  a b.txt" gives
    // "/attach" and "a b.txt"; without a space the argument is "".
    const auto space = raw.find(' ');
    if (space == std::string::npos) return {util::trim(raw), ""};
    return {util::trim(raw.substr(0, space)), util::trim(raw.substr(space + 1))};
}

std::string _build_new_session_notice(const std::optional<std::string>& thread_id) {
    // A missing or empty thread id gives the bare notice; otherwise the id follows after a space.
    if (!thread_id || thread_id->empty()) return std::string(NEW_SESSION_NOTICE);
    return std::string(NEW_SESSION_NOTICE) + " " + *thread_id;
}

std::string _build_resume_request_notice(const std::string& thread_id) {
    return std::string(RESUME_NOTICE) + thread_id;
}

boost::asio::awaitable<bool> _handle_interactive_command(const std::string& raw, InteractiveCommandContext ctx) {
    RunSteps steps;
    co_return co_await slash_detail::handle_interactive_command(raw, ctx, steps);
}

namespace slash_detail {

// Thread ids and paths come from the service or the user: printed as text,
// never as markup or terminal control sequences.

void print_thread(const term::Console& console, const std::string& thread_id) {
    // An empty id shows a placeholder instead.
    const std::string shown = thread_id.empty() ? std::string(THREAD_NOT_ASSIGNED) : util::safe_text(thread_id);
    console.print("[dim]thread_id=" + shown + "[/dim]");
}

void attach(const term::Console& console, std::vector<ostrand::LocalAttachment>& pending, const std::string& argument) {
    if (argument.empty()) {
        console.print(ATTACH_USAGE);
        return;
    }
    // Whether the file exists shows when it is uploaded with the next query.
    ostrand::LocalAttachment attachment;
    // The path is kept as given; the number printed is its 1-based position, the index that detach
    // takes.
    attachment.path = argument;
    pending.push_back(std::move(attachment));
    console.print("[green]queued attachment[/green] #" + std::to_string(pending.size()) + ": " +
                  util::safe_text(argument));
}

void list_attachments(const term::Console& console, const std::vector<ostrand::LocalAttachment>& pending) {
    if (pending.empty()) {
        console.print("[dim]no queued attachments[/dim]");
        return;
    }
    console.print("[bold cyan]Queued attachments[/bold cyan]");
    for (std::size_t i = 0; i < pending.size(); ++i)
        console.print("  " + std::to_string(i + 1) + ". " + util::safe_text(pending[i].path));
}

void detach(const term::Console& console, std::vector<ostrand::LocalAttachment>& pending, const std::string& argument) {
    if (argument.empty()) {
        console.print(DETACH_USAGE);
        return;
    }
    // "all" in any case clears the list; any other argument must parse as an index, or the usage
    // is shown.
    if (util::to_lower(argument) == "all") {
        pending.clear();
        console.print("[green]cleared queued attachments[/green]");
        return;
    }
    const std::optional<long long> index = parse_index(argument);
    if (!index) {
        console.print(DETACH_USAGE);
        return;
    }
    // With 2 queued, "3", "0" and "-1" are all out of range; the unsigned cast comes only after
    // the check for at least 1.
    if (*index < 1 || static_cast<unsigned long long>(*index) > pending.size()) {
        console.print(INDEX_OUT_OF_RANGE);
        return;
    }
    const auto position = pending.begin() + static_cast<std::ptrdiff_t>(*index - 1);
    // The path is copied before the erase, which invalidates the iterator.
    const std::string path = position->path;
    pending.erase(position);
    console.print("[green]removed attachment[/green] " + util::safe_text(path));
}

}  // namespace slash_detail

}  // namespace mirvel::corvane
