#pragma once
// The stream renderer: shows the agent's streamed messages and the program's
// notices on the console.
//
// What a message means is kept by a per-turn model (turn_model.hpp); how it
// is drawn, by one of two views. The terminal profile is styled: complete
// Markdown blocks and activity lines (steps, commentary, tools, delegated
// work) go into the scrollback once, and while a turn runs one live area at
// the bottom is redrawn in place: the open block of the answer, the plan and
// a status line (spinner and what is happening now). The IM profile
// is for a program that relays the output into a chat: Markdown goes out as
// written, with no colour, animation or cursor movement, each text is printed
// once, only messages that count as user-visible output print anything, and
// replayed history prints nothing.
//
// Every text that comes from the service, a file or the history is shown as
// text: console markup in it is escaped and control characters (other than
// newline and tab) are removed, so it can neither restyle the output nor send
// terminal escape sequences.
//
// All calls come from the event-loop thread. No call throws on any message
// shape and none blocks.

#include "renderer/records.hpp"
#include "term/console.hpp"
#include "util/json_text.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirvel::renderer {

struct StreamRendererOptions {
    // The run's console writer; the renderer writes on it, between the
    // program's own lines. Without one it builds a default console.
    std::shared_ptr<const term::Console> console;
    bool plain_output = false;
    std::string render_profile{RENDER_PROFILE_TERMINAL};
    // Keep the collection plan drawn at the bottom, below the output, while a
    // turn runs. Whenever the terminal has a live area the plan lives there,
    // in the shell and in a one-shot run alike, so this changes nothing more.
    bool sticky_collection_plan_live = false;

    // The shell's slash commands, listed in this order by render_help.
    std::vector<HelpEntry> help_commands;
    // The event loop's executor: when given, the live status is animated by a
    // timer on it (armed only while the status shows, so an idle renderer
    // keeps the loop from nothing); without one the status is redrawn on each
    // message. A renderer with an executor must not outlive its event loop.
    boost::asio::any_io_executor executor;
    // Columns and rows to lay text out in; 0 asks the console.
    int width = 0;
    int height = 0;
    // Monotonic clock (for the elapsed time of the live status); empty means
    // the steady clock.
    std::function<std::chrono::steady_clock::time_point()> clock;

    // No call lets an error out: an error is swallowed, and reported here
    // (the operation and what went wrong). Without a handler it is written to
    // standard error under `debug` (the --debug flag).
    bool debug = false;
    std::function<void(std::string_view)> on_swallowed_error;
};

class StreamRenderer {
public:
    explicit StreamRenderer(StreamRendererOptions options);
    ~StreamRenderer();
    StreamRenderer(StreamRenderer&&) noexcept;
    StreamRenderer& operator=(StreamRenderer&&) noexcept;
    StreamRenderer(const StreamRenderer&) = delete;
    StreamRenderer& operator=(const StreamRenderer&) = delete;

    // Shows one message. Returns a question request for a live question
    // message that is still pending and was not asked before in this turn.
    std::optional<AskPromptRequest> render_message(const util::Json& msg, bool historical = false);

    // End of a history replay: the questions kept from it are shown as past
    // questions (they are never answered) and forgotten.
    void flush_pending_historical_asks();
    // Before every reconnect: what follows may be a replay of the thread's history.
    void begin_historical_replay();
    void set_live_status_enabled(bool enabled);
    // Takes the live status off the screen; harmless when nothing shows.
    void _stop_thinking_status();
    // Right before a query is sent: a new turn starts.
    void reset_turn_state();
    // The session's call at the end of a one-shot query: it ends the turn.
    // Whatever is still held back (the open end of a streamed answer) is
    // written out, the live area comes off the screen and the plan is left
    // in its final state; the turn is not in progress any more.
    void flush_deferred_output();

    void render_session_notice(std::string_view message, bool warning = false);
    void render_invocation_error(const InvocationErrorDetails& error);
    void render_banner(const BannerDetails& banner);
    void render_help();
    // Lists the thinking blocks of the turn, or shows the ones a selector picks
    // ("3", "-1", "last", "all").
    void render_thinking_history(const std::optional<std::string>& selector = std::nullopt);

    struct Impl;

private:
    template <typename Call>
    void guarded(std::string_view operation, Call&& call);

    std::shared_ptr<Impl> impl_;
};

}  // namespace mirvel::renderer
