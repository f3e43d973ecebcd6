// The program's wheel and `mirvel --upgrade` end to end, offline: wheels built
// by scripts/package-wheel, served by `python3 -m http.server` on 127.0.0.1,
// the older one installed into a fresh virtual environment, and that
// environment's own `mirvel` upgrading itself.

#include "corvane/constants.hpp"
#include "support/support.hpp"
#include "util/process.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <thread>
#include <utility>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::optional<std::string>>;
using testsupport::TempDir;

// What the child processes of this test start from: the isolated environment,
// without the host's pip settings (extra package folders, config files), so
// that pip sees only the folders the test names.
Env offline_env(const std::string& home) {
    Env env = testsupport::isolated_env(home);
    for (char** e = environ; e && *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (name.rfind("PIP_", 0) == 0) env[name] = std::nullopt;
    }
    env["PIP_CONFIG_FILE"] = "/dev/null";
    env["PIP_DISABLE_PIP_VERSION_CHECK"] = "1";
    env["PYTHONNOUSERSITE"] = "1";
    return env;
}

mirvel::util::ProcessResult run(const std::vector<std::string>& argv, const Env& env, const std::string& cwd) {
    mirvel::util::ProcessOptions options;
    options.env = env;
    options.cwd = cwd;
    options.timeout = std::chrono::seconds(120);
    return mirvel::util::run_process(argv, options);
}

std::vector<std::string> plain_lines(const std::string& text) {
    static const std::regex sgr("\x1b\\[[0-9;]*m");
    std::vector<std::string> lines;
    std::istringstream in(std::regex_replace(text, sgr, ""));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// The interpreter that `python3` from PATH stands for, found once: a launcher
// in PATH (a version manager's shim) can cost more than the work itself.
std::optional<std::string> find_python(const Env& env, const std::string& cwd) {
    if (!mirvel::util::find_in_path("python3")) return std::nullopt;
    const auto found = run({"python3", "-c", "import sys; print(sys.executable)"}, env, cwd);
    const auto lines = plain_lines(found.stdout_text);
    if (found.exit_status != 0 || lines.size() != 1 || lines[0].empty()) return std::nullopt;
    return lines[0];
}

// `python3 -m http.server` on 127.0.0.1 with a system-assigned port, stopped at destruction.
class WheelServer {
public:
    WheelServer(const std::string& python, const fs::path& root, const fs::path& log) {
        for (int attempt = 0; attempt < 20 && port_.empty(); ++attempt) {
            start(python, root, log);
            const std::string port = wait_for_port(log);
            if (port.empty()) throw std::runtime_error("the wheel server did not start: " + testsupport::read_file(log));
            if (testsupport::harmless_port(static_cast<unsigned>(std::stoul(port)))) port_ = port;
            else stop();
        }
        if (port_.empty()) throw std::runtime_error("no usable port for the wheel server");
    }
    ~WheelServer() { stop(); }
    WheelServer(const WheelServer&) = delete;
    WheelServer& operator=(const WheelServer&) = delete;

    std::string url() const { return "http://127.0.0.1:" + port_; }

private:
    void start(const std::string& python, const fs::path& root, const fs::path& log) {
        fs::remove(log);
        std::vector<std::string> args{python, "-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
                                      "--directory", root.string()};
        const int no_input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        try {
            server_ = std::make_unique<testsupport::Child>(testsupport::ChildOptions{
                .args = args, .stdin_fd = no_input, .stdout_path = log.string(), .stderr_path = "/dev/null"});
        } catch (...) {
            ::close(no_input);
            throw;
        }
        ::close(no_input);
    }

    static std::string wait_for_port(const fs::path& log) {
        static const std::regex serving(R"(port (\d+))");
        for (int i = 0; i < 500; ++i) {
            std::smatch m;
            const std::string text = testsupport::read_file(log);
            if (std::regex_search(text, m, serving)) return m[1].str();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return "";
    }

    void stop() {
        if (!server_) return;
        server_->stop(SIGTERM);
        server_.reset();
    }

    std::unique_ptr<testsupport::Child> server_;
    std::string port_;
};

// A fresh virtual environment with pip. The quick form borrows the system's
// pip; without one, the environment gets its own bundled copy.
std::optional<std::string> make_venv(const std::string& base_python, const fs::path& venv, const Env& env,
                                     const std::string& cwd) {
    const std::string python = (venv / "bin" / "python3").string();
    std::string why;
    for (const auto& extra : {std::vector<std::string>{"--without-pip", "--system-site-packages"},
                              std::vector<std::string>{}}) {
        std::error_code ec;
        fs::remove_all(venv, ec);
        std::vector<std::string> argv{base_python, "-m", "venv"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(venv.string());
        const auto made = run(argv, env, cwd);
        if (made.exit_status != 0) {
            why = made.stderr_text;
            continue;
        }
        const auto pip = run({python, "-c", "import pip"}, env, cwd);
        if (pip.exit_status == 0) return std::nullopt;
        why = pip.stderr_text;
    }
    return why.empty() ? std::string("no reason given") : why;
}

// Checks a wheel made by scripts/package-wheel the way an installer would
// read it: file name, metadata, an executable script, and a RECORD that lists
// every file with its true hash and size.
constexpr const char* WHEEL_CHECK = R"(
import base64, hashlib, pathlib, sys, zipfile
wheel, version, packaged = pathlib.Path(sys.argv[1]), sys.argv[2], pathlib.Path(sys.argv[3])
dist, ver, py, abi, plat = wheel.name[:-len(".whl")].split("-")
assert (dist, ver, py, abi) == ("mirvel_cli", version, "py3", "none") and plat != "any", wheel.name
info, script = f"mirvel_cli-{version}.dist-info", f"mirvel_cli-{version}.data/scripts/mirvel"
with zipfile.ZipFile(wheel) as zf:
    rows = [line.split(",") for line in zf.read(f"{info}/RECORD").decode().splitlines()]
    assert sorted(r[0] for r in rows) == sorted(zf.namelist()), rows
    for name, digest, size in rows:
        if name == f"{info}/RECORD":
            assert digest == size == "", name
            continue
        data = zf.read(name)
        true = "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        assert (digest, int(size)) == (true, len(data)), name
    assert zf.read(script) == packaged.read_bytes()
    assert (zf.getinfo(script).external_attr >> 16) & 0o111, "the program is not executable"
    wheel_lines = zf.read(f"{info}/WHEEL").decode().splitlines()
    assert f"Tag: {py}-{abi}-{plat}" in wheel_lines and "Root-Is-Purelib: false" in wheel_lines, wheel_lines
    metadata = zf.read(f"{info}/METADATA").decode().splitlines()
    assert "Name: mirvel_cli" in metadata and f"Version: {version}" in metadata, metadata
print("ok")
)";

TEST(PackageWheel, WheelHoldsTheProgramWithValidMetadata) {
    TempDir dir;
    const std::string home = dir.str();
    const Env env = offline_env(home);
    const auto python = find_python(env, home);
    if (!python) GTEST_SKIP() << "python3 is not available";
    const auto program = dir.write("program/mirvel", "#!/bin/sh\necho packaged\n");
    fs::permissions(program, fs::perms::owner_all);
    const auto out = dir.path() / "out";
    const auto package = [&](std::vector<std::string> extra) {
        std::vector<std::string> argv{*python, MIRVEL_SOURCE_DIR "/scripts/package-wheel", "--binary",
                                      program.string(), "--out", out.string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return run(argv, env, home);
    };

    // The version comes from the program's release tag unless one is named.
    const std::string tag(mirvel::corvane::CLI_RELEASE_TAG);
    const std::smatch parts = [&] {
        std::smatch m;
        std::regex_match(tag, m, std::regex(R"(cli-v(\d+)-(\d+)-\w+)"));
        return m;
    }();
    ASSERT_FALSE(parts.empty()) << tag;
    for (const auto& [extra, version] :
         {std::pair<std::vector<std::string>, std::string>{{}, parts[1].str() + "." + parts[2].str()},
          std::pair<std::vector<std::string>, std::string>{{"--version", "2.0rc1"}, "2.0rc1"}}) {
        const auto packaged = package(extra);
        ASSERT_EQ(packaged.exit_status, 0) << packaged.stderr_text;
        const auto wheel = plain_lines(packaged.stdout_text);
        ASSERT_EQ(wheel.size(), 1u) << packaged.stdout_text;
        EXPECT_EQ(fs::path(wheel[0]).parent_path(), out);
        const auto checked = run({*python, "-c", WHEEL_CHECK, wheel[0], version, program.string()}, env, home);
        EXPECT_EQ(checked.stdout_text, "ok\n") << version << ": " << checked.stderr_text;
    }

    // Nothing is written for a version that cannot name a wheel, or without a program.
    fs::remove_all(out);
    const auto bad_version = package({"--version", "2.0-1/x"});
    EXPECT_EQ(bad_version.exit_status, 1);
    EXPECT_NE(bad_version.stderr_text.find("2.0-1/x"), std::string::npos) << bad_version.stderr_text;
    fs::remove(program);
    const auto no_program = package({"--version", "1.0"});
    EXPECT_EQ(no_program.exit_status, 1);
    EXPECT_NE(no_program.stderr_text.find("not an executable file"), std::string::npos) << no_program.stderr_text;
    EXPECT_FALSE(fs::exists(out) && !fs::is_empty(out));
}

TEST(UpgradeE2E, VirtualEnvironmentUpgradesItselfFromTheWheelServer) {
    TempDir dir;
    const std::string home = dir.str();
    const Env env = offline_env(home);
    const auto base_python = find_python(env, home);
    if (!base_python) GTEST_SKIP() << "python3 is not available";
    const auto venv = dir.path() / "venv";
    if (const auto why = make_venv(*base_python, venv, env, home))
        GTEST_SKIP() << "python3 -m venv with pip is not available: " << *why;

    // Two versions of small stand-ins, and a folder whose only wheel is broken.
    const auto wheels = dir.path() / "index" / "wheels";
    for (const char* version : {"1.0", "2.0"}) {
        const auto stand_in = dir.write(std::string("v") + version + "/mirvel",
                                        std::string("#!/bin/sh\necho mirvel ") + version + "\n");
        fs::permissions(stand_in, fs::perms::owner_all);
        const auto packaged = run({*base_python, MIRVEL_SOURCE_DIR "/scripts/package-wheel", "--binary",
                                   stand_in.string(), "--version", version, "--out", wheels.string()},
                                  env, home);
        ASSERT_EQ(packaged.exit_status, 0) << packaged.stderr_text;
    }
    dir.write("index/broken/mirvel_cli-3.0-py3-none-any.whl", "not a wheel");
    WheelServer server(*base_python, dir.path() / "index", dir.path() / "server.log");

    const std::string python = (venv / "bin" / "python3").string();
    const std::string mirvel = (venv / "bin" / "mirvel").string();
    const auto installed = run({python, "-m", "pip", "install", "--no-index", "--find-links", wheels.string(),
                                "mirvel_cli==1.0"},
                               env, home);
    ASSERT_EQ(installed.exit_status, 0) << installed.stdout_text << installed.stderr_text;
    const auto installed_version = [&] {
        const auto shown = run({python, "-c", "import importlib.metadata as m; print(m.version('mirvel_cli'))"},
                               env, home);
        return plain_lines(shown.stdout_text);
    };
    ASSERT_EQ(installed_version(), std::vector<std::string>{"1.0"});

    // The program under test takes the older stand-in's place in the
    // environment (packing the sanitizer build, hundreds of megabytes, would
    // only make the test slow; the packaging is checked above). It finds the
    // environment's installer from its own location.
    fs::remove(mirvel);
    std::error_code linked;
    fs::create_hard_link(MIRVEL_BINARY, mirvel, linked);
    if (linked) fs::copy_file(MIRVEL_BINARY, mirvel);

    // A user id keeps the set-up from starting a browser sign-in; the account
    // look-up it makes stays on this machine (and finds nothing).
    Env upgrade_env = env;
    upgrade_env["CORVANE_USER_ID"] = "upgrade-tester";
    upgrade_env["MIRVEL_OAUTH_BASE_URL"] = server.url() + "/";

    // The installer fails on the broken wheel: its reason is shown, the installed version stays.
    const auto failed = run({mirvel, "--upgrade", "--wheel-server-url", server.url() + "/broken/"}, upgrade_env, home);
    EXPECT_EQ(failed.exit_status, 1);
    const std::string failed_output = failed.stdout_text + failed.stderr_text;
    EXPECT_NE(failed_output.find("Upgrade failed."), std::string::npos) << failed_output;
    EXPECT_NE(failed_output.find("is invalid."), std::string::npos) << failed_output;
    EXPECT_EQ(failed_output.find("Upgrade complete."), std::string::npos) << failed_output;
    EXPECT_EQ(installed_version(), std::vector<std::string>{"1.0"});

    const auto upgraded = run({mirvel, "--upgrade", "--wheel-server-url", server.url() + "/wheels/"}, upgrade_env, home);
    EXPECT_EQ(upgraded.exit_status, 0) << upgraded.stdout_text << upgraded.stderr_text;
    EXPECT_EQ(plain_lines(upgraded.stdout_text),
              (std::vector<std::string>{"Upgrading mirvel_cli from " + server.url() + "/wheels",
                                        "Upgrade complete.", "Restart the CLI to use the newest version."}))
        << upgraded.stderr_text;
    EXPECT_EQ(installed_version(), std::vector<std::string>{"2.0"});
    EXPECT_EQ(plain_lines(run({mirvel}, env, home).stdout_text), std::vector<std::string>{"mirvel 2.0"});
}

}  // namespace
