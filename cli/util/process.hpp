#pragma once
// Child processes without a shell: an argument vector, captured output, an
// optional time-out. Both pipes are drained together so neither can fill up.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mirvel::util {

struct ProcessOptions {
    std::optional<std::string> cwd;                     // working directory of the child
    std::map<std::string, std::optional<std::string>> env;  // set (value) or unset (no value) in the child
    std::optional<std::string> stdin_text;              // fed to the child; else /dev/null
    std::optional<std::chrono::milliseconds> timeout;   // the child is killed when it passes
    bool capture = true;                                // false: output goes to /dev/null
};

struct ProcessResult {
    int exit_status = -1;   // exit code, or 128 + signal number
    bool timed_out = false;
    std::string stdout_text;
    std::string stderr_text;
};

// Runs `argv` (argv[0] looked up in PATH) and waits for it. Throws
// std::system_error when the program cannot be started.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Starts `argv` detached from our streams (all three on /dev/null) and does not
// wait for it; the child is reaped in the background. False when it cannot start.
bool spawn_detached(const std::vector<std::string>& argv);

// Full path of `program` found in PATH, or no value.
std::optional<std::string> find_in_path(const std::string& program);

}  // namespace mirvel::util
