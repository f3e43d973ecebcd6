#pragma once
// The process environment, read at each use (never cached).

#include <optional>
#include <string>
#include <string_view>

namespace mirvel::util {

std::optional<std::string> get_env(const std::string& name);
// The value, or the empty text when unset.
std::string env_or_empty(const std::string& name);
void set_env(const std::string& name, const std::string& value, bool overwrite = true);
void unset_env(const std::string& name);

// An environment switch is on for "1", "true", "yes" or "on" (trimmed, any case).
bool env_switch(const std::string& name);

// The user's home directory ($HOME, else the password database).
std::string home_directory();
// "~" or "~/..." at the start of a path becomes the home directory.
std::string expand_user(std::string_view path);

}  // namespace mirvel::util
