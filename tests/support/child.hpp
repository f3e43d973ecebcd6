#pragma once
// The one way tests start a child process (the real binary, the local test
// services, a helper run of the test binary itself).
//
// The child is killed when the test process dies, however it dies: a test
// that aborts must not leave a service running that holds ctest's output
// pipe open. The kernel sends the signal when the thread that started the
// child ends, so start children from the test's own thread.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct ChildOptions {
    std::vector<std::string> args{};  // args[0] is the program (a path, or a name looked up in PATH)
    // "NAME=value" entries; none: this process's environment.
    std::optional<std::vector<std::string>> env{};
    std::optional<std::string> cwd{};
    int stdin_fd = -1;  // the child's standard input when >= 0, else inherited
    // Files that receive standard output and error (created, truncated);
    // none: inherited. Output goes to /dev/null unless asked for.
    std::optional<std::string> stdout_path = "/dev/null";
    std::optional<std::string> stderr_path{};
    int stdout_fd = -1;  // the child's standard output when >= 0 (instead of stdout_path)
    // Descriptors the child starts without (closed after the redirections
    // above), as a launcher that closes them would start it.
    std::vector<int> closed_fds{};
};

class Child {
public:
    // Starts the child; SIGINT and SIGTERM start with their default action
    // even when the test runner ignores them. Throws std::runtime_error when
    // the program cannot be started.
    explicit Child(const ChildOptions& options);
    // Kills (SIGKILL) and reaps a child that is still running.
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    void send_signal(int signal);
    // The exit status (128 + signal for a killed child) once the child has
    // ended within `timeout`; none otherwise (the child keeps running).
    std::optional<int> wait_for(std::chrono::milliseconds timeout);
    // Sends `signal` and reaps the child; its exit status.
    int stop(int signal);

private:
    bool reap(bool block);

    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Waits until the file at `path` holds a number (the port a test service
// writes once it listens), or the child ends, or the time runs out; 0 then.
unsigned wait_for_port_file(const std::filesystem::path& path, Child& child,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace testsupport
