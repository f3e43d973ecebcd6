#include "oauth/tokens.hpp"

#include "oauth/endpoints.hpp"
#include "oauth/errors.hpp"
#include "oauth/seams.hpp"
#include "oauth/user_api.hpp"
#include "util/env.hpp"
#include "util/fs.hpp"
#include "util/output.hpp"
#include "util/text.hpp"

#include <dirent.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace mirvel::oauth {
namespace {

using util::Json;


std::string home_auth_file() {
    std::string home = util::home_directory();
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    if (home == "/") home.clear();
    return home + "/.mirvel/auth.json";
}

// Fixed when the library loads, like the home directory it comes from.
const std::string LOAD_TIME_AUTH_FILE = home_auth_file();

std::string parent_dir(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_name(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// auth.json -> auth.tmp: the temporary name of earlier saves.
std::string with_tmp_suffix(const std::string& path) {
    const std::string base = base_name(path);
    const auto dot = base.rfind('.');
    const std::string stem = (dot == std::string::npos || dot == 0) ? base : base.substr(0, dot);
    return path.substr(0, path.size() - base.size()) + stem + ".tmp";
}

[[noreturn]] void fail_errno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

void remove_file(const std::string& path) {
    if (::unlink(path.c_str()) != 0) fail_errno(path);
}

double now() { return seams().wall_clock(); }


std::string numeral_text(const Json& value) {
    std::string text = util::trim(value.get<std::string>());
    // from_chars takes no "+": drop one, unless a second sign follows.
    if (text.size() > 1 && text[0] == '+' && text[1] != '+' && text[1] != '-') text.erase(0, 1);
    return text;
}

std::optional<std::string> refresh_and_save(const std::string& oauth_base_url, const std::string& client_id,
                                            const std::string& refresh_token) {
    OAuthTokens refreshed{};
    try {
        refreshed = refresh_tokens(oauth_base_url, client_id, refresh_token);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (refreshed.access_token.empty()) return std::nullopt;
    save_tokens(refreshed);
    return refreshed.access_token;
}

}  // namespace

std::int64_t expires_in_of(const Json& reply) {
    constexpr std::int64_t DEFAULT_EXPIRES_IN = 3600;
    const Json* m = util::member(reply, "expiresIn");
    return (m && util::is_truthy(*m)) ? _json_to_int(*m) : DEFAULT_EXPIRES_IN;
}

std::int64_t _json_to_int(const Json& value) {
    switch (value.type()) {
        case Json::value_t::boolean: return value.get<bool>() ? 1 : 0;
        case Json::value_t::number_integer: return value.get<std::int64_t>();
        case Json::value_t::number_unsigned: {
            const auto v = value.get<std::uint64_t>();
            if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                throw std::invalid_argument("integer out of range: " + std::to_string(v));
            return static_cast<std::int64_t>(v);
        }
        case Json::value_t::number_float: {
            const double d = std::trunc(value.get<double>());
            if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18)
                throw std::invalid_argument("cannot convert " + util::text_form(value) + " to an integer");
            return static_cast<std::int64_t>(d);
        }
        case Json::value_t::string: {
            const std::string text = numeral_text(value);
            std::int64_t out = 0;
            const char* end = text.data() + text.size();
            const auto [ptr, ec] = std::from_chars(text.data(), end, out);
            if (text.empty() || ec != std::errc() || ptr != end)
                throw std::invalid_argument("invalid integer: '" + value.get<std::string>() + "'");
            return out;
        }
        default:
            throw std::invalid_argument("not an integer: " + util::text_form(value));
    }
}

double _json_to_float(const Json& value) {
    double out = 0;
    switch (value.type()) {
        case Json::value_t::boolean: out = value.get<bool>() ? 1.0 : 0.0; break;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: out = value.get<double>(); break;
        case Json::value_t::string: {
            const std::string text = numeral_text(value);
            const char* end = text.data() + text.size();
            const auto [ptr, ec] = std::from_chars(text.data(), end, out);
            if (text.empty() || ec != std::errc() || ptr != end)
                throw std::invalid_argument("invalid number: '" + value.get<std::string>() + "'");
            break;
        }
        default:
            throw std::invalid_argument("not a number: " + util::text_form(value));
    }
    if (!std::isfinite(out)) throw std::invalid_argument("not a finite number: " + util::text_form(value));
    return out;
}

Json OAuthTokens::to_dict() const {
    Json out = Json::object();
    out["accessToken"] = access_token;
    out["refreshToken"] = refresh_token;
    out["expiresIn"] = expires_in;
    out["saved_at"] = saved_at;
    out["oauth_base_url"] = oauth_base_url;
    out["client_id"] = client_id;
    return out;
}

std::string auth_file_path() {
    if (const auto& override_path = seams().auth_file_path) return *override_path;
    return LOAD_TIME_AUTH_FILE;
}

std::string token_file_text(const OAuthTokens& tokens) {
    return util::to_json_text(tokens.to_dict(), {.ensure_ascii = true, .indent = 2});
}

void _ensure_auth_dir() {
    const std::string dir = parent_dir(auth_file_path());
    if (util::path_exists(dir)) {
        util::make_dirs(dir, 0700);  // only checks that it is a directory
        return;
    }
    // Missing ancestors get the usual permissions; the token directory itself
    // is private.
    const std::string parent = parent_dir(dir);
    if (parent != dir) util::make_dirs(parent, 0777);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) fail_errno(dir);
    util::make_dirs(dir, 0700);
}

void save_tokens(const OAuthTokens& tokens) {
    _ensure_auth_dir();
    // A unique sibling created exclusively with 0600 before any secret is
    // written, then renamed over the file; removed again when a step fails.
    util::atomic_write_file(auth_file_path(), token_file_text(tokens), 0600);
}

std::optional<OAuthTokens> load_saved_tokens() {
    std::optional<std::string> raw;
    try {
        raw = util::read_file_if_exists(auth_file_path());
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!raw || util::valid_utf8(*raw) != *raw) return std::nullopt;
    try {
        const Json data = _safe_parse_json(*raw);
        OAuthTokens tokens{};
        tokens.access_token = util::truthy_text(data, "accessToken");
        tokens.refresh_token = util::truthy_text(data, "refreshToken");
        if (tokens.access_token.empty() && tokens.refresh_token.empty()) return std::nullopt;
        tokens.expires_in = expires_in_of(data);
        const Json* saved_at = util::member(data, "saved_at");
        tokens.saved_at = (saved_at && util::is_truthy(*saved_at)) ? _json_to_float(*saved_at) : 0.0;
        std::string base = util::truthy_text(data, "oauth_base_url");
        if (base.empty()) base = _env_default("oauth_base_url");
        tokens.oauth_base_url = resolve_oauth_base_url(base);
        std::string client = util::trim(util::truthy_text(data, "client_id"));
        tokens.client_id = client.empty() ? std::string(DEFAULT_OAUTH_CLIENT_ID) : client;
        util::register_secret(tokens.access_token);
        util::register_secret(tokens.refresh_token);
        return tokens;
    } catch (const std::exception&) {
        // Unreadable values make the file as unusable as broken JSON: sign in
        // again rather than fail every run.
        return std::nullopt;
    }
}

namespace {

// Two runs refreshing at once would spend the same refresh token, and the
// service takes it back after the first: a refresh, with the reading before
// it and the saving after it, is one run's at a time. The wait covers one
// refresh request; a run that cannot have the lock goes on without it.
constexpr std::chrono::milliseconds TOKEN_LOCK_WAIT{25000};

// The token file's lock, taken only when `present` exists; none when it does
// not, or when its holder does not let go within the wait.
std::unique_ptr<util::FileLock> lock_token_file_if(const std::string& present) {
    if (!util::path_exists(present)) return nullptr;
    try {
        return std::make_unique<util::FileLock>(auth_file_path(), TOKEN_LOCK_WAIT);
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Nothing to refresh without a token file.
std::unique_ptr<util::FileLock> lock_token_file() { return lock_token_file_if(auth_file_path()); }

// A refresh in flight when logout runs would save the tokens again after
// they were removed: logout waits for it. It also removes the lock file, while
// holding it, so that the token folder can go; it does not create one (and a
// holder that does not let go keeps its lock file).
std::unique_ptr<util::FileLock> lock_token_file_for_clearing() {
    return lock_token_file_if(util::FileLock::lock_path_of(auth_file_path()));
}

bool same_service(const OAuthTokens& saved, const std::string& oauth_base_url, const std::string& client_id) {
    return saved.oauth_base_url == oauth_base_url && saved.client_id == client_id;
}

}  // namespace

bool clear_saved_tokens() {
    const std::string path = auth_file_path();
    const std::string dir = parent_dir(path);
    const auto lock = lock_token_file_for_clearing();
    bool removed = false;
    for (const std::string& file : {path, with_tmp_suffix(path)}) {
        if (util::path_exists(file)) {
            remove_file(file);
            removed = true;
        }
    }
    // Siblings left by a save that was cut short (".auth.json.<random>.tmp").
    const std::string prefix = std::string(".").append(base_name(path)).append(".");
    if (DIR* d = ::opendir(dir.c_str())) {
        std::vector<std::string> leftovers;
        while (const dirent* entry = ::readdir(d)) {
            const std::string name = entry->d_name;
            if (util::starts_with(name, prefix) && util::ends_with(name, ".tmp")) leftovers.push_back(name);
        }
        ::closedir(d);
        for (const auto& name : leftovers) {
            remove_file(dir + "/" + name);
            removed = true;
        }
    }
    // The token file's lock goes with it; the history's stays with the history.
    if (lock) lock->remove();
    if (util::path_exists(dir) && ::rmdir(dir.c_str()) == 0) return true;
    return removed;
}

bool _token_is_still_valid(const OAuthTokens& tokens) {
    if (tokens.access_token.empty()) return false;
    if (tokens.saved_at == 0 || tokens.expires_in <= 0) return true;
    return tokens.saved_at + static_cast<double>(tokens.expires_in) - TOKEN_EXPIRY_SKEW_SECONDS > now();
}

OAuthTokens refresh_tokens(const std::string& oauth_base_url, const std::string& client_id,
                           const std::string& refresh_token) {
    Json body = Json::object();
    body["clientId"] = client_id;
    body["refreshToken"] = refresh_token;
    const Json reply = _post_json(_join_url(oauth_base_url, "web/oauth/refresh.do"), body);
    const Json data = _extract_token_data(reply);
    std::string new_refresh = util::truthy_text(data, "refreshToken");
    OAuthTokens tokens{};
    tokens.access_token = util::truthy_text(data, "accessToken");
    // The service may leave the refresh token out: the old one stays in use.
    tokens.refresh_token = new_refresh.empty() ? refresh_token : new_refresh;
    tokens.expires_in = expires_in_of(data);
    tokens.saved_at = now();
    tokens.oauth_base_url = oauth_base_url;
    tokens.client_id = client_id;
    util::register_secret(tokens.access_token);
    util::register_secret(tokens.refresh_token);
    return tokens;
}

std::optional<std::string> get_valid_token(const std::string& oauth_base_url, const std::string& client_id) {
    auto saved = load_saved_tokens();
    if (!saved) return std::nullopt;
    // Tokens of another service or client are neither used nor touched.
    if (!same_service(*saved, oauth_base_url, client_id)) return std::nullopt;
    if (_token_is_still_valid(*saved)) return saved->access_token;
    if (saved->refresh_token.empty()) return std::nullopt;
    const auto lock = lock_token_file();
    // Another run may have refreshed while this one waited.
    if (lock) {
        saved = load_saved_tokens();
        if (!saved || !same_service(*saved, oauth_base_url, client_id)) return std::nullopt;
        if (_token_is_still_valid(*saved)) return saved->access_token;
        if (saved->refresh_token.empty()) return std::nullopt;
    }
    return refresh_and_save(oauth_base_url, client_id, saved->refresh_token);
}

std::optional<std::string> force_refresh_token(const std::string& oauth_base_url, const std::string& client_id) {
    const auto lock = lock_token_file();
    const auto saved = load_saved_tokens();
    if (!saved || saved->refresh_token.empty()) return std::nullopt;
    if (!same_service(*saved, oauth_base_url, client_id)) return std::nullopt;
    return refresh_and_save(oauth_base_url, client_id, saved->refresh_token);
}

}  // namespace mirvel::oauth
