#include "util/fs.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <random>
#include <stdexcept>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <system_error>

namespace mirvel::util {
namespace {

[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

std::string random_suffix() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s;
    for (int i = 0; i < 10; ++i) s += alphabet[rng() % (sizeof alphabet - 1)];
    return s;
}

const std::error_category& file_category() {
    struct Category : std::error_category {
        const char* name() const noexcept override { return "file"; }
        std::string message(int) const override { return "not a regular file"; }
    };
    static const Category category;
    return category;
}

}  // namespace

void make_dirs(const std::string& path, mode_t mode) {
    if (path.empty()) return;
    std::string partial;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty()) continue;
        if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) fail(partial);
    }
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) fail(path);
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        fail(path);
    }
}

void atomic_write_file(const std::string& path, const std::string& content, mode_t mode) {
    const auto slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmp = dir + "/." + base + "." + random_suffix() + ".tmp";
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) fail(tmp);
    }
    if (fd < 0) fail(tmp);
    auto cleanup_and_fail = [&](const std::string& what) {
        const int saved = errno;
        if (fd >= 0) ::close(fd);
        ::unlink(tmp.c_str());
        errno = saved;
        fail(what);
    };
    // The mode given to open() is narrowed by the umask; set it exactly.
    if (::fchmod(fd, mode) != 0) cleanup_and_fail(tmp);
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            cleanup_and_fail(tmp);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) cleanup_and_fail(tmp);
    if (::close(fd) != 0) {
        fd = -1;
        cleanup_and_fail(tmp);
    }
    fd = -1;
    if (::rename(tmp.c_str(), path.c_str()) != 0) cleanup_and_fail(path);
}

std::optional<std::string> read_file_if_exists(const std::string& path) {
    // Without blocking: opening a FIFO for reading would wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        fail(path);
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        fail(path);
    }
    // Only a regular file holds what the program keeps; a FIFO, device or
    // folder in its place is a file that cannot be read.
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw std::system_error(std::error_code(1, file_category()), path);
    }
    std::string out;
    char buf[65536];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int saved = errno;
            ::close(fd);
            errno = saved;
            fail(path);
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

namespace {

// Opens the lock file and waits at most `wait` for its lock: the descriptor
// that holds it, or -1 when the wait ran out.
int open_and_lock(const std::string& lock_path, std::chrono::milliseconds wait) {
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) fail(lock_path);
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw std::system_error(std::error_code(1, file_category()), lock_path);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    if (errno != EWOULDBLOCK) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        fail(lock_path);
    }
    // flock() has no time-out of its own, and trying again now and then would
    // lose every time to a holder that locks again at once. A helper thread
    // waits in flock() on a duplicate of the descriptor (the lock belongs to
    // the open file, so it is ours when the helper gets it); when this side
    // stops waiting, the helper lets the lock go as soon as it has it.
    struct Wait {
        std::mutex mutex;
        std::condition_variable done_changed;
        bool done = false, locked = false;
    };
    const int helper_fd = ::dup(fd);
    if (helper_fd < 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        fail(lock_path);
    }
    auto state = std::make_shared<Wait>();
    std::thread([helper_fd, state] {
        int rc;
        do rc = ::flock(helper_fd, LOCK_EX);
        while (rc != 0 && errno == EINTR);
        // Closing the last descriptor of the open file releases the lock,
        // when this side gave up; else the owner's descriptor keeps it.
        ::close(helper_fd);
        std::lock_guard lock(state->mutex);
        state->done = true;
        state->locked = rc == 0;
        state->done_changed.notify_all();
    }).detach();
    std::unique_lock lock(state->mutex);
    if (state->done_changed.wait_for(lock, wait, [&] { return state->done; }) && state->locked) return fd;
    ::close(fd);
    return -1;
}

// Whether the locked file is still the one at its path.
bool still_named(int fd, const std::string& lock_path) {
    struct stat held{}, named{};
    return ::fstat(fd, &held) == 0 && ::lstat(lock_path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

}  // namespace

FileLock::FileLock(const std::string& path, std::chrono::milliseconds wait) : lock_path_(lock_path_of(path)) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + wait;
    for (auto left = wait;; left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now())) {
        fd_ = open_and_lock(lock_path_, std::max(left, std::chrono::milliseconds(0)));
        // Its holder may have removed the lock file while this run waited on
        // it (see remove()); a run that opened the path since then locks the
        // new file, so the old one's lock excludes nobody: lock the new one.
        if (fd_ >= 0 && still_named(fd_, lock_path_)) return;
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        if (clock::now() >= deadline)
            throw std::runtime_error(path + " is being written by another run (waited " + std::to_string(wait.count()) +
                                     " ms)");
    }
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

std::string FileLock::lock_path_of(const std::string& path) { return path + ".lock"; }

void FileLock::remove() {
    if (::unlink(lock_path_.c_str()) != 0 && errno != ENOENT) fail(lock_path_);
}

bool path_exists(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace mirvel::util
