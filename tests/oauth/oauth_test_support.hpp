#pragma once
// Helpers for the sign-in tests: environment changes undone at the end, a
// token file in a temporary folder, and a clock that only moves when the code
// under test sleeps.

#include "oauth/endpoints.hpp"
#include "oauth/seams.hpp"
#include "support/support.hpp"
#include "util/env.hpp"

#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace oauth_test {

// The production user service's address, as the sign-in code defaults to it.
inline const std::string PROD_BASE(mirvel::oauth::ENV_DEFAULTS[0].oauth_base_url);

using EnvChanges = std::map<std::string, std::optional<std::string>>;

// Sets (value) or unsets (no value) variables, restoring them at the end.
class ScopedEnv {
public:
    explicit ScopedEnv(const EnvChanges& changes) {
        for (const auto& [name, value] : changes) {
            saved_[name] = mirvel::util::get_env(name);
            if (value) mirvel::util::set_env(name, *value);
            else mirvel::util::unset_env(name);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) {
            if (value) mirvel::util::set_env(name, *value);
            else mirvel::util::unset_env(name);
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// Every variable the library reads, unset: tests start from the built-in table.
inline std::map<std::string, std::optional<std::string>> clean_env(
    std::map<std::string, std::optional<std::string>> extra = {}) {
    std::map<std::string, std::optional<std::string>> env{
        {"MIRVEL_ENV", std::nullopt},          {"MIRVEL_OAUTH_BASE_URL", std::nullopt},
        {"USER_API_ROOT", std::nullopt},       {"MIRVEL_FRONTEND", std::nullopt},
        {"MIRVEL_OAUTH_CLIENT_ID", std::nullopt}, {"MIRVEL_HTTP_USER_AGENT", std::nullopt},
    };
    for (auto& [k, v] : extra) env[k] = v;
    return env;
}

// A wall clock that starts at `start` and advances only by the sleeps of the
// code under test, which it records.
struct FakeTime {
    double now = 1'700'000'000.0;
    std::vector<double> sleeps;
};

// Token file in `dir`, fake time, and a browser opener that records URLs.
class Sandbox {
public:
    Sandbox()
        : seams_(mirvel::oauth::Seams{
              [this] { return time.now; },
              [this](double s) {
                  time.sleeps.push_back(s);
                  time.now += s;
              },
              [this](const std::string& url) { opened.push_back(url); },
              (dir.path() / ".mirvel" / "auth.json").string(),
          }) {}

    std::string auth_file() const { return (dir.path() / ".mirvel" / "auth.json").string(); }
    std::string auth_dir() const { return (dir.path() / ".mirvel").string(); }

    testsupport::TempDir dir;
    FakeTime time;
    std::vector<std::string> opened;

private:
    mirvel::oauth::ScopedSeams seams_;
};

using testsupport::closed_port;

}  // namespace oauth_test
