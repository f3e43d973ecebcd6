#pragma once
// One run of the session loop: set-up, the one-shot or the interactive flow,
// and the final clean-up.

#include "corvane/startup/cli_args.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace mirvel::corvane {

// Returns when the run ended normally; throws util::ExitRequest with the
// status otherwise (1 after a failure, 0 after --upgrade).
boost::asio::awaitable<void> run_cli(CliArguments args);

// Runs run_cli on a new event loop until it ends, then closes the loop.
void run_cli_to_end(const CliArguments& args);

// True for interactive shell mode.
bool _should_render_shell_banner(const CliArguments& args, bool non_interactive);

// The git branch of a directory, or "-".
std::string _detect_git_branch(const std::string& cwd);

// The line that --debug prints before connecting.
struct RuntimeConfig;
std::string _build_debug_line(const RuntimeConfig& cfg);

}  // namespace mirvel::corvane
