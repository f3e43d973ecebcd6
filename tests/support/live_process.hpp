#pragma once
// The real binary as a running child process, for tests that act while it
// runs: send it signals, feed its standard input, watch its output.

#include "support/child.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class LiveMirvel {
public:
    // Starts `mirvel` with `args` in `home` (also its working directory), with
    // the isolated environment of `home` plus `env`. Standard input is a pipe
    // that stays open until close_stdin(); output goes to files.
    LiveMirvel(const std::vector<std::string>& args, const std::string& home,
               const std::map<std::string, std::optional<std::string>>& env = {});
    ~LiveMirvel();
    LiveMirvel(const LiveMirvel&) = delete;
    LiveMirvel& operator=(const LiveMirvel&) = delete;

    void write_stdin(const std::string& text);
    void close_stdin();
    void send_signal(int signal);

    std::string out() const;
    std::string err() const;
    // Waits until standard output contains `text`; false when the time runs out.
    bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    // Waits for the exit status (128 + signal for a killed child); -1 after the
    // time-out, when the child is killed.
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));

private:
    std::filesystem::path dir_;
    std::unique_ptr<Child> child_;
    int stdin_fd_ = -1;
};

// Polls `done` every 20 ms until it is true; false when the time runs out.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace testsupport
