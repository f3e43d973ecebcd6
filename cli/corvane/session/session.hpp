#pragma once
// One run's session: what set-up decided, the connection and the view, the
// turn and the replay gate, and the tasks and loops that drive them. Shared
// by reference with every operation and task of the run; touched only on the
// event-loop thread.
//
// Who writes what: the Turn's flags change only through the Turn, the replay
// flags only through the ReplayGate; the fields below them are the run's own.

#include "corvane/common/connection.hpp"
#include "corvane/session/replay_gate.hpp"
#include "corvane/common/task.hpp"
#include "corvane/session/turn.hpp"
#include "corvane/startup/cli_args.hpp"
#include "corvane/startup/runtime_config.hpp"
#include "util/async.hpp"
#include "term/console.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace mirvel::hemlin {
class MirvelHemlin;
}
namespace mirvel::ostrand {
struct LocalAttachment;
}

namespace mirvel::corvane {

class InteractiveShellInput;
struct InteractivePromptState;

struct Session {
    Session(boost::asio::any_io_executor loop, SessionConnection& connection, SessionView& view,
            std::shared_ptr<term::Console> console);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // --- decided at set-up, fixed for the run (the token may be refreshed) ---
    CliArguments args;
    RuntimeConfig cfg;
    bool use_prompt_shell = false;
    bool non_interactive = false;
    bool plain_output = false;
    bool show_shell_banner = false;
    Seconds idle_finish{0.0};
    bool hide_session_details = false;
    std::string workspace_cwd;
    std::string workspace_branch;

    boost::asio::any_io_executor loop;
    SessionConnection& connection;
    SessionView& view;
    std::shared_ptr<term::Console> console;
    std::unique_ptr<hemlin::MirvelHemlin> hemlin;
    std::unique_ptr<InteractiveShellInput> shell_input;

    // --- state ---
    util::Event stop_event;
    Turn turn;
    ReplayGate gate;
    // Changed by the slash commands and emptied by each query's upload.
    std::vector<ostrand::LocalAttachment> pending_attachments;
    std::set<std::string> emitted_session_notices;
    // Monotonic time of the last Ctrl+C counted as a first press; none yet.
    std::optional<LoopClock::time_point> last_sigint_ts;
    // The incoming-message loop waits for the next message (it handles none).
    bool receive_loop_waiting = false;
    // A task of the run failed; the run ends with this status once it has stopped.
    std::optional<int> failure_status;
    // A failed write of the session history is reported once per run.
    bool history_failure_reported = false;
    // The newest history write under way on a worker (set when it is over);
    // writes run one after the other, and the clean-up waits for the last.
    std::shared_ptr<util::Event> history_last_write;

    // --- tasks ---
    SessionTask recv_task;
    SessionTask input_task;
    // Watches for a connection that the service ended.
    SessionTask connection_watch_task;
    // Sends started by the Ctrl+C handler: nobody waits for them during the
    // run, but the clean-up ends them before the connection goes away.
    std::vector<SessionTask> background_sends;

    // --- the edges of the process (tests replace them) ---
    // Reads one line of input; throws util::EndOfInput at its end and
    // util::KeyboardInterrupt for a Ctrl+C typed into the line editor. Empty:
    // the shell input, or the plain line reader on a worker thread.
    std::function<boost::asio::awaitable<std::string>(const InteractivePromptState&)> read_line;
    // Ends the process with status 0 at once (after a second Ctrl+C).
    std::function<void()> end_process;
};

}  // namespace mirvel::corvane
