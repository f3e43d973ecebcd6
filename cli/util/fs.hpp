#pragma once
// Files written whole and replaced atomically, read only when they are
// regular files, and locked against other processes for a read-modify-write.

#include <chrono>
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
// std::system_error when it exists but cannot be read, or is not a regular
// file (opened without blocking, so a FIFO in its place never hangs the run).
std::optional<std::string> read_file_if_exists(const std::string& path);

bool path_exists(const std::string& path);

// An advisory lock (flock) held on "<path>.lock" beside `path` for as long as
// the object lives, so that a read-modify-write of `path` by one process does
// not interleave with another's. The file replaced by atomic_write_file cannot
// carry the lock itself: a rename gives the next reader a different file.
class FileLock {
public:
    // Waits at most `wait` for the lock. Throws std::system_error when the lock
    // file cannot be opened (or is not a regular file), or std::runtime_error
    // when the wait ran out.
    FileLock(const std::string& path, std::chrono::milliseconds wait);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // The lock file of `path`.
    static std::string lock_path_of(const std::string& path);

    // Removes the lock file while the lock is still held, for when what it
    // guards is gone. A run that was waiting on it then locks whatever file
    // is at the path by the time it gets the lock, so two runs never hold the
    // lock at once. Throws std::system_error when the file cannot be removed.
    void remove();

private:
    std::string lock_path_;
    int fd_ = -1;
};

}  // namespace mirvel::util
