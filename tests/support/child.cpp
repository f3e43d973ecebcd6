/*
 * Starts a test child with fork and execvpe, reaps it with waitpid, and kills it at destruction
 * while it still runs. The constructor builds argv, the environment and the output descriptors
 * before forking, and a close-on-exec pipe tells the parent whether exec succeeded. The exit
 * status is cached in status_ by reap, which running, wait_for, stop and the destructor all go
 * through, so a reaped pid is never signalled or waited on again.
 */
#include "support/child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testsupport {
namespace {

// The pointers refer into the strings of `texts`, so that vector must outlive the result
// unchanged; the trailing null ends the list as exec requires.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// No path gives -1, which exec_child reads as "inherit the parent's stream".
int open_output(const std::optional<std::string>& path) {
    if (!path) return -1;
    const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot open " + *path);
    return fd;
}

// Between fork and exec only async-signal-safe calls: everything the child
// needs is prepared before the fork.
[[noreturn]] void fail(int status_fd) {
    // Any byte on the status pipe is what the parent reads as a failed start; 127 is the status it
    // then reaps.
    const char byte = 1;
    (void)!::write(status_fd, &byte, 1);
    ::_exit(127);
}

[[noreturn]] void exec_child(pid_t parent, const ChildOptions& options, int out_fd, int err_fd, char** argv,
                             char** envp, int status_fd) {
    // If the parent died before prctl took effect, getppid no longer matches and the child quits
    // instead of running without a death signal.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) fail(status_fd);
    // Ignored dispositions and the signal mask survive exec, so both are reset here.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    ::sigaction(SIGINT, &default_action, nullptr);
    ::sigaction(SIGTERM, &default_action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (options.stdin_fd >= 0 && ::dup2(options.stdin_fd, STDIN_FILENO) < 0) fail(status_fd);
    if (out_fd >= 0 && ::dup2(out_fd, STDOUT_FILENO) < 0) fail(status_fd);
    if (err_fd >= 0 && ::dup2(err_fd, STDERR_FILENO) < 0) fail(status_fd);
    for (const int fd : options.closed_fds) ::close(fd);
    if (options.cwd && ::chdir(options.cwd->c_str()) != 0) fail(status_fd);
    ::execvpe(argv[0], argv, envp);
    fail(status_fd);
}

}  // namespace

Child::Child(const ChildOptions& options) {
    if (options.args.empty()) throw std::invalid_argument("a child needs a program");
    auto args = options.args;
    auto argv = pointers(args);
    std::vector<std::string> env_entries;
    std::vector<char*> envp;
    if (options.env) {
        env_entries = *options.env;
        envp = pointers(env_entries);
    }
    char** env = options.env ? envp.data() : environ;
    // A caller's stdout_fd is duplicated (at 3 or above, close-on-exec) so the parent can close
    // its copy below without closing the caller's descriptor.
    const int out_fd = options.stdout_fd >= 0 ? ::fcntl(options.stdout_fd, F_DUPFD_CLOEXEC, 3)
                                              : open_output(options.stdout_path);
    const int err_fd = open_output(options.stderr_path);
    // The child reports a failed exec through this pipe (closed by a good exec).
    int status_pipe[2];
    if (::pipe2(status_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(status_pipe[0]);
        exec_child(parent, options, out_fd, err_fd, argv.data(), env, status_pipe[1]);
    }
    ::close(status_pipe[1]);
    // The child holds its own copies of these descriptors after the fork.
    if (out_fd >= 0) ::close(out_fd);
    if (err_fd >= 0) ::close(err_fd);
    if (pid < 0) {
        ::close(status_pipe[0]);
        throw std::runtime_error("fork failed");
    }
    pid_ = pid;
    char byte;
    ssize_t n;
    // With the parent's write end closed, this read returns 0 once a good exec closes the child's
    // copy, or 1 when fail() wrote its byte.
    do n = ::read(status_pipe[0], &byte, 1);
    while (n < 0 && errno == EINTR);
    ::close(status_pipe[0]);
    // The pipe ends without a byte on a good exec.
    if (n > 0) {
        // The child has already called _exit, so the blocking reap returns at once and leaves no
        // zombie.
        reap(true);
        throw std::runtime_error("cannot start " + options.args[0]);
    }
}

Child::~Child() {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        reap(true);
    }
}

bool Child::reap(bool block) {
    if (status_) return true;
    int status = 0;
    pid_t r;
    do r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r != pid_) return false;
    // For example a child killed by SIGKILL (9) yields 137, while a normal exit yields its own
    // code.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

bool Child::running() { return !reap(false); }

void Child::send_signal(int signal) {
    if (!status_) ::kill(pid_, signal);
}

std::optional<int> Child::wait_for(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!reap(false)) {
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
}

int Child::stop(int signal) {
    send_signal(signal);
    reap(true);
    return *status_;
}

unsigned wait_for_port_file(const std::filesystem::path& path, Child& child, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        unsigned port = 0;
        std::ifstream in(path);
        // The file may be missing or hold a partly written number; only a nonzero value counts.
        if (in >> port && port != 0) return port;
        if (!child.running() || std::chrono::steady_clock::now() >= deadline) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace testsupport
