// The history file: reading, the upsert and title updates, listing, and the
// atomic rewrite.

#include "hemlin/hemlin.hpp"

#include "util/env.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <cerrno>
#include <ctime>
#include <stdexcept>
#include <system_error>

namespace mirvel::hemlin {
namespace {

constexpr const char* K_THREAD_ID = "thread_id";
constexpr const char* K_CREATED_AT = "created_at";
constexpr const char* K_ENDPOINT = "endpoint";
constexpr const char* K_USER_ID = "user_id";
constexpr const char* K_LANGUAGE = "language";
constexpr const char* K_CWD = "cwd";
constexpr const char* K_BRANCH = "branch";
constexpr const char* K_CONVERSATION = "conversation";
constexpr const char* K_UPDATED_AT = "updated_at";
constexpr const char* K_SESSIONS = "sessions";

// The history holds endpoints, user ids, folders and titles: private to the user.
constexpr mode_t HISTORY_DIR_MODE = 0700;
constexpr mode_t HISTORY_FILE_MODE = 0600;

// Text form of a member; absent and falsy values count as empty.
std::string member_text(const Json& entry, const char* key) {
    const Json* m = util::member(entry, key);
    return (m && util::is_truthy(*m)) ? util::text_form(*m) : std::string{};
}

std::string entry_thread_id(const Json& entry) { return util::trim(member_text(entry, K_THREAD_ID)); }

double sort_key(const Json& entry) { return parse_timestamp(util::member(entry, K_UPDATED_AT)); }

// Newest "updated_at" first; entries with equal keys keep their order.
void sort_newest_first(std::vector<Json>& entries) {
    std::vector<std::pair<double, std::size_t>> keys;
    keys.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) keys.emplace_back(sort_key(entries[i]), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<Json> sorted;
    sorted.reserve(entries.size());
    for (const auto& [key, index] : keys) sorted.push_back(std::move(entries[index]));
    entries = std::move(sorted);
}

// The given text when non-empty, else the stored value when it is set, else `fallback`.
Json given_or_previous(const std::optional<std::string>& given, const Json& entry, const char* key,
                       const char* fallback) {
    if (given && !given->empty()) return *given;
    if (util::is_truthy_member(entry, key)) return entry.at(key);
    return fallback;
}

std::string parent_dir(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string backup_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    return buf;
}

// Moves `path` aside to a name beside it that no file has yet. Returns the new
// name, or no value when the file had gone meanwhile.
std::optional<std::string> move_aside(const std::string& path) {
    const std::string stem = path + ".corrupt-" + backup_stamp();
    for (int n = 0; n < 1000; ++n) {
        const std::string candidate = n == 0 ? stem : stem + "-" + std::to_string(n);
        // link() never replaces an existing name, so an earlier backup survives.
        if (::link(path.c_str(), candidate.c_str()) == 0) {
            if (::unlink(path.c_str()) != 0 && errno != ENOENT)
                throw std::system_error(errno, std::generic_category(), path);
            return candidate;
        }
        if (errno == EEXIST) continue;
        if (errno == ENOENT) return std::nullopt;
        // File systems without hard links: rename to a name checked to be free.
        if (util::path_exists(candidate)) continue;
        if (::rename(path.c_str(), candidate.c_str()) == 0) return candidate;
        if (errno == ENOENT) return std::nullopt;
        throw std::system_error(errno, std::generic_category(), path);
    }
    throw std::runtime_error("no free backup name beside " + path);
}

// Another run may record at the same moment (parallel one-shot queries, a
// second terminal): each read-modify-write of the file is one run's alone.
// A writer holds the lock for milliseconds; a run that still cannot have it
// after this long fails the write as any other failed write.
constexpr std::chrono::milliseconds HISTORY_LOCK_WAIT{5000};

// The lock file lives beside the history, so its folder must exist first.
std::unique_ptr<util::FileLock> lock_history(const std::string& path) {
    if (const std::string dir = parent_dir(path); !dir.empty()) util::make_dirs(dir, HISTORY_DIR_MODE);
    return std::make_unique<util::FileLock>(path, HISTORY_LOCK_WAIT);
}

}  // namespace

enum class FileState { missing, readable, corrupt, unreadable };

struct MirvelHemlin::Loaded {
    FileState state = FileState::missing;
    std::string error;  // why an existing file could not be read
    std::vector<Json> entries;
};

MirvelHemlin::MirvelHemlin(const std::optional<std::string>& path, HemlinOptions options)
    : options_(std::move(options)) {
    std::string chosen;
    if (path && !path->empty()) {
        chosen = *path;
    } else if (auto env = util::get_env(HEMLIN_ENV); env && !env->empty()) {
        chosen = *env;  // used as given, blanks included
    } else {
        chosen = DEFAULT_HEMLIN_PATH;
    }
    path_ = util::expand_user(chosen);
}

std::string MirvelHemlin::now_iso() const {
    return options_.clock ? format_utc_iso(options_.clock()) : utc_now_iso();
}

MirvelHemlin::Loaded MirvelHemlin::load_entries() const {
    Loaded loaded;
    std::optional<std::string> text;
    try {
        text = util::read_file_if_exists(path_);
    } catch (const std::system_error& e) {
        // A file below something that is not a folder does not exist.
        if (e.code() == std::errc::not_a_directory) return loaded;
        loaded.state = FileState::unreadable;
        loaded.error = e.code().message();
        return loaded;
    }
    if (!text) return loaded;
    loaded.state = FileState::readable;
    // An empty file holds nothing that a rewrite could lose.
    if (util::trim(*text).empty()) return loaded;

    const auto parsed = util::parse_json(*text);
    if (!parsed) {
        loaded.state = FileState::corrupt;
        return loaded;
    }
    const Json* candidates = nullptr;
    if (parsed->is_array()) {
        candidates = &*parsed;
    } else if (parsed->is_object()) {
        const Json* sessions = util::member(*parsed, K_SESSIONS);
        if (sessions && util::is_truthy(*sessions)) {
            if (!sessions->is_array()) {
                loaded.state = FileState::corrupt;
                return loaded;
            }
            candidates = sessions;
        }
    }
    if (!candidates) return loaded;
    for (const auto& item : *candidates) {
        if (item.is_object() && !entry_thread_id(item).empty()) loaded.entries.push_back(item);
    }
    return loaded;
}

void MirvelHemlin::save_entries(const Loaded& loaded, const std::vector<SavedSessionEntry>& entries) {
    if (loaded.state == FileState::unreadable) {
        throw std::runtime_error("Saved session history " + path_ + " exists but cannot be read (" + loaded.error +
                                 "); it was left untouched.");
    }
    if (loaded.state == FileState::corrupt) {
        if (const auto backup = move_aside(path_); backup && options_.on_notice) {
            options_.on_notice("Saved session history " + path_ + " could not be read; moved it to " + *backup +
                               " and started a new one.");
        }
    }
    if (const std::string dir = parent_dir(path_); !dir.empty()) util::make_dirs(dir, HISTORY_DIR_MODE);
    const Json array(entries);
    util::atomic_write_file(path_, util::to_json_text(array, {.ensure_ascii = false, .indent = 2}),
                            HISTORY_FILE_MODE);
}

void MirvelHemlin::upsert_session(const SessionUpsert& args) {
    const std::string thread_id = util::trim(args.thread_id);
    if (thread_id.empty()) return;
    const auto lock = lock_history(path_);
    Loaded loaded = load_entries();
    std::vector<Json>& entries = loaded.entries;
    const std::string now = now_iso();
    const std::string title = util::trim(args.conversation.value_or(""));

    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const Json& e) { return entry_thread_id(e) == thread_id; });
    if (it == entries.end()) {
        Json fresh = Json::object();
        fresh[K_THREAD_ID] = thread_id;
        fresh[K_CREATED_AT] = now;
        entries.push_back(std::move(fresh));
        it = entries.end() - 1;
    }
    Json& entry = *it;
    // Assigning keeps a stored member in its place; missing ones go to the end
    // in this order.
    entry[K_THREAD_ID] = thread_id;
    entry[K_ENDPOINT] = args.endpoint;
    entry[K_USER_ID] = args.user_id.value_or("");
    entry[K_LANGUAGE] = given_or_previous(args.language, entry, K_LANGUAGE, "");
    entry[K_CWD] = given_or_previous(args.cwd, entry, K_CWD, "");
    entry[K_BRANCH] = given_or_previous(args.branch, entry, K_BRANCH, UNKNOWN_BRANCH);
    if (!title.empty()) entry[K_CONVERSATION] = title;
    else if (!entry.contains(K_CONVERSATION)) entry[K_CONVERSATION] = "";
    entry[K_UPDATED_AT] = now;

    sort_newest_first(entries);
    if (entries.size() > MAX_SAVED_SESSIONS) entries.resize(MAX_SAVED_SESSIONS);
    save_entries(loaded, entries);
}

void MirvelHemlin::update_conversation(const std::string& thread_id_arg, const std::string& conversation) {
    const std::string thread_id = util::trim(thread_id_arg);
    const std::string title = util::trim(conversation);
    if (thread_id.empty() || title.empty() || !util::path_exists(path_)) return;
    const auto lock = lock_history(path_);
    Loaded loaded = load_entries();
    auto it = std::find_if(loaded.entries.begin(), loaded.entries.end(),
                           [&](const Json& e) { return entry_thread_id(e) == thread_id; });
    if (it == loaded.entries.end()) return;
    (*it)[K_CONVERSATION] = title;
    (*it)[K_UPDATED_AT] = now_iso();
    save_entries(loaded, loaded.entries);
}

std::vector<SavedSessionEntry> MirvelHemlin::list_sessions(const SessionListing& args) const {
    std::vector<Json> kept;
    const auto matches = [](const Json& entry, const char* key, const std::optional<std::string>& wanted) {
        return !wanted || wanted->empty() || member_text(entry, key) == *wanted;
    };
    for (auto& entry : load_entries().entries) {
        if (matches(entry, K_ENDPOINT, args.endpoint) && matches(entry, K_USER_ID, args.user_id))
            kept.push_back(std::move(entry));
    }
    sort_newest_first(kept);
    const auto limit = static_cast<std::size_t>(std::max(args.limit, 1));
    if (kept.size() > limit) kept.resize(limit);
    return kept;
}

}  // namespace mirvel::hemlin
