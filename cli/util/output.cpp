#include "util/output.hpp"

#include "util/secrets.hpp"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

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

void write_fd(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The secrets, and a filter for each of the two streams. Whatever a filter
// holds back is written when the program ends.
struct Redaction {
    std::mutex mutex;
    std::vector<Secret> secrets;
    SecretFilter out, err;
    ~Redaction() {
        std::lock_guard lock(mutex);
        write_fd(STDOUT_FILENO, out.flush());
        write_fd(STDERR_FILENO, err.flush());
    }
};

Redaction& redaction() {
    static Redaction r;
    return r;
}

void write_all(int fd, std::string_view text) {
    Redaction& r = redaction();
    std::lock_guard lock(r.mutex);
    if (r.secrets.empty()) {
        write_fd(fd, text);
        return;
    }
    write_fd(fd, (fd == STDERR_FILENO ? r.err : r.out).filter(text, r.secrets));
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

void register_secret(std::string_view secret) {
    if (secret.size() < MIN_SECRET_LENGTH) return;
    Redaction& r = redaction();
    std::lock_guard lock(r.mutex);
    for (const auto& known : r.secrets)
        if (known.text == secret) return;
    r.secrets.push_back(Secret::of(secret));
}

bool stdin_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }
bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace mirvel::util
