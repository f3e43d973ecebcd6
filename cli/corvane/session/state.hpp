#pragma once
// The shared state of one run. Created piece by piece by run_cli and shared by
// reference with every operation and task of the run; every flag that two
// operations exchange lives here. Touched only on the event-loop thread.

#include "corvane/startup/cli_args.hpp"
#include "corvane/startup/runtime_config.hpp"
#include "corvane/session/task.hpp"
#include "corvane/session/turn.hpp"
#include "util/async.hpp"
#include "term/console.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace mirvel::renderer {
class StreamRenderer;
}
namespace mirvel::pellow {
struct PellowConfig;
class AgentWsV3Client;
}  // namespace mirvel::pellow
namespace mirvel::hemlin {
class MirvelHemlin;
}
namespace mirvel::ostrand {
struct LocalAttachment;
}

namespace mirvel::corvane {

class InteractiveShellInput;

struct CliRunState {
    CliRunState();
    ~CliRunState();
    CliRunState(const CliRunState&) = delete;
    CliRunState& operator=(const CliRunState&) = delete;

    CliArguments args;
    RuntimeConfig cfg;
    bool use_prompt_shell = false;
    bool bootstrap_plain_output = false;
    std::shared_ptr<term::Console> console;
    std::unique_ptr<renderer::StreamRenderer> renderer;
    bool non_interactive = false;
    bool plain_output = false;
    bool show_shell_banner = false;
    double idle_finish_seconds = 0.0;
    bool hide_session_details = false;
    std::vector<ostrand::LocalAttachment> pending_attachments;

    util::Event stop_event;
    std::set<std::string> emitted_session_notices;
    // Monotonic time of the last Ctrl+C counted as a first press; none yet.
    std::optional<double> last_sigint_ts;
    boost::asio::any_io_executor loop;

    std::unique_ptr<hemlin::MirvelHemlin> hemlin;
    std::string workspace_cwd;
    std::string workspace_branch;
    std::unique_ptr<InteractiveShellInput> shell_input;

    Turn turn;
    bool interactive_live_status = false;
    bool base_live_status_enabled = true;
    bool history_replay_active = false;
    bool binding_notice_pending = false;
    bool replay_boundary_pending = false;
    bool replay_user_visible_seen = false;
    bool replay_terminal_boundary_seen = false;
    std::optional<double> replay_last_message_ts;
    SessionTask replay_idle_release_task;
    util::Event prompt_ready_event;

    std::shared_ptr<pellow::PellowConfig> pellow_config;
    std::unique_ptr<pellow::AgentWsV3Client> client;
    SessionTask recv_task;
    SessionTask input_task;

    // Sends started by the Ctrl+C handler: nobody waits for them during the
    // run, but the clean-up ends them before the client goes away.
    std::vector<SessionTask> background_sends;
    // Watches for a connection that the service ended while a turn runs.
    SessionTask connection_watch_task;
    // The incoming-message loop waits for the next message (it handles none).
    bool receive_loop_waiting = false;
    // A task of the run failed; the run ends with this status once it has stopped.
    std::optional<int> failure_status;
    // A failed write of the session history is reported once per run.
    bool history_failure_reported = false;
    // The newest history write under way on a worker (set when it is over);
    // writes run one after the other, and the clean-up waits for the last.
    std::shared_ptr<util::Event> history_last_write;
};

}  // namespace mirvel::corvane
