#pragma once
// Self-upgrade: pip, run by the Python of the environment that holds this
// executable, installs the newest mirvel_cli wheel from the configured wheel
// server. The running process keeps its old code; the user restarts.

#include <exception>
#include <filesystem>
#include <string>
#include <vector>

namespace mirvel::term {
class Console;
}
namespace mirvel::renderer {
class StreamRenderer;
struct InvocationErrorDetails;
}

namespace mirvel::corvane {

// Interpreter and switch that start pip: the python3 beside `executable` (the
// environment the wheel was installed into) when there is one, else python3
// from PATH.
std::vector<std::string> installer_command_for(const std::filesystem::path& executable);
// The same for the running executable.
std::vector<std::string> installer_command();

// The child command line: `installer`, then install, upgrade, no cache, only
// the given index, and the index URL and package name unchanged.
std::vector<std::string> build_upgrade_command(const std::vector<std::string>& installer,
                                               const std::string& wheel_server_url);

// Prints the "Upgrading" line, runs the installer to its end (no time limit,
// output captured) and prints the two closing lines. Throws std::runtime_error
// with the installer's error text when it fails, and std::system_error when it
// cannot be started. `installer` replaces the default (tests use stand-ins).
void _self_upgrade(const std::string& wheel_server_url, const term::Console& console);
void _self_upgrade(const std::string& wheel_server_url, const term::Console& console,
                   const std::vector<std::string>& installer);

struct RuntimeConfig;

// "Upgrade failed." with its hint, and the error's text (or its kind when it
// has none) as the detail. Shared by `--upgrade` and the shell's "/upgrade".
renderer::InvocationErrorDetails upgrade_failure(const std::exception& error, bool debug);

// `--upgrade` in the run set-up, once the configuration is built and before it
// is validated: upgrades from cfg.wheel_server_url, printing on `console`; any
// failure is shown through `renderer` as upgrade_failure. Returns the status
// the run ends with: 0 after the upgrade, 1 after a failure.
int run_upgrade_option(const RuntimeConfig& cfg, const term::Console& console, renderer::StreamRenderer& renderer,
                       bool debug);
int run_upgrade_option(const RuntimeConfig& cfg, const term::Console& console, renderer::StreamRenderer& renderer,
                       bool debug, const std::vector<std::string>& installer);

}  // namespace mirvel::corvane
