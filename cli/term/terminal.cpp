#include "term/terminal.hpp"

#include "util/env.hpp"
#include "util/output.hpp"

#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <stdexcept>

namespace mirvel::term {
namespace {

// Bracketed paste off, cursor shown, style reset: what raw mode's end must
// leave behind whatever was drawn.
constexpr char LEAVE_SEQUENCE[] = "\x1b[?2004l\x1b[?25h\x1b[0m";
constexpr char ENTER_SEQUENCE[] = "\x1b[?2004h";

// The saved mode lives in plain globals so that a signal handler can put it
// back: only async-signal-safe calls touch them there.
termios g_saved_mode;  // the mode before raw or type-ahead mode
termios g_typeahead_mode;
std::atomic<bool> g_raw_active{false};
std::atomic<bool> g_typeahead_active{false};
int g_handler_users = 0;  // raw and type-ahead mode share the signal handlers

constexpr int ENDING_SIGNALS[] = {SIGTERM, SIGHUP, SIGQUIT};
struct sigaction g_previous_actions[3];
bool g_handler_installed[3] = {false, false, false};

std::terminate_handler g_previous_terminate = nullptr;

void write_raw(const char* text, std::size_t size) noexcept {
    while (size > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, text, size);
        if (n <= 0) return;  // nothing sensible to do about it here
        text += n;
        size -= static_cast<std::size_t>(n);
    }
}

void on_ending_signal(int signal_number) {
    restore_terminal();
    // Carry on as the signal would have without us.
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

void on_terminate() {
    restore_terminal();
    if (g_previous_terminate) g_previous_terminate();
    std::abort();
}

void install_exit_hooks() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::atexit([] { restore_terminal(); });
        g_previous_terminate = std::set_terminate(on_terminate);
    });
}

void install_signal_handlers() {
    if (g_handler_users++ > 0) return;
    for (int k = 0; k < 3; ++k) {
        struct sigaction current {};
        if (::sigaction(ENDING_SIGNALS[k], nullptr, &current) != 0) continue;
        // Leave a signal the program handles itself alone: its handler is
        // expected to call restore_terminal() if it ends the program.
        if (current.sa_handler != SIG_DFL || (current.sa_flags & SA_SIGINFO)) continue;
        struct sigaction ours {};
        ours.sa_handler = on_ending_signal;
        sigemptyset(&ours.sa_mask);
        if (::sigaction(ENDING_SIGNALS[k], &ours, &g_previous_actions[k]) == 0) g_handler_installed[k] = true;
    }
}

void remove_signal_handlers() {
    if (g_handler_users == 0 || --g_handler_users > 0) return;
    for (int k = 0; k < 3; ++k) {
        if (!g_handler_installed[k]) continue;
        g_handler_installed[k] = false;
        struct sigaction current {};
        if (::sigaction(ENDING_SIGNALS[k], nullptr, &current) != 0) continue;
        // Someone may have installed their own meanwhile: keep theirs.
        if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == on_ending_signal)
            ::sigaction(ENDING_SIGNALS[k], &g_previous_actions[k], nullptr);
    }
}

}  // namespace

TerminalSize terminal_size() {
    TerminalSize size;
    winsize ws{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 || ::ioctl(STDIN_FILENO, TIOCGWINSZ, &ws) == 0) {
        if (ws.ws_col > 0) size.columns = ws.ws_col;
        if (ws.ws_row > 0) size.rows = ws.ws_row;
    }
    return size;
}

bool terminal_can_serve() {
    if (!util::stdin_is_terminal() || !util::stdout_is_terminal()) return false;
    const std::string term = util::env_or_empty("TERM");
    return !term.empty() && term != "dumb";
}

void restore_terminal() noexcept {
    const bool raw = g_raw_active.exchange(false);
    const bool typeahead = g_typeahead_active.exchange(false);
    if (!raw && !typeahead) return;
    if (raw) write_raw(LEAVE_SEQUENCE, sizeof LEAVE_SEQUENCE - 1);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_mode);
}

RawMode::RawMode() {
    if (g_raw_active.load()) throw std::logic_error("raw mode is already on");
    termios mode{};
    if (::tcgetattr(STDIN_FILENO, &mode) != 0) throw std::runtime_error("standard input is not a terminal");
    install_exit_hooks();
    // Inside type-ahead mode the mode to go back to at exit is already saved.
    if (g_typeahead_active.load())
        mode = g_saved_mode;
    else
        g_saved_mode = mode;
    termios raw = mode;
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    install_signal_handlers();
    g_raw_active.store(true);
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
        g_raw_active.store(false);
        remove_signal_handlers();
        throw std::runtime_error("cannot switch the terminal to raw mode");
    }
    util::write_stdout_direct(ENTER_SEQUENCE);
}

RawMode::~RawMode() {
    if (g_typeahead_active.load()) {
        // Back to type-ahead mode, which is still on around us.
        if (g_raw_active.exchange(false)) {
            write_raw(LEAVE_SEQUENCE, sizeof LEAVE_SEQUENCE - 1);
            ::tcsetattr(STDIN_FILENO, TCSANOW, &g_typeahead_mode);
        }
    } else {
        restore_terminal();
    }
    remove_signal_handlers();
}

TypeAheadMode::TypeAheadMode() {
    if (g_typeahead_active.load() || g_raw_active.load() || !util::stdin_is_terminal()) return;
    termios mode{};
    if (::tcgetattr(STDIN_FILENO, &mode) != 0) return;
    install_exit_hooks();
    g_saved_mode = mode;
    termios quiet = mode;
    // Not canonical either: every byte stays as typed for the line editor,
    // which reads it later; signals (Ctrl+C) still work.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN);
    quiet.c_cc[VMIN] = 1;
    quiet.c_cc[VTIME] = 0;
    g_typeahead_mode = quiet;
    install_signal_handlers();
    g_typeahead_active.store(true);
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) != 0) {
        g_typeahead_active.store(false);
        remove_signal_handlers();
        return;
    }
    engaged_ = true;
}

TypeAheadMode::~TypeAheadMode() {
    if (!engaged_) return;
    restore_terminal();
    remove_signal_handlers();
}

TypeAheadPause::TypeAheadPause() {
    if (!g_typeahead_active.load() || g_raw_active.load()) return;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_mode);
    paused_ = true;
}

TypeAheadPause::~TypeAheadPause() {
    if (paused_ && g_typeahead_active.load()) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_typeahead_mode);
}

}  // namespace mirvel::term
