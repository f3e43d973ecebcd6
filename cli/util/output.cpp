#include "util/output.hpp"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace mirvel::util {
namespace {

std::mutex& output_mutex() {
    static std::mutex m;
    return m;
}

OutputInterceptor& interceptor() {
    static OutputInterceptor i;
    return i;
}

void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

void write_stdout(std::string_view text) {
    OutputInterceptor current;
    {
        std::lock_guard lock(output_mutex());
        current = interceptor();
        if (!current) {
            write_all(STDOUT_FILENO, text);
            return;
        }
    }
    current(text);
}

void write_stdout_direct(std::string_view text) {
    std::lock_guard lock(output_mutex());
    write_all(STDOUT_FILENO, text);
}

void write_stderr(std::string_view text) { write_all(STDERR_FILENO, text); }

void set_stdout_interceptor(OutputInterceptor i) {
    std::lock_guard lock(output_mutex());
    interceptor() = std::move(i);
}

bool stdin_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }
bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace mirvel::util
