/*
 * Holds the process-wide replaceable hooks the sign-in uses for the clock, for waiting and for
 * opening a browser. seams() returns one static instance built from the defaults on first use.
 * ScopedSeams swaps in replacements for its lifetime and restores the saved set when destroyed.
 */
#include "oauth/seams.hpp"

#include "util/process.hpp"

#include <chrono>
#include <thread>

namespace mirvel::oauth {

Seams default_seams() {
    Seams s;
    s.wall_clock = [] {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        return std::chrono::duration<double>(now).count();
    };
    // Zero or negative waits return at once.
    s.sleep = [](double seconds) {
        if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    };
    s.open_browser = [](const std::string& url) { open_in_browser(url); };
    return s;
}

Seams& seams() {
    static Seams current = default_seams();
    return current;
}

// Only hooks that are set in the replacement are swapped; empty ones, auth_file_path included,
// keep their current value.
ScopedSeams::ScopedSeams(Seams replacement) : saved_(seams()) {
    Seams& s = seams();
    if (replacement.wall_clock) s.wall_clock = std::move(replacement.wall_clock);
    if (replacement.sleep) s.sleep = std::move(replacement.sleep);
    if (replacement.open_browser) s.open_browser = std::move(replacement.open_browser);
    if (replacement.auth_file_path) s.auth_file_path = std::move(replacement.auth_file_path);
}

ScopedSeams::~ScopedSeams() { seams() = std::move(saved_); }

bool open_in_browser(const std::string& url) {
#ifdef __APPLE__
    static constexpr const char* opener = "open";
#else
    static constexpr const char* opener = "xdg-open";
#endif
    // An argument vector, no shell: the URL cannot become a command.
    return util::spawn_detached({opener, url});
}

}  // namespace mirvel::oauth
