#include "corvane/startup/console_setup.hpp"

#include "corvane/startup/modes.hpp"
#include "util/errors.hpp"
#include "util/output.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace mirvel::corvane {
namespace {

ConsoleRuntimeFlags& mutable_flags() {
    static ConsoleRuntimeFlags flags;
    return flags;
}

#ifdef _WIN32
constexpr DWORD STD_OUTPUT_HANDLE_NUMBER = static_cast<DWORD>(-11);
constexpr DWORD STD_ERROR_HANDLE_NUMBER = static_cast<DWORD>(-12);
constexpr DWORD UTF8_CODE_PAGE = 65001;

bool enable_windows_vt_mode(DWORD std_handle) {
    HANDLE handle = ::GetStdHandle(std_handle);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
    DWORD mode = 0;
    if (::GetConsoleMode(handle, &mode) == 0) return false;
    const DWORD wanted = mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING;
    if (wanted == mode) return true;
    return ::SetConsoleMode(handle, wanted) != 0;
}
#endif

// A pipe that becomes readable when pending reads must give up.
struct WakePipe {
    int read_fd = -1;
    int write_fd = -1;
    bool ok = false;
};

WakePipe& wake_pipe() {
    static WakePipe pipe = [] {
        WakePipe p;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return p;
        // Keep clear of the standard streams: with standard input closed the
        // pipe would otherwise become descriptor 0 and wait on itself.
        for (int& fd : fds) {
            if (fd > STDERR_FILENO) continue;
            const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
            ::close(fd);
            fd = moved;
        }
        if (fds[0] < 0 || fds[1] < 0) {
            for (int fd : fds)
                if (fd >= 0) ::close(fd);
            return p;
        }
        p.read_fd = fds[0];
        p.write_fd = fds[1];
        p.ok = true;
        return p;
    }();
    return pipe;
}

// Waits until standard input can be read; false when the wait was cancelled.
bool wait_for_stdin() {
    const WakePipe& wake = wake_pipe();
    while (true) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake.read_fd, POLLIN, 0}};
        const nfds_t count = wake.ok ? 2 : 1;
        const int n = ::poll(fds, count, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "poll");
        }
        if (count == 2 && (fds[1].revents & POLLIN)) return false;
        // Readable, hung up or closed: the read below tells which.
        if (fds[0].revents) return true;
    }
}

}  // namespace

const ConsoleRuntimeFlags& console_runtime_flags() { return mutable_flags(); }

bool _is_windows_runtime() {
#ifdef _WIN32
    return true;
#else
    return false;
#endif
}

bool _reconfigure_utf8_stream(int fd) {
    // Everything the program writes is UTF-8 (invalid bytes are replaced where
    // outside text is shown), so an open stream counts as switched.
    return ::fcntl(fd, F_GETFD) != -1;
}

void open_missing_standard_streams() {
#ifndef _WIN32
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open() takes the lowest free descriptor, which is this one: those
        // below are open by now. Without /dev/null there is nothing better to do.
        if (::open("/dev/null", O_RDWR) < 0) return;
    }
#endif
}

void _initialize_console_runtime() {
    bool any = false;
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        if (_reconfigure_utf8_stream(fd)) any = true;
    auto& flags = mutable_flags();
    flags.windows_utf8_streams_configured = any;
    if (!_is_windows_runtime()) return;
#ifdef _WIN32
    ::SetConsoleOutputCP(UTF8_CODE_PAGE);
    ::SetConsoleCP(UTF8_CODE_PAGE);
    if (::GetConsoleOutputCP() == UTF8_CODE_PAGE) flags.windows_utf8_streams_configured = true;
    flags.windows_vt_enabled = enable_windows_vt_mode(STD_OUTPUT_HANDLE_NUMBER);
    if (!flags.windows_vt_enabled) flags.windows_vt_enabled = enable_windows_vt_mode(STD_ERROR_HANDLE_NUMBER);
#endif
}

term::ConsoleOptions console_options_for(bool plain_output, bool ansi) {
    term::ConsoleOptions options;
    options.soft_wrap = true;
    if (plain_output || !ansi) {
        options.force_terminal = false;
        options.no_color = true;
        options.color_system = "";
    } else {
        options.force_terminal = true;
        options.no_color = false;
        options.color_system = "auto";
    }
    return options;
}

std::shared_ptr<term::Console> _build_console(bool plain_output) {
    // Asked even for plain output, as every console build does.
    const bool ansi = _stdout_supports_ansi();
    return std::make_shared<term::Console>(console_options_for(plain_output, ansi));
}

void _print_console_notice(const term::Console& console, std::string_view text, const std::optional<std::string>& style) {
    if (console.no_color() || !style || style->empty()) {
        console.print(text);
        return;
    }
    console.print("[" + *style + "]" + std::string(text) + "[/" + *style + "]");
}

std::string _read_raw_shell_input(std::string_view prompt, const std::optional<std::string>& placeholder) {
    if (placeholder && !placeholder->empty()) util::write_stdout("\n" + *placeholder + "\n");
    util::write_stdout(prompt);

    std::string line;
    bool got_any = false;
    while (true) {
        if (!wait_for_stdin()) throw InputCancelled();
        char buffer;
        const ssize_t n = ::read(STDIN_FILENO, &buffer, 1);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            if (errno == EBADF) break;  // no standard input at all: end of input
            throw std::system_error(errno, std::generic_category(), "read");
        }
        if (n == 0) break;
        got_any = true;
        line += buffer;
        if (buffer == '\n') break;
    }
    if (!got_any) throw util::EndOfInput();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

void cancel_raw_shell_input() {
    const WakePipe& wake = wake_pipe();
    if (!wake.ok) return;
    // Left unread on purpose: every later wait ends at once too.
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake.write_fd, &byte, 1);
}

void reset_raw_shell_input_cancel() {
    const WakePipe& wake = wake_pipe();
    if (!wake.ok) return;
    char buffer[64];
    while (::read(wake.read_fd, buffer, sizeof buffer) > 0) {
    }
}

}  // namespace mirvel::corvane
