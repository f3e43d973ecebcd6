#include "support/live_process.hpp"

#include "support/support.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testsupport {

LiveMirvel::LiveMirvel(const std::vector<std::string>& args, const std::string& home,
                       const std::map<std::string, std::optional<std::string>>& env) {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("mirvel-live-" + std::to_string(rd()));
    fs::create_directories(dir_);
    const std::string out_path = (dir_ / "out").string();
    const std::string err_path = (dir_ / "err").string();

    auto full_env = isolated_env(home);
    for (const auto& [k, v] : env) full_env[k] = v;
    std::map<std::string, std::string> merged;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        merged[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
    }
    for (const auto& [k, v] : full_env) {
        if (v) merged[k] = *v;
        else merged.erase(k);
    }
    std::vector<std::string> env_entries;
    for (const auto& [k, v] : merged) env_entries.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_entries) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> argv_text{MIRVEL_BINARY};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, home.c_str());
    // The child starts with SIGINT handled normally even if the test runner ignores it.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(pipe_fds[0]);
    if (rc != 0) {
        ::close(pipe_fds[1]);
        throw std::runtime_error("cannot start mirvel");
    }
    pid_ = pid;
    stdin_fd_ = pipe_fds[1];
}

LiveMirvel::~LiveMirvel() {
    close_stdin();
    if (pid_ > 0 && status_ < 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

void LiveMirvel::write_stdin(const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0 && stdin_fd_ >= 0) {
        const ssize_t n = ::write(stdin_fd_, p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void LiveMirvel::close_stdin() {
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    stdin_fd_ = -1;
}

void LiveMirvel::send_signal(int signal) {
    if (pid_ > 0 && status_ < 0) ::kill(pid_, signal);
}

std::string LiveMirvel::out() const { return read_file(dir_ / "out"); }
std::string LiveMirvel::err() const { return read_file(dir_ / "err"); }

bool LiveMirvel::wait_for_output(const std::string& text, std::chrono::milliseconds timeout) const {
    return wait_until([&] { return out().find(text) != std::string::npos; }, timeout);
}

int LiveMirvel::wait(std::chrono::milliseconds timeout) {
    if (status_ >= 0) return status_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return status_;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            status_ = 255;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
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
