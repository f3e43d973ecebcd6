#include "corvane/startup/self_upgrade.hpp"

#include "corvane/startup/runtime_config.hpp"
#include "renderer/stream_renderer.hpp"

#include "support/support.hpp"
#include "term/console.hpp"
#include "util/output.hpp"

#include <memory>
#include <ostream>

#include <gtest/gtest.h>

#include <stdexcept>
#include <system_error>

namespace {

using mirvel::corvane::_self_upgrade;
using testsupport::TempDir;

// Collects what the console prints for the life of the object.
class CapturedOutput {
public:
    // Routes all console output into `text_`; the destructor clears the interceptor with an empty
    // function, so only one capture may be live at a time.
    CapturedOutput() {
        mirvel::util::set_stdout_interceptor([this](std::string_view text) { text_.append(text); });
    }
    ~CapturedOutput() { mirvel::util::set_stdout_interceptor({}); }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// Without colour, the captured text holds no escape codes and can be compared with plain strings.
mirvel::term::Console plain_console() {
    mirvel::term::ConsoleOptions options;
    options.no_color = true;
    return mirvel::term::Console(options);
}

// A stand-in for "python3 -m pip": a shell script that gets the installer's
// arguments as $1, $2, ...
std::vector<std::string> stand_in(const std::string& script) { return {"/bin/sh", "-c", script, "pip"}; }

// The first status line for the URL the failing cases use.
const std::string UPGRADING_LINE = "Upgrading mirvel_cli from http://127.0.0.1:11113\n";

struct FailingInstaller {
    const char* name;
    const char* script;
    const char* message;
};

// Gives gtest the case's name in failure messages instead of a byte dump of the struct.
void PrintTo(const FailingInstaller& installer, std::ostream* os) { *os << installer.name; }

class FailingInstallerTest : public ::testing::TestWithParam<FailingInstaller> {};

TEST_P(FailingInstallerTest, FailsWithTheInstallersOwnText) {
    const auto console = plain_console();
    CapturedOutput output;
    try {
        _self_upgrade("http://127.0.0.1:11113", console, stand_in(GetParam().script));
        FAIL() << "the upgrade did not fail";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(), std::string(GetParam().message));
    }
    // Only the first line: nothing is printed after a failure.
    EXPECT_EQ(output.text(), UPGRADING_LINE);
}

// Stderr wins over stdout unless it is blank; the text is trimmed at both ends but keeps inner
// newlines ("Looking in links: x\nnothing found"); no output at all, or death by a signal, gives
// "pip install failed". The name lambda makes each case's name its test name.
INSTANTIATE_TEST_SUITE_P(
    Upgrade, FailingInstallerTest,
    ::testing::Values(
        FailingInstaller{"StderrOnly", "printf '  ERROR: no matching distribution \\n\\n' >&2; exit 1",
                         "ERROR: no matching distribution"},
        FailingInstaller{"StdoutOnly", "printf '\\n  Looking in links: x\\nnothing found  \\n'; exit 2",
                         "Looking in links: x\nnothing found"},
        FailingInstaller{"BothPrefersStderr", "echo 'from stdout'; echo 'from stderr' >&2; exit 1", "from stderr"},
        FailingInstaller{"BlankStderrFallsBackToStdout", "printf ' \\n\\t' >&2; echo 'from stdout'; exit 1",
                         "from stdout"},
        FailingInstaller{"Silent", "exit 3", "pip install failed"},
        FailingInstaller{"KilledBySignal", "kill -TERM $$", "pip install failed"}),
    [](const auto& info) { return std::string(info.param.name); });

// The script writes each argument on its own line, so the file shows the exact order and that the
// URL keeps its trailing slash.
TEST(Upgrade, SuccessPrintsThreeLinesAndPassesTheCommandLineInOrder) {
    TempDir dir;
    const auto args_file = dir.path() / "args";
    const auto console = plain_console();
    CapturedOutput output;
    // Output of a successful installer is captured, not shown.
    _self_upgrade("http://127.0.0.1:8123/wheels/", console,
                  stand_in("printf '%s\\n' \"$@\" > '" + args_file.string() + "'; echo 'Successfully installed'"));
    EXPECT_EQ(output.text(),
              "Upgrading mirvel_cli from http://127.0.0.1:8123/wheels/\n"
              "Upgrade complete.\n"
              "Restart the CLI to use the newest version.\n");
    // The URL reaches the installer exactly as given.
    EXPECT_EQ(testsupport::read_file(args_file),
              "install\n--upgrade\n--no-cache-dir\n--no-index\n--find-links\nhttp://127.0.0.1:8123/wheels/\n"
              "mirvel_cli\n");
}

TEST(Upgrade, MarkupInTheUrlIsShownAsTyped) {
    const auto console = plain_console();
    CapturedOutput output;
    // "[red]" must appear literally in the status line, not be taken as console markup.
    _self_upgrade("http://127.0.0.1:8123/[red]x", console, stand_in("exit 0"));
    EXPECT_EQ(output.text().substr(0, output.text().find('\n')),
              "Upgrading mirvel_cli from http://127.0.0.1:8123/[red]x");
}

// A missing program surfaces as the platform's system_error, not as an installer failure.
TEST(Upgrade, AnInstallerThatCannotStartPassesThePlatformError) {
    const auto console = plain_console();
    CapturedOutput output;
    EXPECT_THROW(_self_upgrade("http://127.0.0.1:11113", console, {"/nonexistent/python3", "-m", "pip"}),
                 std::system_error);
}

// With no python3 in the executable's directory the plain "python3" is used; a python3 there
// counts only once it is executable.
TEST(Upgrade, InstallerIsThePythonBesideTheExecutableWhenThereIsOne) {
    TempDir dir;
    const auto bin = dir.path() / "venv" / "bin";
    testsupport::fs::create_directories(bin);
    const auto executable = bin / "mirvel";

    EXPECT_EQ(mirvel::corvane::installer_command_for(executable),
              (std::vector<std::string>{"python3", "-m", "pip"}));

    // A python3 that is not executable does not count.
    const auto python = dir.write("venv/bin/python3", "#!/bin/sh\n");
    EXPECT_EQ(mirvel::corvane::installer_command_for(executable)[0], "python3");

    // owner_all gives the owner read, write and execute, so the python3 now counts and its full
    // path is used.
    testsupport::fs::permissions(python, testsupport::fs::perms::owner_all);
    EXPECT_EQ(mirvel::corvane::installer_command_for(executable),
              (std::vector<std::string>{python.string(), "-m", "pip"}));
}

// The detail is the error's text; an empty text in debug mode falls back to the type name
// "runtime_error"; a system_error's text includes the platform message.
TEST(Upgrade, FailureDetailsCarryTheErrorTextOrItsKind) {
    struct Case {
        std::exception_ptr error;
        bool debug;
        const char* detail;
    };
    const Case cases[] = {
        {std::make_exception_ptr(std::runtime_error("ERROR: no matching distribution")), false,
         "ERROR: no matching distribution"},
        {std::make_exception_ptr(std::runtime_error("")), true, "runtime_error"},
        {std::make_exception_ptr(std::system_error(ENOENT, std::generic_category(), "python3")), false,
         "python3: No such file or directory"},
    };
    for (const auto& c : cases) {
        try {
            std::rethrow_exception(c.error);
        } catch (const std::exception& error) {
            const auto details = mirvel::corvane::upgrade_failure(error, c.debug);
            EXPECT_EQ(details.summary, "Upgrade failed.");
            EXPECT_EQ(details.hint, "Check the wheel server URL and network connectivity, then retry.");
            EXPECT_EQ(details.detail, std::optional<std::string>(c.detail));
            EXPECT_EQ(details.debug, c.debug);
        }
    }
}

TEST(Upgrade, CommandLineOptionEndsTheRunWithTheUpgradeStatus) {
    // on_swallowed_error fails the test if the renderer hides an error instead of letting it
    // surface.
    auto console = std::make_shared<const mirvel::term::Console>(plain_console());
    mirvel::renderer::StreamRendererOptions options;
    options.console = console;
    options.plain_output = true;
    options.on_swallowed_error = [](std::string_view what) { ADD_FAILURE() << "the renderer swallowed: " << what; };
    mirvel::renderer::StreamRenderer renderer(options);
    mirvel::corvane::RuntimeConfig cfg;
    cfg.wheel_server_url = "http://127.0.0.1:11113";

    {
        // Each block's capture is gone before the next one is installed.
        CapturedOutput output;
        // A working installer gives exit status 0 and the usual first status line; a failing one
        // gives 1.
        EXPECT_EQ(mirvel::corvane::run_upgrade_option(cfg, *console, renderer, false, stand_in("exit 0")), 0);
        EXPECT_EQ(output.text().rfind(UPGRADING_LINE, 0), 0u);
    }
    {
        CapturedOutput output;
        EXPECT_EQ(mirvel::corvane::run_upgrade_option(cfg, *console, renderer, false, stand_in("exit 1")), 1);
    }
    // An installer that cannot start is a failure like any other, not an escape.
    CapturedOutput output;
    // An installer that cannot start also gives 1; no exception escapes run_upgrade_option.
    EXPECT_EQ(mirvel::corvane::run_upgrade_option(cfg, *console, renderer, false, {"/nonexistent/python3"}), 1);
}

}  // namespace
