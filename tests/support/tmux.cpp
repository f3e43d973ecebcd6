/*
 * Runs a program inside a tmux server that belongs to one pane, so tests can drive it on a real
 * terminal. The constructor builds an sh script (env removals and settings, the quoted program
 * arguments, then a trailer that prints the exit status and keeps the pane alive) and starts a
 * detached session "t" with it. Every other call goes through tmux(), which targets this pane's
 * server through its socket name and fails the test on a nonzero status. The wait methods give
 * poll a reader and a predicate; poll rereads every 50 ms until the predicate holds or
 * SCREEN_DEADLINE passes.
 */
#include "support/tmux.hpp"

#include "util/process.hpp"
#include "util/text.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <thread>

namespace testsupport {
namespace {

// Every tmux call made through here, kill-server included, gets a 20-second timeout.
mirvel::util::ProcessResult run(const std::vector<std::string>& args) {
    mirvel::util::ProcessOptions options;
    options.timeout = std::chrono::seconds(20);
    return mirvel::util::run_process(args, options);
}

}  // namespace

// Inside single quotes sh takes every character literally, so only a quote needs care: it closes
// the quotes, adds an escaped quote and reopens them. For example, it's becomes 'it'\''s'.
std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

TmuxPane::TmuxPane(const PaneOptions& options) : wait_on_history_(options.wait_on_history) {
    static std::atomic<int> counter{0};
    // The pid keeps parallel test processes apart, and the atomic counter keeps panes within one
    // process apart, even when they are built from several threads.
    socket_ = "mirvel-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    std::string script = "env";
    // env takes its options (the removals) before the assignments.
    for (const auto& [name, value] : options.env)
        if (!value) script.append(" -u ").append(shell_quote(name));
    // The map is ordered, so assignments come sorted by name; they follow every -u, as env
    // requires.
    for (const auto& [name, value] : options.env)
        if (value) script.append(" ").append(shell_quote(name + "=" + *value));
    for (const auto& arg : options.args) script.append(" ").append(shell_quote(arg));
    // The shell around the program keeps the pane open after it ends, so
    // that its last words and its status can still be read.
    script += "; echo \"[exit $?]\"; sleep 60";
    // "-f /dev/null" keeps any user configuration out of the pane, and every later command targets
    // the session name "t".
    std::vector<std::string> args{"-f", "/dev/null", "new-session", "-d", "-s", "t", "-x",
                                  std::to_string(options.columns), "-y", std::to_string(options.rows)};
    if (options.cwd) args.insert(args.end(), {"-c", *options.cwd});
    // The whole script travels as one argument for sh -c.
    args.insert(args.end(), {"sh", "-c", script});
    tmux(args);
    // Keep what scrolls off the top, so that whole runs can be read back.
    tmux({"set-option", "-t", "t", "history-limit", "5000"});
}

// This calls run directly rather than tmux(), so a failing kill-server adds no test failure from
// the destructor.
TmuxPane::~TmuxPane() { run({"tmux", "-L", socket_, "kill-server"}); }

void TmuxPane::keys(const std::vector<std::string>& names) {
    std::vector<std::string> args{"send-keys", "-t", "t"};
    args.insert(args.end(), names.begin(), names.end());
    tmux(args);
}

// With -l the text is sent literally, so a word such as "Enter" in it is typed, not pressed.
void TmuxPane::type(const std::string& text) { tmux({"send-keys", "-t", "t", "-l", text}); }

void TmuxPane::line(const std::string& text) {
    type(text);
    keys({"Enter"});
}

void TmuxPane::paste(const std::string& text) {
    tmux({"set-buffer", text});
    // With -p the buffer is wrapped in bracketed-paste markers when the program in the pane has
    // asked for them.
    tmux({"paste-buffer", "-p", "-t", "t"});
}

void TmuxPane::resize(int columns, int rows) {
    tmux({"resize-window", "-t", "t", "-x", std::to_string(columns), "-y", std::to_string(rows)});
}

std::string TmuxPane::screen() { return tmux({"capture-pane", "-p", "-t", "t"}); }

std::string TmuxPane::padded_screen() { return tmux({"capture-pane", "-p", "-N", "-t", "t"}); }

// "-S -" starts at the oldest line kept, and -J rejoins rows that the terminal wrapped.
std::string TmuxPane::joined_history() { return tmux({"capture-pane", "-p", "-J", "-S", "-", "-t", "t"}); }

std::string TmuxPane::history() { return tmux({"capture-pane", "-p", "-S", "-", "-t", "t"}); }

std::vector<std::string> TmuxPane::lines() { return mirvel::util::split(screen(), '\n'); }

std::string TmuxPane::wait_for(const std::function<bool(const std::string&)>& ready, const std::string& what) {
    // The constructor fixes the choice between history and screen; the wait_for_screen variants
    // always use the screen.
    if (wait_on_history_) return poll([this] { return history(); }, ready, what);
    return poll([this] { return screen(); }, ready, what);
}

std::string TmuxPane::wait_for_screen(const std::function<bool(const std::string&)>& ready, const std::string& what) {
    return poll([this] { return screen(); }, ready, what);
}

std::string TmuxPane::wait_for_padded_screen(const std::function<bool(const std::string&)>& ready,
                                             const std::string& what) {
    return poll([this] { return padded_screen(); }, ready, what);
}

std::string TmuxPane::wait_for_text(const std::string& text) {
    return wait_for([&](const std::string& s) { return s.find(text) != std::string::npos; }, "\"" + text + "\"");
}

std::string TmuxPane::wait_for_count(const std::string& text, std::size_t times) {
    return wait_for([&](const std::string& s) { return count(s, text) >= times; },
                    std::to_string(times) + " x \"" + text + "\"");
}

std::size_t TmuxPane::count(const std::string& haystack, const std::string& needle) {
    std::size_t n = 0;
    // Each search resumes after the end of the last match, so matches never overlap: "aa" occurs
    // once in "aaa".
    for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + needle.size())) ++n;
    return n;
}

std::string TmuxPane::poll(const std::function<std::string()>& read,
                           const std::function<bool(const std::string&)>& ready, const std::string& what) {
    const auto deadline = std::chrono::steady_clock::now() + SCREEN_DEADLINE;
    std::string last;
    while (std::chrono::steady_clock::now() < deadline) {
        last = read();
        if (ready(last)) return last;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // ADD_FAILURE does not stop the test, so the last snapshot is still returned and shown in the
    // message.
    ADD_FAILURE() << "never saw " << what << "; screen:\n" << last;
    return last;
}

std::string TmuxPane::tmux(std::vector<std::string> args) {
    // args is taken by value so that the prefix can be put in front of it.
    args.insert(args.begin(), {"tmux", "-L", socket_});
    const auto result = run(args);
    EXPECT_EQ(result.exit_status, 0) << result.stderr_text;
    return result.stdout_text;
}

}  // namespace testsupport
