/*
 * Helpers for black-box tests: temporary folders, an environment stripped of host settings,
 * running the built binary to completion, capturing standard output in process, and a child
 * running the local test services. FakeServices starts that child through Child, learns its port
 * from a file the child writes and restarts it until the port passes harmless_port; records() then
 * reads the child's record file incrementally.
 */
#include "support/support.hpp"

#include "util/output.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testsupport {

bool harmless_port(unsigned port) {
    const std::string digits = std::to_string(port);
    // For example 24010 contains "401" and is rejected, while 24100 is accepted.
    return digits.find("401") == std::string::npos && digits.find("403") == std::string::npos;
}

unsigned short closed_port() {
    while (true) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) throw std::runtime_error("no socket for a closed port");
        sockaddr_in addr{};
        // sin_port stays 0, so bind picks a free port and getsockname reads it back; closing the
        // socket leaves nothing listening there.
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                           ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
        ::close(fd);
        if (!bound) throw std::runtime_error("no loopback port for a closed port");
        const unsigned short port = ntohs(addr.sin_port);
        if (harmless_port(port)) return port;
    }
}

TempDir::TempDir() {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = fs::temp_directory_path() / ("mirvel-test-" + std::to_string(rd()));
        // create_directory returns false when the name exists, so a clash just tries another
        // random name, up to 100 times.
        if (fs::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

fs::path TempDir::write(const std::string& relative, const std::string& content) const {
    const fs::path p = path_ / relative;
    fs::create_directories(p.parent_path());
    // The stream is a temporary, so the file is written and closed before the path is returned.
    std::ofstream(p, std::ios::binary) << content;
    return p;
}

Json member(const Json& value, const std::string& pointer) {
    const Json::json_pointer at(pointer);
    return value.contains(at) ? value.at(at) : Json();
}

std::string read_file(const fs::path& path) {
    // A missing file yields an empty string rather than an error.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::map<std::string, std::optional<std::string>> isolated_env(const std::string& home) {
    std::map<std::string, std::optional<std::string>> env;
    // Drop every variable of ours and of the chat hosts so the host machine's
    // settings cannot leak into a test.
    for (char** e = environ; e && *e; ++e) {
        std::string entry = *e;
        // rfind(prefix, 0) == 0 below is a prefix test; a name mapped to no value means removal to
        // the code that applies the map.
        const std::string name = entry.substr(0, entry.find('='));
        if (name.rfind("MIRVEL_", 0) == 0 || name.rfind("CORVANE_", 0) == 0 || name.rfind("FEISHU_", 0) == 0 ||
            name.rfind("LARK_", 0) == 0 || name == "USER_API_ROOT" || name == "RUNNING_IN_FEISHU" ||
            name == "RUNNING_IN_LARK" || name == "NO_COLOR")
            env[name] = std::nullopt;
    }
    // HOME points at the test's folder so a run cannot reach the user's own files.
    env["HOME"] = home;
    env["TERM"] = "xterm-256color";
    return env;
}

RunResult run_mirvel(const std::vector<std::string>& args, const std::string& home,
                     const std::map<std::string, std::optional<std::string>>& env,
                     const std::optional<std::string>& stdin_text, const std::optional<std::string>& cwd,
                     std::chrono::milliseconds timeout) {
    std::vector<std::string> argv{MIRVEL_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    mirvel::util::ProcessOptions options;
    options.env = isolated_env(home);
    for (const auto& [k, v] : env) options.env[k] = v;
    options.stdin_text = stdin_text;
    // Without an explicit cwd the run happens in `home`.
    options.cwd = cwd ? cwd : std::optional<std::string>(home);
    options.timeout = timeout;
    const auto r = mirvel::util::run_process(argv, options);
    // The renderer swallows its errors so that a run goes on; under --debug it
    // names them, and a test run must have none.
    for (const auto* text : {&r.stdout_text, &r.stderr_text})
        EXPECT_EQ(text->find("[DEBUG][RENDERER]"), std::string::npos) << "the renderer swallowed an error:\n" << *text;
    // A run cut off by its time-out reports -1 whatever status it ended with.
    return RunResult{r.timed_out ? -1 : r.exit_status, r.stdout_text, r.stderr_text};
}

std::vector<std::string> environment_with(const std::map<std::string, std::optional<std::string>>& changes) {
    std::map<std::string, std::string> merged;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        // An entry without '=' keeps its name with an empty value.
        merged[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
    }
    for (const auto& [k, v] : changes) {
        if (v) merged[k] = *v;
        else merged.erase(k);
    }
    std::vector<std::string> out;
    // Entries come out sorted by name because merged is a std::map.
    for (const auto& [k, v] : merged) out.push_back(k + "=" + v);
    return out;
}

FakeServices::FakeServices(const Json& scenario) {
    const auto scenario_path = dir_.write("scenario.json", scenario.dump(2));
    const auto port_file = dir_.path() / "port";
    const auto record_file = dir_.path() / "record.jsonl";
    // Start again until the port is harmless (see harmless_port).
    for (int attempt = 0; attempt < 20; ++attempt) {
        // Removing the file first keeps a port written by an earlier attempt from being read as
        // this one's.
        fs::remove(port_file);
        child_ = std::make_unique<Child>(ChildOptions{.args = {MIRVEL_FAKES_BINARY, "--scenario", scenario_path.string(),
                                                               "--record", record_file.string(), "--port-file",
                                                               port_file.string()}});
        const unsigned port = wait_for_port_file(port_file, *child_);
        // 0 means the child ended or the wait's ten seconds passed without a port.
        if (port == 0) throw std::runtime_error("the test services did not start");
        if (harmless_port(port)) {
            port_ = static_cast<unsigned short>(port);
            return;
        }
        child_->stop(SIGTERM);
        child_.reset();
    }
    throw std::runtime_error("no usable port for the test services");
}

FakeServices::~FakeServices() {
    if (child_) child_->stop(SIGTERM);
}

std::string FakeServices::http_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
std::string FakeServices::ws_url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/v3"; }

CapturedStdout::CapturedStdout() {
    // The lambda captures this, so the destructor must clear the interceptor before text_ and
    // mutex_ are destroyed; the lock orders appends against text().
    mirvel::util::set_stdout_interceptor([this](std::string_view text) {
        std::lock_guard lock(mutex_);
        text_ += text;
    });
}

CapturedStdout::~CapturedStdout() { mirvel::util::set_stdout_interceptor(nullptr); }

std::string CapturedStdout::text() const {
    std::lock_guard lock(mutex_);
    return text_;
}

const std::vector<Json>& FakeServices::records() const {
    std::ifstream in(dir_.path() / "record.jsonl", std::ios::binary);
    in.seekg(static_cast<std::streamoff>(read_offset_));
    std::string line;
    // Only whole lines: the services may be writing the last one right now.
    while (std::getline(in, line) && !in.eof()) {
        // The +1 counts the newline: a 40-byte line moves the offset from 0 to 41.
        read_offset_ += line.size() + 1;
        // Blank lines advance the offset but add no record.
        if (!line.empty()) parsed_.push_back(Json::parse(line));
    }
    return parsed_;
}

std::vector<Json> FakeServices::records_of(const std::string& service) const {
    std::vector<Json> out;
    // Going through records() parses any new lines before filtering.
    for (auto& r : records())
        if (r.value("service", "") == service) out.push_back(r);
    return out;
}

}  // namespace testsupport
