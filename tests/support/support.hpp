#pragma once
// Shared test helpers: temporary folders, running the real binary, and the
// local test services.

#include "support/child.hpp"
#include "util/json_text.hpp"
#include "util/process.hpp"

#include <nlohmann/json.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

using Json = mirvel::util::Json;
namespace fs = std::filesystem;

// Error texts are classified by substrings, so a port such as 40123 would
// read like an HTTP 401: tests use only ports without "401" or "403".
bool harmless_port(unsigned port);

// A loopback port where nothing listens (and a harmless one).
unsigned short closed_port();

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    // Writes a file below the folder (creating parents) and returns its path.
    fs::path write(const std::string& relative, const std::string& content) const;

private:
    fs::path path_;
};

std::string read_file(const fs::path& path);

// The member of `value` at the JSON pointer `pointer` ("/headers/Content-Type",
// "/parts/0/name"), or null when there is none: a member the service did not
// record fails the comparison instead of aborting the test.
Json member(const Json& value, const std::string& pointer);

// The environment a black-box run starts from: the test's own environment
// without anything that would reach a real service or the user's files.
std::map<std::string, std::optional<std::string>> isolated_env(const std::string& home);

// This process's environment with `changes` applied (a name without value
// removed), as "NAME=value" entries for a child.
std::vector<std::string> environment_with(const std::map<std::string, std::optional<std::string>>& changes);

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the built `mirvel` with `args`; `env` adds to (or removes from, with no
// value) the isolated environment of `home`. Status -1 when it is still
// running after `timeout` (it is killed then).
RunResult run_mirvel(const std::vector<std::string>& args, const std::string& home,
                     const std::map<std::string, std::optional<std::string>>& env = {},
                     const std::optional<std::string>& stdin_text = std::nullopt,
                     const std::optional<std::string>& cwd = std::nullopt,
                     std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Collects what the program writes to standard output while it lives.
class CapturedStdout {
public:
    CapturedStdout();
    ~CapturedStdout();
    CapturedStdout(const CapturedStdout&) = delete;
    CapturedStdout& operator=(const CapturedStdout&) = delete;
    std::string text() const;

private:
    mutable std::mutex mutex_;
    std::string text_;
};

// The local test services in a child process, scripted by `scenario`
// (sections "user", "agent", "files"); stopped at destruction.
class FakeServices {
public:
    explicit FakeServices(const Json& scenario = Json::object());
    ~FakeServices();
    FakeServices(const FakeServices&) = delete;
    FakeServices& operator=(const FakeServices&) = delete;

    unsigned short port() const { return port_; }
    std::string http_url() const;  // "http://127.0.0.1:PORT"
    std::string ws_url() const;    // "ws://127.0.0.1:PORT/v3"
    // Everything recorded so far, one JSON object per request or frame (the
    // reference stays valid until the next call).
    const std::vector<Json>& records() const;
    // Records of one service ("user", "agent", "files").
    std::vector<Json> records_of(const std::string& service) const;

private:
    TempDir dir_;
    std::unique_ptr<Child> child_;
    unsigned short port_ = 0;
    // Records parsed so far and where the next unread line starts: tests
    // poll the record file often, and it can hold megabytes of frames.
    mutable std::vector<Json> parsed_;
    mutable std::uint64_t read_offset_ = 0;
};

}  // namespace testsupport
