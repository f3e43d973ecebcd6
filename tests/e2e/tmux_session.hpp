#pragma once
// The real mirvel in a tmux pane, so that it runs on a terminal: keys go in
// with send-keys, the screen comes back with capture-pane. Each pane has a
// tmux server of its own (-L), stopped at the end.

#include "support/support.hpp"
#include "util/process.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tmux_e2e {

using namespace std::chrono_literals;

// Generous: the tests run beside a whole build on a small machine.
inline constexpr auto SCREEN_DEADLINE = 30s;

inline std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

class MirvelPane {
public:
    // Runs mirvel with `args` in the isolated environment of `home` plus `env`
    // (a variable without value is removed), in a pane of the given size.
    MirvelPane(const std::vector<std::string>& args, const std::string& home,
               const std::map<std::string, std::optional<std::string>>& env, int columns = 120, int rows = 40) {
        static std::atomic<int> counter{0};
        socket_ = "mirvel-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        auto vars = testsupport::isolated_env(home);
        vars["LANG"] = "C.UTF-8";
        vars.erase("TERM");  // the pane's own, unless the caller sets or removes it
        for (const auto& [name, value] : env) vars[name] = value;
        std::string script = "cd " + shell_quote(home) + " && env";
        // env takes its options (the removals) before the assignments.
        for (const auto& [name, value] : vars)
            if (!value) script += " -u " + shell_quote(name);
        for (const auto& [name, value] : vars)
            if (value) script += " " + shell_quote(name + "=" + *value);
        script += " " + shell_quote(MIRVEL_BINARY);
        for (const auto& a : args) script += " " + shell_quote(a);
        // The shell around mirvel keeps the pane open after it ends, so that
        // its last words and its status can still be read.
        script += "; echo \"[exit $?]\"; sleep 60";
        tmux({"-f", "/dev/null", "new-session", "-d", "-s", "t", "-x", std::to_string(columns), "-y",
              std::to_string(rows), "sh", "-c", script});
        // Keep what scrolls off the top, so that whole runs can be read back.
        tmux({"set-option", "-t", "t", "history-limit", "5000"});
    }
    ~MirvelPane() { run({"tmux", "-L", socket_, "kill-server"}); }
    MirvelPane(const MirvelPane&) = delete;
    MirvelPane& operator=(const MirvelPane&) = delete;

    void type(const std::string& text) { tmux({"send-keys", "-t", "t", "-l", text}); }
    void keys(const std::vector<std::string>& names) {
        std::vector<std::string> args{"send-keys", "-t", "t"};
        args.insert(args.end(), names.begin(), names.end());
        tmux(args);
    }
    // Resizes the pane, as a person resizing the terminal window does.
    void resize(int columns, int rows) {
        tmux({"resize-window", "-t", "t", "-x", std::to_string(columns), "-y", std::to_string(rows)});
    }
    // Types a line and presses Enter.
    void line(const std::string& text) {
        type(text);
        keys({"Enter"});
    }

    // The visible screen.
    std::string screen() { return tmux({"capture-pane", "-p", "-t", "t"}); }
    // The same with the blanks written at the ends of rows kept.
    std::string padded_screen() { return tmux({"capture-pane", "-p", "-N", "-t", "t"}); }
    // The screen with everything that scrolled off above it.
    std::string history() { return tmux({"capture-pane", "-p", "-S", "-", "-t", "t"}); }
    // The history with the rows that the terminal itself wrapped joined into
    // the lines that were written.
    std::string joined_history() { return tmux({"capture-pane", "-p", "-J", "-S", "-", "-t", "t"}); }

    // Polls until `ready` holds for the whole history; fails the test (and
    // shows the screen) when it never does.
    std::string wait_for(const std::function<bool(const std::string&)>& ready, const std::string& what) {
        return poll([this] { return history(); }, ready, what);
    }
    std::string wait_for_padded_screen(const std::function<bool(const std::string&)>& ready, const std::string& what) {
        return poll([this] { return padded_screen(); }, ready, what);
    }
    // The same for the visible screen only.
    std::string wait_for_screen(const std::function<bool(const std::string&)>& ready, const std::string& what) {
        return poll([this] { return screen(); }, ready, what);
    }
    std::string wait_for_text(const std::string& text) {
        return wait_for([&](const std::string& s) { return s.find(text) != std::string::npos; },
                        "\"" + text + "\"");
    }
    // Waits until `text` shows `times` times in all.
    std::string wait_for_count(const std::string& text, std::size_t times) {
        return wait_for([&](const std::string& s) { return count(s, text) >= times; },
                        std::to_string(times) + " x \"" + text + "\"");
    }

    static std::size_t count(const std::string& haystack, const std::string& needle) {
        std::size_t n = 0;
        for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + needle.size()))
            ++n;
        return n;
    }

private:
    static std::string poll(const std::function<std::string()>& read,
                            const std::function<bool(const std::string&)>& ready, const std::string& what) {
        const auto deadline = std::chrono::steady_clock::now() + SCREEN_DEADLINE;
        std::string last;
        while (std::chrono::steady_clock::now() < deadline) {
            last = read();
            if (ready(last)) return last;
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << "never saw " << what << "; screen:\n" << last;
        return last;
    }
    static mirvel::util::ProcessResult run(const std::vector<std::string>& args) {
        mirvel::util::ProcessOptions options;
        options.timeout = 20s;
        return mirvel::util::run_process(args, options);
    }
    std::string tmux(std::vector<std::string> args) {
        args.insert(args.begin(), {"tmux", "-L", socket_});
        const auto result = run(args);
        EXPECT_EQ(result.exit_status, 0) << result.stderr_text;
        return result.stdout_text;
    }

    std::string socket_;
};

}  // namespace tmux_e2e
