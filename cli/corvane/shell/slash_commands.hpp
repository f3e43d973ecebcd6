#pragma once
// The shell's slash commands: a line whose first word is one of them is carried
// out here instead of being sent to the agent.

#include "corvane/startup/runtime_config.hpp"
#include "util/async.hpp"
#include "term/console.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mirvel::hemlin {
class MirvelHemlin;
}
namespace mirvel::ostrand {
struct LocalAttachment;
}

namespace mirvel::corvane {

class SessionConnection;
class SessionView;

// Everything of the run a command may use or change, by name.
struct InteractiveCommandContext {
    const term::Console& console;
    SessionView& renderer;
    SessionConnection& client;
    hemlin::MirvelHemlin& hemlin;
    RuntimeConfig& cfg;
    bool hide_session_details = false;
    bool show_shell_banner = false;
    std::vector<ostrand::LocalAttachment>& pending_attachments;  // changed in place
    util::Event& stop_event;
    bool debug = false;
    // Called right before a reconnect ("/new": false, "/resume": true); may be empty.
    std::function<void(bool expect_history)> before_reconnect;
    // With show_shell_banner: clear the screen and draw the banner again after
    // "/new" and "/resume".
    bool rerender_shell_banner_on_reconnect = true;
};

// The command word and the rest of the line, split at the first space, both trimmed.
std::pair<std::string, std::string> _split_shell_command(const std::string& raw);

// "started fresh session <id>", or "started fresh session" without an id.
std::string _build_new_session_notice(const std::optional<std::string>& thread_id);
// "resuming thread <id>".
std::string _build_resume_request_notice(const std::string& thread_id);

// Carries out a slash command and returns true (usage and range messages
// included); false for any other line, which the caller sends as a query.
// `raw` is a non-empty, trimmed line. A failed reconnect, interrupt or pick
// reaches the caller; a failed upgrade is shown here.
boost::asio::awaitable<bool> _handle_interactive_command(const std::string& raw, InteractiveCommandContext ctx);

}  // namespace mirvel::corvane
