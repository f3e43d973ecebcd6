#pragma once
// The saved session history: a small JSON file of recent sessions, so that a
// conversation thread can be found and resumed later. Every operation reads the
// whole file and, when it changes something, rewrites the whole file; the store
// keeps nothing in memory but its path.

#include "util/json_text.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mirvel::hemlin {

using Json = util::Json;

// One entry of the history: a JSON object as stored. The store writes the text
// members "thread_id", "created_at", "endpoint", "user_id", "language", "cwd",
// "branch", "conversation", "updated_at"; readers must allow any member to be
// missing or of another type (the file is the user's).
using SavedSessionEntry = Json;

inline constexpr const char* HEMLIN_ENV = "MIRVEL_HEMLIN";
inline constexpr const char* DEFAULT_HEMLIN_PATH = "~/.mirvel/sessions.json";
inline constexpr std::size_t MAX_SAVED_SESSIONS = 200;
inline constexpr int DEFAULT_LIST_LIMIT = 20;
inline constexpr const char* UNKNOWN_BRANCH = "-";

using WallClock = std::function<std::chrono::system_clock::time_point()>;

// ISO 8601 in UTC with "+00:00": YYYY-MM-DDTHH:MM:SS.ffffff+00:00, the fraction
// left out when the microseconds are zero.
std::string format_utc_iso(std::chrono::system_clock::time_point when);
std::string utc_now_iso();

// Seconds since the epoch of a stored time stamp: numbers as seconds (true as 1),
// ISO 8601 text with "Z", an offset, or none (local time); 0.0 for anything else.
// Never fails.
double parse_timestamp(const Json* value);
double parse_timestamp(const Json& value);

// Arguments of MirvelHemlin::upsert_session, meant for designated initialisers.
struct SessionUpsert {
    std::string thread_id{};
    std::string endpoint{};
    std::optional<std::string> user_id{};  // no value is stored as ""
    std::optional<std::string> language{};
    std::optional<std::string> cwd{};
    std::optional<std::string> branch{};
    std::optional<std::string> conversation{};
};

// Arguments of MirvelHemlin::list_sessions. An empty or absent endpoint or user
// id does not filter.
struct SessionListing {
    std::optional<std::string> endpoint{};
    std::optional<std::string> user_id{};
    int limit = DEFAULT_LIST_LIMIT;  // below 1 counts as 1
};

struct HemlinOptions {
    // Receives a plain one-line notice (for example that an unreadable history
    // was moved aside). The caller shows it dimmed; it carries outside text
    // (paths), so escape markup before printing it.
    std::function<void(const std::string&)> on_notice;
    WallClock clock;  // default: the system clock
};

class MirvelHemlin {
public:
    // The path is the argument when non-empty, else $MIRVEL_HEMLIN when non-empty,
    // else "~/.mirvel/sessions.json"; a leading "~" becomes the home directory.
    // Reads and writes nothing.
    explicit MirvelHemlin(const std::optional<std::string>& path = std::nullopt, HemlinOptions options = {});

    const std::string& path() const { return path_; }

    // Records the binding of a thread: creates its entry or updates it, newest
    // first, at most MAX_SAVED_SESSIONS kept. A blank thread id does nothing.
    // Throws when the file cannot be written, or when it exists but cannot be
    // read (it is never written over then).
    void upsert_session(const SessionUpsert& args);

    // Sets the conversation title of a known thread. A blank thread id or title,
    // or an unknown thread, writes nothing. Throws like upsert_session.
    void update_conversation(const std::string& thread_id, const std::string& conversation);

    // The stored entries, newest "updated_at" first. Never writes; an absent or
    // unreadable file lists nothing.
    std::vector<SavedSessionEntry> list_sessions(const SessionListing& args = {}) const;

private:
    struct Loaded;
    Loaded load_entries() const;
    void save_entries(const Loaded& loaded, const std::vector<SavedSessionEntry>& entries);
    std::string now_iso() const;

    std::string path_;
    HemlinOptions options_;
};

}  // namespace mirvel::hemlin
