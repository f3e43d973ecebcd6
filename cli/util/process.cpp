/*
 * Starts child programs straight from an argument vector with posix_spawn, never through a shell.
 * run_process wires the child's three streams to pipes or /dev/null, builds its environment from
 * ours plus overrides, and resolves argv[0] with find_in_path. It then runs one poll loop that
 * feeds standard input and drains both outputs until every pipe is closed or the deadline passes,
 * and finally reaps the child. spawn_detached puts the child in a new session with all streams on
 * /dev/null and leaves its reaping to a detached thread.
 */
#include "util/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

extern char** environ;

namespace mirvel::util {
namespace {

// Both ends are close-on-exec, so only the copies dup2'd onto 0, 1 and 2 reach the child. A closed
// end is set to -1, which is how run_process tells which streams are still open; closing twice
// does nothing.
struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() {
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    }
    ~Pipe() { close_both(); }
    void close_read() { close_fd(fds[0]); }
    void close_write() { close_fd(fds[1]); }
    void close_both() {
        close_read();
        close_write();
    }
    static void close_fd(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// Every inherited entry whose name is overridden is dropped, then each override that has a value
// is appended, so an override without a value removes the variable. Example: {LANG: "C", PAGER:
// none} drops both inherited entries and adds only LANG=C.
std::vector<std::string> build_env(const std::map<std::string, std::optional<std::string>>& overrides) {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string entry = *e;
        const auto eq = entry.find('=');
        const std::string name = entry.substr(0, eq);
        if (overrides.count(name)) continue;
        out.push_back(std::move(entry));
    }
    for (const auto& [name, value] : overrides)
        if (value) out.push_back(name + "=" + *value);
    return out;
}

// The pointers point into `items` and end with the nullptr that exec expects; they stay valid only
// while `items` lives unchanged, hence the local `args` and `env` copies.
std::vector<char*> c_vector(std::vector<std::string>& items) {
    std::vector<char*> out;
    for (auto& s : items) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Same convention as a shell: a child killed by signal 9 gives 137.
int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

// A name containing a slash is returned as given, unchecked. Otherwise PATH entries are tried in
// order and the first regular, executable file wins; without PATH a default list is searched.
std::optional<std::string> find_in_path(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // `<=` keeps a trailing colon's empty entry: for "a:", start reaches 2 == size and "." is
    // tried, then start becomes 3 and the loop ends.
    while (start <= p.size()) {
        auto end = p.find(':', start);
        if (end == std::string::npos) end = p.size();
        // An empty entry is the current folder.
        const std::string dir = end > start ? p.substr(start, end - start) : std::string(".");
        const std::string candidate = dir + "/" + program;
        struct stat st{};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    if (argv.empty()) throw std::system_error(EINVAL, std::generic_category(), "empty command");
    // All three pipes are made even when unused; the destructors close them on every exit,
    // including the throws below.
    Pipe in_pipe, out_pipe, err_pipe;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.stdin_text) posix_spawn_file_actions_adddup2(&actions, in_pipe.fds[0], STDIN_FILENO);
    else posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (options.capture) {
        posix_spawn_file_actions_adddup2(&actions, out_pipe.fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err_pipe.fds[1], STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // SIGPIPE and SIGINT go back to their default action and the mask is emptied, so the child
    // does not inherit this process's ignored or blocked signals.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    sigset_t empty_mask;
    sigemptyset(&empty_mask);
    posix_spawnattr_setsigmask(&attr, &empty_mask);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> args(argv);
    auto c_args = c_vector(args);
    std::vector<std::string> env = build_env(options.env);
    auto c_env = c_vector(env);

    // A program not found is reported like a failed spawn: ENOENT, thrown after actions and
    // attributes are destroyed.
    const auto resolved = find_in_path(argv[0]);
    pid_t pid = -1;
    const int rc = resolved ? ::posix_spawn(&pid, resolved->c_str(), &actions, &attr, c_args.data(), c_env.data())
                            : ENOENT;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw std::system_error(rc, std::generic_category(), argv[0]);

    // Our copies of the child's ends must be closed, or reading its output would never see
    // end-of-file while we hold a write end ourselves.
    in_pipe.close_read();
    out_pipe.close_write();
    err_pipe.close_write();

    ProcessResult result;
    std::string to_write = options.stdin_text.value_or("");
    std::size_t written = 0;
    // No input or empty input closes standard input at once, so the child sees end-of-file.
    // Otherwise the end is non-blocking, so a full pipe never stalls the loop while the child's
    // output waits to be read.
    if (!options.stdin_text || to_write.empty()) in_pipe.close_write();
    else ::fcntl(in_pipe.fds[1], F_SETFL, O_NONBLOCK);

    const auto deadline = options.timeout ? std::chrono::steady_clock::now() + *options.timeout
                                          : std::chrono::steady_clock::time_point::max();
    char buf[65536];
    // The loop runs while any of the three ends is still open.
    while (out_pipe.fds[0] >= 0 || err_pipe.fds[0] >= 0 || in_pipe.fds[1] >= 0) {
        pollfd fds[3];
        int n = 0;
        int idx_out = -1, idx_err = -1, idx_in = -1;
        if (out_pipe.fds[0] >= 0) { idx_out = n; fds[n++] = {out_pipe.fds[0], POLLIN, 0}; }
        if (err_pipe.fds[0] >= 0) { idx_err = n; fds[n++] = {err_pipe.fds[0], POLLIN, 0}; }
        if (in_pipe.fds[1] >= 0) { idx_in = n; fds[n++] = {in_pipe.fds[1], POLLOUT, 0}; }
        int wait_ms = -1;
        if (options.timeout) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                result.timed_out = true;
                break;
            }
            // Each poll waits at most one second, then the deadline is checked again; with 2500 ms
            // left it waits 1000.
            wait_ms = static_cast<int>(std::min<long long>(left.count(), 1000));
        }
        const int pr = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
        if (pr < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Reads at most one buffer from each ready pipe per round. POLLHUP counts as ready so that
        // end-of-file is read; end-of-file or a hard read error closes the end.
        auto drain = [&](int idx, Pipe& p, std::string& sink) {
            if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
            const ssize_t r = ::read(p.fds[0], buf, sizeof buf);
            if (r > 0) sink.append(buf, static_cast<std::size_t>(r));
            else if (r == 0 || (errno != EINTR && errno != EAGAIN)) p.close_read();
        };
        drain(idx_out, out_pipe, result.stdout_text);
        drain(idx_err, err_pipe, result.stderr_text);
        // Writes whatever the pipe takes. The end is closed on a hard error or once everything is
        // written, which tells the child its input is over.
        if (idx_in >= 0 && (fds[idx_in].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t w = ::write(in_pipe.fds[1], to_write.data() + written, to_write.size() - written);
            if (w > 0) written += static_cast<std::size_t>(w);
            if (w < 0 && errno != EAGAIN && errno != EINTR) in_pipe.close_write();
            if (written >= to_write.size()) in_pipe.close_write();
        }
    }
    // On time-out the child is killed and still reaped; the output read so far stays in the
    // result.
    if (result.timed_out) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exit_status = decode_status(status);
    return result;
}

bool spawn_detached(const std::vector<std::string>& argv) {
    if (argv.empty()) return false;
    const auto resolved = find_in_path(argv[0]);
    if (!resolved) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A new session detaches the child from our terminal, so keys such as Ctrl-C typed there do
    // not reach it.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    std::vector<std::string> args(argv);
    auto c_args = c_vector(args);
    pid_t pid = -1;
    // Unlike run_process, the child gets our environment unchanged.
    const int rc = ::posix_spawn(&pid, resolved->c_str(), &actions, &attr, c_args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return false;
    // Reap it in the background so it never lingers as a zombie.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace mirvel::util
