#pragma once
// A program in a tmux pane, so that it runs on a real terminal: keys go in
// with send-keys, the screen comes back with capture-pane. Each pane has a
// tmux server of its own (-L), stopped at destruction.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// Generous: the tests run beside a whole build on a small machine.
inline constexpr std::chrono::seconds SCREEN_DEADLINE{30};

struct PaneOptions {
    std::vector<std::string> args{};  // the program and its arguments
    // Set for the program (or, without a value, removed from what it inherits).
    std::map<std::string, std::optional<std::string>> env{};
    std::optional<std::string> cwd{};
    int columns = 120;
    int rows = 40;
    // What wait_for and wait_for_text look at: the visible screen, or the
    // whole history (everything that scrolled off above it too).
    bool wait_on_history = true;
};

// Quotes `text` for sh.
std::string shell_quote(const std::string& text);

class TmuxPane {
public:
    explicit TmuxPane(const PaneOptions& options);
    ~TmuxPane();
    TmuxPane(const TmuxPane&) = delete;
    TmuxPane& operator=(const TmuxPane&) = delete;

    // Key names as tmux knows them ("Enter", "C-c", "Up").
    void keys(const std::vector<std::string>& names);
    // Text typed as it is.
    void type(const std::string& text);
    // Types a line and presses Enter.
    void line(const std::string& text);
    // A bracketed paste of `text`.
    void paste(const std::string& text);
    void resize(int columns, int rows);

    // The visible screen.
    std::string screen();
    // The same with the blanks written at the ends of rows kept.
    std::string padded_screen();
    // The screen with everything that scrolled off above it.
    std::string history();
    // The history with the rows that the terminal itself wrapped joined into
    // the lines that were written.
    std::string joined_history();
    // The visible screen's lines.
    std::vector<std::string> lines();

    // Polls until `ready` holds; fails the test (and shows what it saw) when
    // it never does. What it returns is what `ready` accepted.
    std::string wait_for(const std::function<bool(const std::string&)>& ready, const std::string& what);
    std::string wait_for_screen(const std::function<bool(const std::string&)>& ready, const std::string& what);
    std::string wait_for_padded_screen(const std::function<bool(const std::string&)>& ready, const std::string& what);
    std::string wait_for_text(const std::string& text);
    // Waits until `text` shows `times` times in all.
    std::string wait_for_count(const std::string& text, std::size_t times);

    static std::size_t count(const std::string& haystack, const std::string& needle);

private:
    std::string tmux(std::vector<std::string> args);
    std::string poll(const std::function<std::string()>& read, const std::function<bool(const std::string&)>& ready,
                     const std::string& what);

    std::string socket_;
    bool wait_on_history_;
};

}  // namespace testsupport
