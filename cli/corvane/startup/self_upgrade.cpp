#include "corvane/startup/self_upgrade.hpp"

#include "corvane/constants.hpp"
#include "corvane/startup/runtime_config.hpp"
#include "renderer/stream_renderer.hpp"
#include "term/console.hpp"
#include "util/errors.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

#include <unistd.h>

#include <stdexcept>
#include <system_error>

namespace mirvel::corvane {
namespace {

constexpr const char* INSTALLER_NAME = "pip";
constexpr const char* UPGRADE_FAILED_SUMMARY = "Upgrade failed.";
constexpr const char* UPGRADE_FAILED_HINT = "Check the wheel server URL and network connectivity, then retry.";

}  // namespace

std::vector<std::string> installer_command_for(const std::filesystem::path& executable) {
    // Not resolved further: a virtual environment's python3 is a link to the
    // base interpreter and only acts for the environment when started by this path.
    const auto beside = executable.parent_path() / "python3";
    std::error_code ec;
    if (!executable.empty() && std::filesystem::is_regular_file(beside, ec) && ::access(beside.c_str(), X_OK) == 0)
        return {beside.string(), "-m", INSTALLER_NAME};
    return {"python3", "-m", INSTALLER_NAME};
}

std::vector<std::string> installer_command() {
    std::error_code ec;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    return installer_command_for(ec ? std::filesystem::path() : executable);
}

std::vector<std::string> build_upgrade_command(const std::vector<std::string>& installer,
                                               const std::string& wheel_server_url) {
    std::vector<std::string> argv = installer;
    // --no-index: the package comes only from the configured wheel server,
    // never from a public index where a higher version of the name could win.
    argv.insert(argv.end(), {"install", "--upgrade", "--no-cache-dir", "--no-index", "--find-links",
                             wheel_server_url, std::string(PACKAGE_NAME)});
    return argv;
}

void _self_upgrade(const std::string& wheel_server_url, const term::Console& console) {
    _self_upgrade(wheel_server_url, console, installer_command());
}

void _self_upgrade(const std::string& wheel_server_url, const term::Console& console,
                   const std::vector<std::string>& installer) {
    const auto argv = build_upgrade_command(installer, wheel_server_url);
    console.print("[cyan]Upgrading " + std::string(PACKAGE_NAME) + " from[/cyan] [bold]" +
                  util::escape_markup(wheel_server_url) + "[/bold]");
    // Same environment and working directory as ours, and no time limit: a
    // slow index or a large wheel is not a failure.
    const auto result = util::run_process(argv);
    if (result.exit_status != 0) {
        std::string message = util::trim(result.stderr_text);
        if (message.empty()) message = util::trim(result.stdout_text);
        if (message.empty()) message = std::string(INSTALLER_NAME) + " install failed";
        throw std::runtime_error(message);
    }
    console.print("[bold green]Upgrade complete.[/bold green]");
    console.print("[dim]Restart the CLI to use the newest version.[/dim]");
}

renderer::InvocationErrorDetails upgrade_failure(const std::exception& error, bool debug) {
    return {UPGRADE_FAILED_SUMMARY, UPGRADE_FAILED_HINT, util::error_detail(error), debug};
}

int run_upgrade_option(const RuntimeConfig& cfg, const term::Console& console, renderer::StreamRenderer& renderer,
                       bool debug) {
    return run_upgrade_option(cfg, console, renderer, debug, installer_command());
}

int run_upgrade_option(const RuntimeConfig& cfg, const term::Console& console, renderer::StreamRenderer& renderer,
                       bool debug, const std::vector<std::string>& installer) {
    try {
        _self_upgrade(cfg.wheel_server_url, console, installer);
        return 0;
    } catch (const std::exception& error) {
        renderer.render_invocation_error(upgrade_failure(error, debug));
        return 1;
    }
}

}  // namespace mirvel::corvane
