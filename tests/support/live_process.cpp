/*
 * Runs the real binary as a child whose standard input is a pipe held by the test and whose output
 * goes to files in a private temporary folder. The destructor closes the pipe, kills a
 * still-running child and then deletes the folder, in that order.
 */
#include "support/live_process.hpp"

#include "support/support.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <random>
#include <stdexcept>
#include <thread>

namespace testsupport {

LiveMirvel::LiveMirvel(const std::vector<std::string>& args, const std::string& home,
                       const std::map<std::string, std::optional<std::string>>& env) {
    std::random_device rd;
    // A random suffix keeps concurrent runs apart; create_directories does not fail if the folder
    // already exists.
    dir_ = fs::temp_directory_path() / ("mirvel-live-" + std::to_string(rd()));
    fs::create_directories(dir_);
    const std::string out_path = (dir_ / "out").string();
    const std::string err_path = (dir_ / "err").string();

    auto full_env = isolated_env(home);
    for (const auto& [k, v] : env) full_env[k] = v;
    const auto env_entries = environment_with(full_env);

    std::vector<std::string> argv{MIRVEL_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());

    int pipe_fds[2];
    // Both ends are close-on-exec, so the child keeps only the read end that dup2 puts on its
    // standard input, and closing the write end gives it end of file.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    try {
        child_ = std::make_unique<Child>(ChildOptions{.args = argv,
                                                      .env = env_entries,
                                                      .cwd = home,
                                                      .stdin_fd = pipe_fds[0],
                                                      .stdout_path = out_path,
                                                      .stderr_path = err_path});
    } catch (...) {
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        // Both pipe ends are closed before rethrowing, since nothing else owns them yet.
        throw;
    }
    ::close(pipe_fds[0]);
    // The read end now lives only in the child; the test keeps the write end until close_stdin.
    stdin_fd_ = pipe_fds[1];
}

LiveMirvel::~LiveMirvel() {
    close_stdin();
    // Child's destructor kills and reaps the process before the folder holding its output files is
    // removed.
    child_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

void LiveMirvel::write_stdin(const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0 && stdin_fd_ >= 0) {
        const ssize_t n = ::write(stdin_fd_, p, left);
        // A failed or zero write drops the rest of the text without reporting it.
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void LiveMirvel::close_stdin() {
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    stdin_fd_ = -1;
}

void LiveMirvel::send_signal(int signal) { child_->send_signal(signal); }

std::string LiveMirvel::out() const { return read_file(dir_ / "out"); }
std::string LiveMirvel::err() const { return read_file(dir_ / "err"); }

bool LiveMirvel::wait_for_output(const std::string& text, std::chrono::milliseconds timeout) const {
    return wait_until([&] { return out().find(text) != std::string::npos; }, timeout);
}

int LiveMirvel::wait(std::chrono::milliseconds timeout) {
    // On time-out the child is killed and reaped, so nothing keeps running after the test.
    if (const auto status = child_->wait_for(timeout)) return *status;
    child_->stop(SIGKILL);
    return -1;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace testsupport
