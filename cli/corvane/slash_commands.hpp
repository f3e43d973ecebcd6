#pragma once
// The shell's slash commands: a line whose first word is one of them is carried
// out here instead of being sent to the agent.

#include "corvane/runtime_config.hpp"
#include "util/async.hpp"
#include "util/console.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace mirvel::renderer {
class StreamRenderer;
}
namespace mirvel::pellow {
class AgentWsV3Client;
}
namespace mirvel::hemlin {
class MirvelHemlin;
}
namespace mirvel::ostrand {
struct LocalAttachment;
}

namespace mirvel::corvane {

// Everything of the run a command may use or change, by name.
struct InteractiveCommandContext {
    const util::Console& console;
    renderer::StreamRenderer& renderer;
    pellow::AgentWsV3Client& client;
    hemlin::MirvelHemlin& hemlin;
    RuntimeConfig& cfg;
    bool hide_session_details = false;
    bool show_shell_banner = false;
    std::vector<ostrand::LocalAttachment>& pending_attachments;  // changed in place
    util::Event& stop_event;
    bool debug = false;
    // Called right before a reconnect ("/new": false, "/resume": true).
    std::function<void(bool expect_history)> before_reconnect;
    bool rerender_shell_banner_on_reconnect = true;
};

// The command word and the rest of the line, split at the first space, both trimmed.
std::pair<std::string, std::string> _split_shell_command(const std::string& raw);

// Carries out a slash command and returns true; false for any other line (the
// caller sends it as a query). `raw` is a non-empty, trimmed line.
boost::asio::awaitable<bool> _handle_interactive_command(const std::string& raw, InteractiveCommandContext ctx);

}  // namespace mirvel::corvane
