#pragma once
// Test helpers: put a pseudo-terminal, a pipe or a file on a standard stream
// for the length of a scope, and set environment variables the same way.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace corvane_test {

// Puts `replacement` on `target` (0, 1 or 2) until destroyed.
class FdSwap {
public:
    FdSwap(int target, int replacement) : target_(target), saved_(::dup(target)) { ::dup2(replacement, target); }
    ~FdSwap() {
        ::dup2(saved_, target_);
        ::close(saved_);
    }
    FdSwap(const FdSwap&) = delete;
    FdSwap& operator=(const FdSwap&) = delete;

private:
    int target_;
    int saved_;
};

// The follower side of a fresh pseudo-terminal (the leader stays open with it).
class Pty {
public:
    Pty() {
        leader_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        ::grantpt(leader_);
        ::unlockpt(leader_);
        follower_ = ::open(::ptsname(leader_), O_RDWR | O_NOCTTY);
    }
    ~Pty() {
        ::close(follower_);
        ::close(leader_);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    int follower() const { return follower_; }

private:
    int leader_ = -1;
    int follower_ = -1;
};

class Pipe {
public:
    Pipe() {
        int fds[2];
        if (::pipe(fds) == 0) {
            read_ = fds[0];
            write_ = fds[1];
        }
    }
    ~Pipe() {
        close_read();
        close_write();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    int read_end() const { return read_; }
    int write_end() const { return write_; }
    void write(const std::string& text) const { [[maybe_unused]] auto n = ::write(write_, text.data(), text.size()); }
    void close_read() {
        if (read_ >= 0) ::close(read_);
        read_ = -1;
    }
    void close_write() {
        if (write_ >= 0) ::close(write_);
        write_ = -1;
    }

private:
    int read_ = -1;
    int write_ = -1;
};

// Sets (value) or unsets (no value) variables; restores them at the end.
// Also hides every variable whose name starts with one of `hidden_prefixes`.
class ScopedEnv {
public:
    explicit ScopedEnv(const std::map<std::string, std::optional<std::string>>& vars,
                       const std::vector<std::string>& hidden_prefixes = {"FEISHU_", "LARK_"}) {
        std::vector<std::string> hide;
        for (char** e = environ; e && *e; ++e) {
            const std::string entry(*e);
            const auto name = entry.substr(0, entry.find('='));
            for (const auto& p : hidden_prefixes)
                if (name.rfind(p, 0) == 0) hide.push_back(name);
        }
        for (const auto& name : hide) change(name, std::nullopt);
        for (const auto& [name, value] : vars) change(name, value);
    }
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void change(const std::string& name, const std::optional<std::string>& value) {
        const char* old = ::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace corvane_test
