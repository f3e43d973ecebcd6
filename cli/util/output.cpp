#include "util/output.hpp"

#include "util/secrets.hpp"

#include <poll.h>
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

// Writes all of `text`; 0, or the error that stopped the write.
int write_fd(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n >= 0) {
            text.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
        // A descriptor left non-blocking by whoever started us: a full pipe
        // is a slow reader, so wait until it takes more.
        pollfd ready{fd, POLLOUT, 0};
        if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return errno;
    }
    return 0;
}

// The secrets, a filter for each of the two streams, and how writing to
// standard output failed. Whatever a filter holds back is written by
// flush_output, or when the program ends.
struct Redaction {
    std::mutex mutex;
    std::vector<Secret> secrets;
    SecretFilter out, err;
    int stdout_error = 0;
    ~Redaction() { flush(); }

    // Call with the mutex held.
    void write(int fd, std::string_view text) {
        if (fd != STDOUT_FILENO) {
            write_fd(fd, text);
            return;
        }
        // Once a write has failed the output has a gap: what would follow it
        // is dropped rather than read as whole.
        if (stdout_error != 0 || text.empty()) return;
        stdout_error = write_fd(fd, text);
    }
    void flush() {
        std::lock_guard lock(mutex);
        write(STDOUT_FILENO, out.flush());
        write(STDERR_FILENO, err.flush());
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
        r.write(fd, text);
        return;
    }
    r.write(fd, (fd == STDERR_FILENO ? r.err : r.out).filter(text, r.secrets));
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

void flush_output() { redaction().flush(); }

int stdout_write_error() {
    Redaction& r = redaction();
    std::lock_guard lock(r.mutex);
    return r.stdout_error;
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
