#pragma once
// Files written whole and replaced atomically.

#include <optional>
#include <string>
#include <sys/types.h>

namespace mirvel::util {

// Creates `path` and its missing parents with `mode` (existing folders keep theirs).
// Throws std::system_error on failure.
void make_dirs(const std::string& path, mode_t mode);

// Writes `content` to a unique sibling of `path` (created exclusively, not
// following links, with `mode` before anything is written), flushes it to disk
// and renames it over `path`. The sibling is removed when a step fails.
// Throws std::system_error on failure.
void atomic_write_file(const std::string& path, const std::string& content, mode_t mode);

// Whole content of a file; no value when it does not exist. Throws
// std::system_error when it exists but cannot be read.
std::optional<std::string> read_file_if_exists(const std::string& path);

bool path_exists(const std::string& path);

}  // namespace mirvel::util
