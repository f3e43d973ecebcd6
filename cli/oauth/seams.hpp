#pragma once
// Replaceable pieces of the outside world, so tests can drive time-outs and
// polling in milliseconds and keep the token file in a temporary folder.

#include <functional>
#include <optional>
#include <string>

namespace mirvel::oauth {

struct Seams {
    std::function<double()> wall_clock = {};                    // seconds since the epoch
    std::function<void(double)> sleep = {};                     // seconds
    std::function<void(const std::string&)> open_browser = {};  // hands a URL to the user's browser
    std::optional<std::string> auth_file_path = std::nullopt;   // in place of ~/.mirvel/auth.json
};

// The process-wide seams; every member starts out as the real thing.
Seams& seams();
Seams default_seams();

// Installs `replacement` (unset members keep the real thing) and restores the
// previous seams when it goes out of scope.
class ScopedSeams {
public:
    explicit ScopedSeams(Seams replacement);
    ~ScopedSeams();
    ScopedSeams(const ScopedSeams&) = delete;
    ScopedSeams& operator=(const ScopedSeams&) = delete;

private:
    Seams saved_;
};

// Opens `url` with the desktop's opener ("open" on macOS, "xdg-open"
// elsewhere), detached, output discarded; false when it could not start.
bool open_in_browser(const std::string& url);

}  // namespace mirvel::oauth
