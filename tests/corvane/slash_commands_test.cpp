// The slash-command handler with a stand-in client, renderer, picker and
// installer: what each line does to the queue, what it prints and which calls
// it makes, in order.

#include "corvane/shell/slash_commands_impl.hpp"

#include "hemlin/hemlin.hpp"
#include "util/output.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace asio = boost::asio;
using namespace mirvel::corvane;
using mirvel::ostrand::LocalAttachment;
using mirvel::renderer::BannerDetails;
using mirvel::renderer::InvocationErrorDetails;

namespace {

using Events = std::vector<std::string>;

// Tells an absent value from an empty one in event strings: absent prints the given placeholder,
// empty prints nothing.
std::string text_or(const std::optional<std::string>& value, const std::string& none) { return value ? *value : none; }

// What the handler never calls fails the test loudly.
[[noreturn]] void unused(const char* what) { throw std::logic_error(std::string("unexpected call: ") + what); }

// Stands in for the connection and records only reconnect and interrupt in the shared events. Any
// other call throws through unused, so a handler that reaches it fails the run.
struct FakeClient final : SessionConnection {
    explicit FakeClient(Events& events) : events(events) {}
    Events& events;
    std::string thread = "T1";
    std::string fresh_thread = "T-new";
    // A set failure message makes the call throw a runtime_error after its event is recorded, so
    // failure tests still see that the call was made.
    std::optional<std::string> reconnect_failure{};
    std::optional<std::string> interrupt_failure{};

    std::string thread_id() const override { return thread; }
    // An explicit thread id takes precedence over new_thread in both the recorded label and the
    // thread switch. With neither, the thread stays as it was.
    asio::awaitable<void> reconnect(mirvel::pellow::ReconnectOptions options) override {
        events.push_back(options.thread_id ? "reconnect thread=" + *options.thread_id
                                           : std::string(options.new_thread ? "reconnect new" : "reconnect same"));
        if (reconnect_failure) throw std::runtime_error(*reconnect_failure);
        if (options.thread_id) thread = *options.thread_id;
        else if (options.new_thread) thread = fresh_thread;
        co_return;
    }
    asio::awaitable<void> send_interrupt() override {
        events.push_back("interrupt");
        if (interrupt_failure) throw std::runtime_error(*interrupt_failure);
        co_return;
    }

    asio::awaitable<mirvel::util::Json> next_message() override { unused("next_message"); }
    bool has_queued_messages() const override { unused("has_queued_messages"); }
    bool connection_ended() const override { unused("connection_ended"); }
    std::optional<mirvel::pellow::SessionBindingUpdate> apply_metadata(const mirvel::util::Json&) override {
        unused("apply_metadata");
    }
    asio::awaitable<std::string> wait_for_thread_id(std::chrono::milliseconds) override { unused("wait_for_thread_id"); }
    void use_token(const std::string&) override { unused("use_token"); }
    asio::awaitable<void> connect() override { unused("connect"); }
    asio::awaitable<void> close(mirvel::pellow::CloseOptions) override { unused("close"); }
    asio::awaitable<void> send_query(std::string, mirvel::pellow::QueryOptions) override { unused("send_query"); }
    asio::awaitable<void> send_terminate() override { unused("send_terminate"); }
    asio::awaitable<void> send_answer(std::string, mirvel::util::Json) override { unused("send_answer"); }
};

// Turns each render call into one event string in the shared list. Banner events spell out every
// field, with " hidden" only when details are hidden, so each banner case pins all of its values.
struct FakeRenderer final : SessionView {
    explicit FakeRenderer(Events& events) : events(events) {}
    Events& events;

    void render_help() override { events.push_back("help"); }
    void render_thinking_history(const std::optional<std::string>& selector) override {
        events.push_back("thinking " + text_or(selector, "(none)"));
    }
    // The second argument is ignored; only the message text is recorded.
    void render_session_notice(std::string_view message, bool) override {
        events.push_back("notice " + std::string(message));
    }
    void render_invocation_error(const InvocationErrorDetails& error) override {
        // The debug flag shows only as a trailing " | debug", and a missing detail shows as
        // "(none)".
        events.push_back("error " + error.summary + " | " + error.hint + " | " + text_or(error.detail, "(none)") +
                         (error.debug ? " | debug" : ""));
    }
    void render_banner(const BannerDetails& banner) override {
        events.push_back("banner " + banner.endpoint + " user=" + text_or(banner.user_id, "(none)") +
                         " thread=" + banner.thread_id + " language=" + text_or(banner.language, "(none)") +
                         (banner.hide_session_details ? " hidden" : ""));
    }

    std::optional<mirvel::renderer::AskPromptRequest> render_message(const mirvel::util::Json&, bool) override {
        unused("render_message");
    }
    void flush_pending_historical_asks() override { unused("flush_pending_historical_asks"); }
    void begin_historical_replay() override { unused("begin_historical_replay"); }
    void set_live_status_enabled(bool) override { unused("set_live_status_enabled"); }
    void _stop_thinking_status() override { unused("_stop_thinking_status"); }
    void reset_turn_state() override { unused("reset_turn_state"); }
    void flush_deferred_output() override { unused("flush_deferred_output"); }
};

// An exception whose message is empty: the failure is shown by its kind.
struct SilentFailure : std::exception {
    const char* what() const noexcept override { return ""; }
};

struct FakeSteps {
    Events& events;
    std::optional<std::string> picked{};
    std::optional<std::string> upgrade_failure{};  // "" throws SilentFailure

    asio::awaitable<std::optional<std::string>> pick_saved_session(const mirvel::term::Console&,
                                                                   const mirvel::hemlin::MirvelHemlin&,
                                                                   std::string endpoint,
                                                                   std::optional<std::string> user_id) {
        // Records the endpoint and user id the handler passes, so the picker cases can check both.
        events.push_back("pick " + endpoint + " user=" + text_or(user_id, "(none)"));
        co_return picked;
    }
    void self_upgrade(const std::string& url, const mirvel::term::Console&) {
        // Runs on a worker thread; the handler waits for it before it goes on.
        events.push_back("upgrade " + url);
        // No failure set means success; an empty message throws SilentFailure, and any other
        // message throws runtime_error carrying it.
        if (!upgrade_failure) return;
        if (upgrade_failure->empty()) throw SilentFailure();
        throw std::runtime_error(*upgrade_failure);
    }
};

using Context = InteractiveCommandContext;

// One run's objects, with everything the handler prints going into the same
// list of events (console lines as "out ..." in their rendered form).
struct World {
    // Fakes and console share this one list, so a case checks calls and printed lines in their
    // true order.
    Events events;
    // A forced terminal with colour makes the console write rendered markup, which the out helper
    // below reproduces for expected lines.
    mirvel::term::Console console{mirvel::term::ConsoleOptions{.force_terminal = true, .no_color = false}};
    FakeClient client{events};
    FakeRenderer renderer{events};
    FakeSteps steps{events};
    mirvel::hemlin::MirvelHemlin hemlin{std::string("/nonexistent/sessions.json")};
    // The fields below are copied into each run's context by reference, so a case's setup can
    // change them before run and read the queue afterwards.
    RuntimeConfig cfg;
    std::vector<LocalAttachment> pending;
    mirvel::util::Event stop_event;
    bool show_shell_banner = true;
    bool rerender = true;
    bool with_before_reconnect = true;
    bool hide_session_details = false;
    bool debug = false;

    // These values are echoed by banner, picker and upgrade events. The two queued files match the
    // default pending_after in Case.
    World() {
        cfg.url = "ws://agent/v3";
        cfg.user_id = "u1";
        cfg.language = "en";
        cfg.wheel_server_url = "http://wheels/simple";
        for (const char* path : {"a.txt", "b.txt"}) pending.push_back(LocalAttachment{.path = path});
    }

    std::vector<std::string> pending_paths() const {
        std::vector<std::string> out;
        for (const auto& a : pending) out.push_back(a.path);
        return out;
    }

    // Returns whether the handler consumed the line as a command.
    bool run(const std::string& line) {
        // Routes stdout into events. A write that is exactly the clear sequence becomes "clear",
        // and other writes lose one trailing newline.
        mirvel::util::set_stdout_interceptor([this](std::string_view text) {
            std::string s(text);
            if (s == "\x1b[2J\x1b[H") {
                events.push_back("clear");
                return;
            }
            if (!s.empty() && s.back() == '\n') s.pop_back();
            events.push_back("out " + s);
        });
        Context ctx{
            .console = console,
            .renderer = renderer,
            .client = client,
            .hemlin = hemlin,
            .cfg = cfg,
            .hide_session_details = hide_session_details,
            .show_shell_banner = show_shell_banner,
            .pending_attachments = pending,
            .stop_event = stop_event,
            .debug = debug,
            .before_reconnect = nullptr,
            .rerender_shell_banner_on_reconnect = rerender,
        };
        // Left null unless the case keeps the preparation call, so the handler is also run without
        // one.
        if (with_before_reconnect)
            ctx.before_reconnect = [this](bool expect_history) {
                events.push_back(std::string("before_reconnect ") + (expect_history ? "history" : "fresh"));
            };
        asio::io_context io;
        std::optional<bool> consumed;
        std::exception_ptr failure;
        // A completion handler, rather than detached, captures any exception so that it reaches
        // the caller of run.
        asio::co_spawn(io, slash_detail::handle_interactive_command(line, ctx, steps),
                       [&](std::exception_ptr e, bool result) {
                           failure = e;
                           if (!e) consumed = result;
                       });
        io.run();
        // The interceptor is removed before rethrowing, so a failing case does not leave it
        // installed for the next one.
        mirvel::util::set_stdout_interceptor(nullptr);
        if (failure) std::rethrow_exception(failure);
        return consumed.value();
    }
};

// A console line as the console writes it.
std::string out(const std::string& markup) { return "out " + mirvel::term::render_markup(markup, true); }

// The banner that the defaults in World produce.
const std::string BANNER_T1 = "banner ws://agent/v3 user=u1 thread=T1 language=en";

// By default a case leaves the queue as a.txt, b.txt, needs no setup and does not set the stop
// event.
struct Case {
    std::string name;
    std::string line;
    bool consumed;
    Events events;
    std::vector<std::string> pending_after{"a.txt", "b.txt"};
    std::function<void(World&)> setup{};
    bool stops = false;
};

// Each case gets a fresh World, so neither the queue, the fakes nor the stop event carry over
// between cases.
void run_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + ": " + c.line);
        World world;
        if (c.setup) c.setup(world);
        EXPECT_EQ(world.run(c.line), c.consumed);
        EXPECT_EQ(world.events, c.events);
        EXPECT_EQ(world.pending_paths(), c.pending_after);
        EXPECT_EQ(world.stop_event.is_set(), c.stops);
    }
}

void no_thread(World& w) { w.client.thread.clear(); }
void queue_three(World& w) { w.pending.push_back(LocalAttachment{.path = "c.txt"}); }
void queue_none(World& w) { w.pending.clear(); }

// A false result means the line goes on as a query, with nothing printed and no fake called. A tab
// does not split the command word, so "/help\tme" is an unknown word.
TEST(SlashCommands, LinesThatAreQueries) {
    run_cases({
        {"plain text", "hello there", false, {}},
        {"command word in capitals", "/HELP", false, {}},
        {"unknown word", "/foo bar", false, {}},
        {"a tab keeps the word whole", "/help\tme", false, {}},
        {"slash inside a word", "help/", false, {}},
        {"double slash", "//", false, {}},
    });
}

// /exit and /quit only set the stop event. /help and a bare slash ignore any argument. The
// thinking selector is trimmed, so "/thinking  last " passes "last". In the escaped-id case, the
// id's opening bracket is escaped and the control byte dropped, so it prints as literal text.
TEST(SlashCommands, StopHelpThreadThinking) {
    run_cases({
        {"exit prints nothing", "/exit", true, {}, {"a.txt", "b.txt"}, {}, true},
        {"quit ignores its argument", "/quit now please", true, {}, {"a.txt", "b.txt"}, {}, true},
        {"help", "/help", true, {"help"}},
        {"bare slash is help", "/", true, {"help"}},
        {"help ignores its argument", "/help me", true, {"help"}},
        {"thread", "/thread", true, {out("[dim]thread_id=T1[/dim]")}},
        {"thread before a binding", "/thread", true, {out("[dim]thread_id=(not yet assigned)[/dim]")},
         {"a.txt", "b.txt"}, no_thread},
        // Without its escape character a control sequence is plain text.
        {"thread id shown as text", "/thread", true, {out("[dim]thread_id=\\[red]T9[2J[/dim]")}, {"a.txt", "b.txt"},
         [](World& w) { w.client.thread = "[red]T9\x1b[2J"; }},
        {"thinking without a selector", "/thinking", true, {"thinking (none)"}},
        {"thinking with a selector", "/thinking  last ", true, {"thinking last"}},
        {"interrupt", "/interrupt", true, {"interrupt"}},
    });
}

// The clear comes first and the banner follows only in shell mode. A missing user id shows as
// empty and a missing language as "(none)".
TEST(SlashCommands, ClearDrawsTheBanner) {
    run_cases({
        {"clear and banner", "/clear", true, {"clear", BANNER_T1}},
        {"without the shell banner only clears", "/clear", true, {"clear"}, {"a.txt", "b.txt"},
         [](World& w) { w.show_shell_banner = false; }},
        {"no user id, no thread, no language, details hidden", "/clear", true,
         {"clear", "banner ws://agent/v3 user= thread= language=(none) hidden"}, {"a.txt", "b.txt"},
         [](World& w) {
             w.cfg.user_id.reset();
             w.cfg.language.reset();
             w.hide_session_details = true;
             no_thread(w);
         }},
    });
}

// The preparation call always runs before the reconnect. The clear and banner follow only when
// both the rerender flag and the shell banner are on. The notice comes last and carries the new
// id, or none when the client reports an empty one.
TEST(SlashCommands, NewSession) {
    const std::string banner_new = "banner ws://agent/v3 user=u1 thread=T-new language=en";
    run_cases({
        {"reconnect, fresh screen, notice", "/new", true,
         {"before_reconnect fresh", "reconnect new", "clear", banner_new, "notice started fresh session T-new"}},
        {"argument ignored", "/new thread-x", true,
         {"before_reconnect fresh", "reconnect new", "clear", banner_new, "notice started fresh session T-new"}},
        {"without the preparation call", "/new", true,
         {"reconnect new", "clear", banner_new, "notice started fresh session T-new"}, {"a.txt", "b.txt"},
         [](World& w) { w.with_before_reconnect = false; }},
        {"line-editing shell keeps the screen", "/new", true,
         {"before_reconnect fresh", "reconnect new", "notice started fresh session T-new"}, {"a.txt", "b.txt"},
         [](World& w) { w.rerender = false; }},
        {"no banner outside the shell", "/new", true,
         {"before_reconnect fresh", "reconnect new", "notice started fresh session T-new"}, {"a.txt", "b.txt"},
         [](World& w) { w.show_shell_banner = false; }},
        {"a client without an id after the reconnect", "/new", true,
         {"before_reconnect fresh", "reconnect new", "clear", "banner ws://agent/v3 user=u1 thread= language=en",
          "notice started fresh session"},
         {"a.txt", "b.txt"}, [](World& w) { w.client.fresh_thread.clear(); }},
    });
}

// Unlike /new, the notice is printed before the preparation call. With no argument, the picker
// gets the endpoint and user id. A cancelled or empty pick ends the command with nothing further
// called, and the whole trimmed rest of the line is the thread id.
TEST(SlashCommands, Resume) {
    const auto banner = [](const std::string& thread) {
        return "banner ws://agent/v3 user=u1 thread=" + thread + " language=en";
    };
    // Builds a setup that makes the picker return the given choice.
    const auto picks = [](std::optional<std::string> choice) {
        return [choice](World& w) { w.steps.picked = choice; };
    };
    run_cases({
        {"given thread", "/resume T9", true,
         {"notice resuming thread T9", "before_reconnect history", "reconnect thread=T9", "clear", banner("T9")}},
        {"the whole rest of the line is the id", "/resume  my thread ", true,
         {"notice resuming thread my thread", "before_reconnect history", "reconnect thread=my thread", "clear",
          banner("my thread")}},
        {"line-editing shell keeps the screen", "/resume T9", true,
         {"notice resuming thread T9", "before_reconnect history", "reconnect thread=T9"}, {"a.txt", "b.txt"},
         [](World& w) { w.rerender = false; }},
        {"picked thread", "/resume", true,
         {"pick ws://agent/v3 user=u1", "notice resuming thread T7", "before_reconnect history",
          "reconnect thread=T7", "clear", banner("T7")},
         {"a.txt", "b.txt"}, picks("T7")},
        {"picker without a user id", "/resume", true, {"pick ws://agent/v3 user=(none)"}, {"a.txt", "b.txt"},
         [](World& w) { w.cfg.user_id.reset(); }},
        {"pick cancelled", "/resume", true, {"pick ws://agent/v3 user=u1"}, {"a.txt", "b.txt"}, picks(std::nullopt)},
        {"pick of empty text", "/resume", true, {"pick ws://agent/v3 user=u1"}, {"a.txt", "b.txt"}, picks("")},
    });
}

// /attach appends the trimmed path and prints its 1-based position, #3 after two queued files.
// Paths are shown as text but stored exactly as given. /detach takes a 1-based index, a leading
// plus or "all" in any case, and "all" succeeds even on an empty queue.
TEST(SlashCommands, AttachmentQueue) {
    run_cases({
        {"attach", "/attach  my file.txt ", true, {out("[green]queued attachment[/green] #3: my file.txt")},
         {"a.txt", "b.txt", "my file.txt"}},
        {"attach to an empty queue", "/attach x", true, {out("[green]queued attachment[/green] #1: x")}, {"x"},
         queue_none},
        {"attach shows the path as text, keeps it as given", "/attach [bold]x\x1b]0;t\x07.txt", true,
         {out("[green]queued attachment[/green] #3: \\[bold]x]0;t.txt")},
         {"a.txt", "b.txt", "[bold]x\x1b]0;t\x07.txt"}},
        {"attach without a path", "/attach", true, {out("[red]Usage: /attach <local_file_path>[/red]")}},
        {"list", "/attachments", true,
         {out("[bold cyan]Queued attachments[/bold cyan]"), out("  1. a.txt"), out("  2. b.txt")}},
        {"list shows paths as text", "/attachments", true,
         {out("[bold cyan]Queued attachments[/bold cyan]"), out("  1. \\[red]x[0m")}, {"[red]x\x1b[0m"},
         [](World& w) { w.pending = {LocalAttachment{.path = "[red]x\x1b[0m"}}; }},
        {"list empty", "/attachments", true, {out("[dim]no queued attachments[/dim]")}, {}, queue_none},
        {"detach first", "/detach 1", true, {out("[green]removed attachment[/green] a.txt")}, {"b.txt"}},
        {"detach with a plus sign", "/detach +2", true, {out("[green]removed attachment[/green] b.txt")}, {"a.txt"}},
        {"detach the middle one", "/detach 2", true, {out("[green]removed attachment[/green] b.txt")},
         {"a.txt", "c.txt"}, queue_three},
        {"detach shows the path as text", "/detach 1", true, {out("[green]removed attachment[/green] \\[b]")}, {},
         [](World& w) { w.pending = {LocalAttachment{.path = "[b]\x07"}}; }},
        {"detach all in capitals", "/detach ALL", true, {out("[green]cleared queued attachments[/green]")}, {}},
        {"detach all of nothing", "/detach all", true, {out("[green]cleared queued attachments[/green]")}, {},
         queue_none},
    });
    const std::string usage = out("[red]Usage: /detach <index|all>[/red]");
    const std::string range = out("[red]attachment index out of range[/red]");
    std::vector<Case> refusals;
    // Anything that is not a plain optionally signed decimal integer, including a lone sign, hex,
    // a fraction, two numbers or a non-ASCII digit, is a usage error.
    for (const char* argument : {"", "x", "1.5", "1e2", "+", "-", "0x1", "2 3", "½"})
        refusals.push_back({"usage", "/detach " + std::string(argument), true, {usage}});
    // A well-formed integer outside 1 to the queue length is a range error however large it is:
    // with two queued files, 0, 3, -0 and negatives are all refused.
    for (const char* argument : {"0", "-1", "3", "-0", "99999999999999999999999999", "-99999999999999999999999999",
                                 "9223372036854775808"})
        refusals.push_back({"out of range", "/detach " + std::string(argument), true, {range}});
    run_cases(refusals);
}

// The installer gets the configured wheel server URL and any argument is ignored. A failure is
// shown as an invocation error carrying the fixed summary and hint, and the command is still
// consumed without throwing.
TEST(SlashCommands, Upgrade) {
    const std::string hint = "Check the wheel server URL and network connectivity, then retry.";
    run_cases({
        {"success prints only the installer's lines", "/upgrade now", true, {"upgrade http://wheels/simple"}},
        {"failure shown, the shell goes on", "/upgrade", true,
         {"upgrade http://wheels/simple", "error Upgrade failed. | " + hint + " | pip: no such index"},
         {"a.txt", "b.txt"}, [](World& w) { w.steps.upgrade_failure = "pip: no such index"; }},
        {"failure without a message shows its kind, debug passed on", "/upgrade", true,
         {"upgrade http://wheels/simple", "error Upgrade failed. | " + hint + " | SilentFailure | debug"},
         {"a.txt", "b.txt"},
         [](World& w) {
             w.steps.upgrade_failure = "";
             w.debug = true;
         }},
    });
}

// Failures of the client and the picker are not the handler's to show: they
// reach the input loop, after whatever already happened.
TEST(SlashCommands, FailuresReachTheCaller) {
    // Each case gives the line, the fake failure to set up, the message expected to escape and the
    // events recorded before it.
    struct FailureCase {
        std::string line;
        std::function<void(World&)> setup;
        std::string message;
        Events events;
    };
    const std::vector<FailureCase> cases = {
        {"/interrupt", [](World& w) { w.client.interrupt_failure = "WebSocket is not connected"; },
         "WebSocket is not connected", {"interrupt"}},
        {"/new", [](World& w) { w.client.reconnect_failure = "refused"; }, "refused",
         {"before_reconnect fresh", "reconnect new"}},
        {"/resume T9", [](World& w) { w.client.reconnect_failure = "refused"; }, "refused",
         {"notice resuming thread T9", "before_reconnect history", "reconnect thread=T9"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        World world;
        c.setup(world);
        // run must throw here; the events then show every call made before the failure, and no
        // error line was rendered for it.
        try {
            world.run(c.line);
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
        EXPECT_EQ(world.events, c.events);
    }
}

// The line splits at its first space only, so a tab stays in the command word. The argument loses
// leading and trailing spaces but keeps inner ones, and an empty or missing id drops from the
// new-session notice.
TEST(SlashCommands, SplitAndNotices) {
    using Split = std::pair<std::string, std::string>;
    EXPECT_EQ(_split_shell_command("/help"), Split("/help", ""));
    EXPECT_EQ(_split_shell_command("/attach   a  b "), Split("/attach", "a  b"));
    EXPECT_EQ(_split_shell_command("/help\tme now"), Split("/help\tme", "now"));
    EXPECT_EQ(_split_shell_command("/detach "), Split("/detach", ""));
    EXPECT_EQ(_build_new_session_notice("T1"), "started fresh session T1");
    EXPECT_EQ(_build_new_session_notice(""), "started fresh session");
    EXPECT_EQ(_build_new_session_notice(std::nullopt), "started fresh session");
    EXPECT_EQ(_build_resume_request_notice("T 2"), "resuming thread T 2");
}

// With show_banner false nothing is drawn. Otherwise the values reach the renderer as given, and
// in this fake a missing user id prints empty while a missing language prints "(none)".
TEST(ShellBanner, DrawnOnlyInShellModeWithTheValuesAsGiven) {
    Events events;
    FakeRenderer renderer{events};
    ShellBannerValues values{.show_banner = false, .endpoint = "ws://e", .user_id = "u", .thread_id = "t",
                             .language = "zh", .hide_session_details = true};
    _render_shell_banner(renderer, values);
    EXPECT_TRUE(events.empty());

    values.show_banner = true;
    _render_shell_banner(renderer, values);
    values.user_id.reset();
    values.thread_id.clear();
    values.language.reset();
    values.hide_session_details = false;
    _render_shell_banner(renderer, values);
    EXPECT_EQ(events, (Events{"banner ws://e user=u thread=t language=zh hidden",
                              "banner ws://e user= thread= language=(none)"}));
}

}  // namespace
