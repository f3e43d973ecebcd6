/*
 * Reads and changes the process environment through the C library, and derives the user's home
 * directory and tilde paths from it. Each call looks the variable up again, so a set_env or
 * unset_env is seen by the next read.
 */
#include "util/env.hpp"

#include "util/text.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace mirvel::util {

std::optional<std::string> get_env(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

std::string env_or_empty(const std::string& name) { return get_env(name).value_or(""); }

void set_env(const std::string& name, const std::string& value, bool overwrite) {
    ::setenv(name.c_str(), value.c_str(), overwrite ? 1 : 0);
}

void unset_env(const std::string& name) { ::unsetenv(name.c_str()); }

bool env_switch(const std::string& name) {
    const auto value = get_env(name);
    if (!value) return false;
    // A blank or unrecognised value counts as off, while " Yes " counts as on.
    const std::string v = to_lower(trim(*value));
    return v == "1" || v == "true" || v == "yes" || v == "on";
}

std::string home_directory() {
    if (auto home = get_env("HOME"); home && !home->empty()) return *home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::string expand_user(std::string_view path) {
    if (path == "~") return home_directory();
    if (path.starts_with("~/")) {
        std::string home = home_directory();
        while (home.size() > 1 && home.back() == '/') home.pop_back();
        // Trailing slashes are dropped first, so "~/x" with HOME set to "/home/u/" gives
        // "/home/u/x".
        return home + std::string(path.substr(1));
    }
    // Any other text, including "~name", comes back unchanged.
    return std::string(path);
}

}  // namespace mirvel::util
