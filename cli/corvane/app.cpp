#include "corvane/app.hpp"

#include "corvane/startup/auth_commands.hpp"
#include "corvane/startup/cli_args.hpp"
#include "corvane/startup/console_setup.hpp"
#include "corvane/session/run_cli.hpp"
#include "term/terminal.hpp"
#include "util/errors.hpp"
#include "util/output.hpp"

#include <cerrno>
#include <csignal>
#include <exception>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace mirvel::corvane {
namespace {

extern "C" void quiet_interrupt_exit(int) {
    term::restore_terminal();
    ::_exit(0);
}

int dispatch(const CliArguments& args) {
    if (args.command == "login") {
        _handle_login_command(args.debug);
        return 0;
    }
    if (args.command == "logout") {
        _handle_logout_command();
        return 0;
    }
    install_quiet_interrupt_exit();
    try {
        run_cli_to_end(args);
        return 0;
    } catch (const util::KeyboardInterrupt&) {
        // Ctrl+C out of a run ends it quietly.
        return 0;
    }
}

// Output that could not be written is a failure the caller must be able to
// see (a relay would pass on an empty answer); a reader that went away is not.
int with_output_checked(int status) {
    util::flush_output();
    const int error = util::stdout_write_error();
    if (error == 0 || error == EPIPE) return status;
    util::write_stderr("mirvel: cannot write the output: " + std::generic_category().message(error) + "\n");
    return status == 0 ? 1 : status;
}

}  // namespace

void install_quiet_interrupt_exit() {
    struct sigaction action {};
    action.sa_handler = quiet_interrupt_exit;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
}

int main_entry(int argc, char** argv) {
    open_missing_standard_streams();
    // A reader that went away must not kill us: writes just fail.
    std::signal(SIGPIPE, SIG_IGN);
    _initialize_console_runtime();
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) words.emplace_back(argv[i] ? argv[i] : "");
    set_process_arguments(std::move(words));
    int status = 0;
    try {
        const CliArguments args = parse_args();
        status = dispatch(args);
    } catch (const util::ExitRequest& exit) {
        status = exit.status;
    } catch (const std::exception& error) {
        util::write_stderr("mirvel: unhandled error: " + util::error_kind_name(error) + ": " + error.what() + "\n");
        status = 1;
    }
    return with_output_checked(status);
}

}  // namespace mirvel::corvane
