/*
 * Tests the token file and its refresh: each fixture points the library's seams at a temporary
 * folder and a fake clock through Sandbox, with every environment variable the library reads unset
 * by ScopedEnv. TokenFile tests cover the exact bytes and permissions that save_tokens writes, how
 * load_saved_tokens reads loose or broken files, the validity rule and what clear_saved_tokens
 * removes. TokenRefresh adds a local fake user service, saves a record that has already expired,
 * and checks what get_valid_token and force_refresh_token send, return and write back. The env
 * member is declared before the sandbox, so the environment is changed first and restored last.
 */
#include "oauth/endpoints.hpp"
#include "oauth/tokens.hpp"
#include "oauth_test_support.hpp"
#include "util/fs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

using namespace mirvel::oauth;
using mirvel::util::Json;
using oauth_test::PROD_BASE;
using oauth_test::Sandbox;
using oauth_test::ScopedEnv;
using oauth_test::clean_env;
using testsupport::FakeServices;
using testsupport::read_file;
namespace fs = std::filesystem;

namespace {


// Keeps the permission bits plus the setuid, setgid and sticky bits and drops the file type bits,
// so a directory compares equal to 0700. A failed stat is reported with its path but the test goes
// on, and the zeroed struct then gives 0.
mode_t mode_of(const std::string& path) {
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// The access token holds a non-ASCII character, so round trips exercise escaping. saved_at has a
// fractional part, so writing and reading it back must keep the exact value.
OAuthTokens sample(const std::string& base = "http://127.0.0.1:1/mirvel/user/") {
    return OAuthTokens{"acc\u00e9ss", "refresh", 3600, 1700000000.25, base, "mirvel-cli"};
}

// Fixture for file-only tests: every library variable is unset and the token path is redirected
// into the sandbox's temporary folder.
class TokenFile : public ::testing::Test {
protected:
    // Writes raw text as the token file, making the folder first, so a test can plant any
    // contents, broken ones included.
    void write(const std::string& text) {
        fs::create_directories(sandbox.auth_dir());
        sandbox.dir.write(".mirvel/auth.json", text);
    }
    ScopedEnv env{clean_env()};
    Sandbox sandbox;
};

TEST_F(TokenFile, ExactBytesAndModes) {
    save_tokens(OAuthTokens{"a\u00e9\xF0\x9F\x98\x80/\"", "r", 3600, 1700000000.0, "http://x.test/", "cli"});
    // The expected text has a two-space indent and keys in a fixed order. A whole-number saved_at
    // is still written with .0, and there is no trailing newline.
    EXPECT_EQ(read_file(sandbox.auth_file()),
              "{\n"
              "  \"accessToken\": \"a\\u00e9\\ud83d\\ude00/\\\"\",\n"
              "  \"refreshToken\": \"r\",\n"
              "  \"expiresIn\": 3600,\n"
              "  \"saved_at\": 1700000000.0,\n"
              "  \"oauth_base_url\": \"http://x.test/\",\n"
              "  \"client_id\": \"cli\"\n"
              "}");
    // A folder the save creates is open to its owner only, and the file is readable and writable
    // by its owner only.
    EXPECT_EQ(mode_of(sandbox.auth_dir()), 0700u);
    EXPECT_EQ(mode_of(sandbox.auth_file()), 0600u);
    // Nothing but the token file is left in the directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(sandbox.auth_dir()), fs::directory_iterator()), 1);
}

TEST_F(TokenFile, SaveThenLoadGivesTheSameRecord) {
    const OAuthTokens tokens = sample();
    save_tokens(tokens);
    // Compares the whole record, including the fractional saved_at and the non-ASCII access token.
    EXPECT_EQ(load_saved_tokens(), tokens);
}

// The save leaves alone the mode of a folder it did not create, yet the file ends at 0600 even
// though the old one was 0644.
TEST_F(TokenFile, ExistingDirectoryKeepsItsModeAndFileIsReplaced) {
    fs::create_directories(sandbox.auth_dir());
    ::chmod(sandbox.auth_dir().c_str(), 0755);
    write("old");
    ::chmod(sandbox.auth_file().c_str(), 0644);
    save_tokens(sample());
    EXPECT_EQ(mode_of(sandbox.auth_dir()), 0755u);
    EXPECT_EQ(mode_of(sandbox.auth_file()), 0600u);
    EXPECT_EQ(load_saved_tokens(), sample());
}

TEST_F(TokenFile, SaveNeverWritesThroughAPlantedTemporaryFile) {
    // A link where an old fixed temporary name would be: the save must neither
    // follow it nor put the tokens in its target.
    const auto victim = sandbox.dir.write("victim", "keep");
    fs::create_directories(sandbox.auth_dir());
    fs::create_symlink(victim, fs::path(sandbox.auth_dir()) / "auth.tmp");
    save_tokens(sample());
    EXPECT_EQ(read_file(victim), "keep");
    // The tokens still reach auth.json itself.
    EXPECT_EQ(load_saved_tokens(), sample());
}

// A regular file named .mirvel blocks creating the folder, and the save throws std::system_error
// instead of returning quietly.
TEST_F(TokenFile, SaveFailurePropagates) {
    fs::create_directories(sandbox.dir.path());
    sandbox.dir.write(".mirvel", "a file where the directory should be");
    EXPECT_THROW(save_tokens(sample()), std::system_error);
}

TEST_F(TokenFile, LoadTable) {
    // MIRVEL_ENV selects the staging row of the built-in table. The expected records show that a
    // file without a base falls back to that row's address, not to MIRVEL_OAUTH_BASE_URL.
    ScopedEnv staging(oauth_test::EnvChanges{{"MIRVEL_ENV", "staging"}, {"MIRVEL_OAUTH_BASE_URL", "http://ignored.test/"}});
    const std::string staging_base(ENV_DEFAULTS[1].oauth_base_url);
    struct Case {
        const char* name;
        std::string text;
        std::optional<OAuthTokens> expected;
    };
    // From the expected records, absent members default to expiresIn 3600, saved_at 0 and
    // client_id mirvel-cli. Numbers and booleans given as tokens become their text or empty.
    // Numeric strings are trimmed and parsed, and a lifetime is cut toward zero, so -5.9 gives -5.
    // A base is trimmed and given a trailing slash. A file with neither token, a file that is not
    // an object, a file that cannot be parsed, one with an unreadable value, or one with a blank
    // base loads as nothing; the blank base does not fall back.
    const Case cases[] = {
        {"fresh",
         R"({"accessToken": "a", "refreshToken": "r", "expiresIn": 60, "saved_at": 5.5, "oauth_base_url": "http://b.test/", "client_id": "c"})",
         OAuthTokens{"a", "r", 60, 5.5, "http://b.test/", "c"}},
        {"refresh token only", R"({"refreshToken": "r"})", OAuthTokens{"", "r", 3600, 0, staging_base, "mirvel-cli"}},
        {"foreign members and non-text tokens",
         R"({"x": 1, "accessToken": 12, "refreshToken": false, "expiresIn": " 42 ", "saved_at": "7", "client_id": "  c  "})",
         OAuthTokens{"12", "", 42, 7.0, staging_base, "c"}},
        {"blank client id, base without slash",
         R"({"accessToken": "a", "expiresIn": 0, "client_id": "   ", "oauth_base_url": "  http://b.test "})",
         OAuthTokens{"a", "", 3600, 0, "http://b.test/", "mirvel-cli"}},
        {"negative lifetime, fractional lifetime", R"({"accessToken": "a", "expiresIn": -5.9})",
         OAuthTokens{"a", "", -5, 0, staging_base, "mirvel-cli"}},
        {"neither token", R"({"accessToken": "", "refreshToken": null, "expiresIn": 5})", std::nullopt},
        {"array", "[]", std::nullopt},
        {"invalid JSON", "{", std::nullopt},
        {"empty file", "", std::nullopt},
        {"not UTF-8", "{\"accessToken\": \"a\xff\"}", std::nullopt},
        {"unreadable lifetime", R"({"accessToken": "a", "expiresIn": "soon"})", std::nullopt},
        {"lifetime as a list", R"({"accessToken": "a", "expiresIn": [1]})", std::nullopt},
        {"unreadable saved_at", R"({"accessToken": "a", "saved_at": "yesterday"})", std::nullopt},
        {"saved_at not finite", R"({"accessToken": "a", "saved_at": "nan"})", std::nullopt},
        {"saved_at infinite", R"({"accessToken": "a", "saved_at": " inf "})", std::nullopt},
        {"blank base URL", R"({"accessToken": "a", "oauth_base_url": "   "})", std::nullopt},
    };
    // Each case overwrites the same file, so nothing carries over from one case to the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.text);
        EXPECT_EQ(load_saved_tokens(), c.expected);
    }
}

// A missing file and a folder in the file's place both load as nothing rather than throwing.
TEST_F(TokenFile, LoadMissingOrNotAFile) {
    EXPECT_EQ(load_saved_tokens(), std::nullopt);
    fs::create_directories(sandbox.auth_file());
    EXPECT_EQ(load_saved_tokens(), std::nullopt);
}

TEST_F(TokenFile, Validity) {
    // With the clock at 10000 and a 3600-second lifetime, a token saved 3539.5 seconds ago is
    // valid and one saved 3540 seconds ago is not, so a token counts as expired 60 seconds before
    // its lifetime ends. An empty access token is never valid. saved_at 0, and a lifetime of zero
    // or less, count as valid however much time has passed.
    sandbox.time.now = 10000;
    struct Case {
        OAuthTokens tokens;
        bool valid;
    };
    const Case cases[] = {
        {{"", "r", 3600, 10000, "b", "c"}, false},
        {{"a", "", 3600, 0, "b", "c"}, true},
        {{"a", "", 0, 1, "b", "c"}, true},
        {{"a", "", -5, 1, "b", "c"}, true},
        {{"a", "", 3600, 10000 - 3539.5, "b", "c"}, true},
        {{"a", "", 3600, 10000 - 3540, "b", "c"}, false},
        {{"a", "", 3600, 10000 - 4000, "b", "c"}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(_token_is_still_valid(c.tokens), c.valid) << c.tokens.saved_at;
}

TEST_F(TokenFile, ClearTable) {
    // clear_saved_tokens returns true when it removed something, whether the token file, a
    // leftover temporary file or just an empty folder, and false when it found nothing of its own.
    // Whenever the folder is left empty it is removed too.
    EXPECT_FALSE(clear_saved_tokens());  // nothing there

    fs::create_directories(sandbox.auth_dir());
    EXPECT_TRUE(clear_saved_tokens());  // an empty directory alone
    EXPECT_FALSE(fs::exists(sandbox.auth_dir()));

    save_tokens(sample());
    EXPECT_TRUE(clear_saved_tokens());
    EXPECT_FALSE(fs::exists(sandbox.auth_dir()));

    sandbox.dir.write(".mirvel/auth.tmp", "x");
    EXPECT_TRUE(clear_saved_tokens());
    EXPECT_FALSE(fs::exists(sandbox.auth_dir()));

    // A dotted temporary name beside auth.json is cleaned up just like the fixed auth.tmp name.
    sandbox.dir.write(".mirvel/.auth.json.abc123.tmp", "left by a cut-short save");
    EXPECT_TRUE(clear_saved_tokens());
    EXPECT_FALSE(fs::exists(sandbox.auth_dir()));

    // The history file keeps the directory; the result follows the token files.
    sandbox.dir.write(".mirvel/sessions.json", "[]");
    // With only the history file present nothing is removed, so the result is false and the folder
    // stays.
    EXPECT_FALSE(clear_saved_tokens());
    save_tokens(sample());
    EXPECT_TRUE(clear_saved_tokens());
    EXPECT_TRUE(fs::exists(fs::path(sandbox.auth_dir()) / "sessions.json"));
    EXPECT_FALSE(fs::exists(sandbox.auth_file()));
}

// A refresh still running when logout starts would save the tokens again
// after logout removed them: logout waits for it to let go of the lock.
TEST_F(TokenFile, LogoutWaitsForARefreshInFlight) {
    save_tokens(sample());
    // Holds the token file's lock, as a refresh would while it runs.
    auto refresh = std::make_unique<mirvel::util::FileLock>(sandbox.auth_file(), std::chrono::seconds(1));
    std::atomic<bool> done{false};
    std::thread logout([&] {
        clear_saved_tokens();
        done = true;
    });
    // This waits in real time, not on the fake clock, so the check only shows that logout has not
    // finished within 300 ms while the lock is held.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(done);
    save_tokens(sample());  // the refresh ends by saving what it got
    refresh.reset();
    logout.join();
    // The folder is gone, which shows that logout's removal ran after the save made while the lock
    // was held.
    EXPECT_FALSE(fs::exists(sandbox.auth_dir()));
}

// _json_to_int cuts floats toward zero, accepts signed integer strings after trimming, and reads
// true as 1. It rejects decimal and exponent strings, the empty string, a doubled sign,
// containers, null, and values too large for int64 such as 1e300 or a 20-digit string.
// _json_to_float also accepts exponent strings but rejects nan, inf, other non-numeric text and
// lists. Each rejection throws std::invalid_argument.
TEST(JsonNumbers, IntegersAndFloats) {
    const std::pair<const char*, std::int64_t> ints[] = {
        {"5", 5}, {"-5.9", -5}, {"5.9", 5}, {"\" 12 \"", 12}, {"\"+7\"", 7}, {"\"-7\"", -7}, {"true", 1}};
    for (const auto& [raw, expected] : ints) EXPECT_EQ(_json_to_int(Json::parse(raw)), expected) << raw;
    for (const char* raw : {"\"1.5\"", "\"\"", "\"+-1\"", "\"1e3\"", "[]", "{}", "null", "1e300", "\"99999999999999999999\""})
        EXPECT_THROW(_json_to_int(Json::parse(raw)), std::invalid_argument) << raw;

    const std::pair<const char*, double> floats[] = {{"5", 5.0}, {"\" 1.5 \"", 1.5}, {"\"1e3\"", 1000.0}, {"2.25", 2.25}};
    for (const auto& [raw, expected] : floats) EXPECT_EQ(_json_to_float(Json::parse(raw)), expected) << raw;
    for (const char* raw : {"\"nan\"", "\"inf\"", "\"x\"", "[1]"})
        EXPECT_THROW(_json_to_float(Json::parse(raw)), std::invalid_argument) << raw;
}

// Refresh against the local user service.
class TokenRefresh : public TokenFile {
protected:
    // Starts the fake services with the given user-service scenario and points base at its user
    // path, so saved records and requests use the same address.
    void start(Json user) {
        Json scenario = Json::object();
        scenario["user"] = std::move(user);
        fakes = std::make_unique<FakeServices>(scenario);
        base = fakes->http_url() + "/mirvel/user/";
    }
    // saved_at lies 4000 seconds back, past the 3600-second lifetime, so the next get_valid_token
    // has to refresh.
    void save_expired(const std::string& refresh = "fake-refresh-token") {
        save_tokens(OAuthTokens{"old-access", refresh, 3600, sandbox.time.now - 4000, base, "mirvel-cli"});
    }
    std::vector<Json> refresh_requests() const {
        std::vector<Json> out;
        for (auto& r : fakes->records_of("user"))
            if (r["path"].get<std::string>().ends_with("/refresh.do")) out.push_back(r);
        return out;
    }
    std::unique_ptr<FakeServices> fakes;
    std::string base;
};

// No request of any kind reaches the fake services.
TEST_F(TokenRefresh, ValidTokenIsReturnedWithoutARequest) {
    start(Json::object());
    save_tokens(OAuthTokens{"still-good", "r", 3600, sandbox.time.now, base, "mirvel-cli"});
    EXPECT_EQ(get_valid_token(base, "mirvel-cli"), "still-good");
    EXPECT_TRUE(fakes->records().empty());
}

TEST_F(TokenRefresh, ExpiredTokenIsRefreshedRotatedAndSaved) {
    start(Json::object());
    save_expired();
    // Moving the clock forward shows that the refreshed record's saved_at is read from the clock
    // at refresh time.
    sandbox.time.now += 10;
    EXPECT_EQ(get_valid_token(base, "mirvel-cli"), "fake-access-token-refreshed-1");
    const auto saved = load_saved_tokens();
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, (OAuthTokens{"fake-access-token-refreshed-1", "fake-refresh-token-refreshed-1", 3600,
                                   sandbox.time.now, base, "mirvel-cli"}));
    EXPECT_EQ(mode_of(sandbox.auth_file()), 0600u);
    const auto requests = refresh_requests();
    ASSERT_EQ(requests.size(), 1u);
    // The body puts clientId before refreshToken, uses ", " and ": " as separators, and sends the
    // refresh token that was saved.
    EXPECT_EQ(requests[0]["body"], R"({"clientId": "mirvel-cli", "refreshToken": "fake-refresh-token"})");

    // The rotated refresh token is the one used next time.
    EXPECT_EQ(force_refresh_token(base, "mirvel-cli"), "fake-access-token-refreshed-2");
    EXPECT_EQ(load_saved_tokens()->refresh_token, "fake-refresh-token-refreshed-2");
}

// The queued replies are served one per refresh, in case order. Each case saves an expired record
// again, so each get_valid_token makes exactly one refresh.
TEST_F(TokenRefresh, RefreshReplyVariants) {
    struct Case {
        const char* name;
        Json reply;
        std::optional<std::string> result;
        std::string saved_refresh;  // empty: file unchanged
        std::int64_t saved_expires = 3600;
    };
    // A reply may carry its tokens under data or at the top level. A missing refresh token keeps
    // the old one, and a lifetime given as a string is parsed. An empty access token, a reply
    // without token data, or an unreadable lifetime gives no token and leaves the file byte for
    // byte as it was.
    const Case cases[] = {
        {"no refresh token keeps the old one", {{"data", {{"accessToken", "n"}}}}, "n", "fake-refresh-token"},
        {"lifetime given", {{"accessToken", "n"}, {"refreshToken", "r2"}, {"expiresIn", "120"}}, "n", "r2", 120},
        {"empty access token", {{"data", {{"accessToken", ""}, {"refreshToken", "r2"}}}}, std::nullopt, ""},
        {"no token data", {{"code", 500}, {"message", "boom"}}, std::nullopt, ""},
        {"unreadable lifetime", {{"accessToken", "n"}, {"expiresIn", "soon"}}, std::nullopt, ""},
    };
    Json replies = Json::array();
    for (const auto& c : cases) replies.push_back({{"json", c.reply}});
    start({{"replies", {{"refresh", replies}}}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        save_expired();
        const std::string before = read_file(sandbox.auth_file());
        EXPECT_EQ(get_valid_token(base, "mirvel-cli"), c.result);
        // An empty saved_refresh marks a case that must fail.
        if (c.saved_refresh.empty()) {
            EXPECT_EQ(read_file(sandbox.auth_file()), before);
        } else {
            EXPECT_EQ(load_saved_tokens()->refresh_token, c.saved_refresh);
            EXPECT_EQ(load_saved_tokens()->expires_in, c.saved_expires);
        }
    }
}

TEST_F(TokenRefresh, FailuresGiveNoTokenAndLeaveTheFile) {
    struct Case {
        const char* name;
        Json reply;
    };
    // An error status, a body that is not JSON and a dropped connection each end as no token, with
    // no exception and the file untouched.
    const Case cases[] = {
        {"error status", {{"status", 401}, {"json", {{"code", 401}}}}},
        {"not JSON", {{"text", "<html>"}}},
        {"connection dropped", {{"close", true}}},
    };
    Json replies = Json::array();
    for (const auto& c : cases) replies.push_back(c.reply);
    start({{"replies", {{"refresh", replies}}}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        save_expired();
        const std::string before = read_file(sandbox.auth_file());
        EXPECT_EQ(get_valid_token(base, "mirvel-cli"), std::nullopt);
        EXPECT_EQ(read_file(sandbox.auth_file()), before);
    }
    // Nobody listening at all.
    base = "http://127.0.0.1:" + std::to_string(oauth_test::closed_port()) + "/mirvel/user/";
    save_expired();
    EXPECT_EQ(force_refresh_token(base, "mirvel-cli"), std::nullopt);
}

// A saved record is used only for the base and client it was saved with: any other base or client
// gets nothing, and no refresh is sent.
TEST_F(TokenRefresh, OtherServiceOrClientIsLeftAlone) {
    start(Json::object());
    save_expired();
    const std::string before = read_file(sandbox.auth_file());
    for (const auto& [b, client] : std::vector<std::pair<std::string, std::string>>{
             {base + "x/", "mirvel-cli"}, {base, "other-cli"}}) {
        EXPECT_EQ(get_valid_token(b, client), std::nullopt);
        EXPECT_EQ(force_refresh_token(b, client), std::nullopt);
    }
    EXPECT_EQ(read_file(sandbox.auth_file()), before);
    EXPECT_TRUE(refresh_requests().empty());
}

TEST_F(TokenRefresh, SavedBaseWithoutSlashStillMatches) {
    start(Json::object());
    // A saved base without its final slash still matches the caller's base that has one. saved_at
    // 0 keeps the token valid, so no refresh is needed.
    write(R"({"accessToken": "a", "saved_at": 0, "oauth_base_url": ")" + base.substr(0, base.size() - 1) + R"("})");
    EXPECT_EQ(get_valid_token(base, "mirvel-cli"), "a");
}

TEST_F(TokenRefresh, NothingToRefresh) {
    // With no file, or with an expired record that has no refresh token, both calls give nothing
    // and no request is sent.
    start(Json::object());
    EXPECT_EQ(get_valid_token(base, "mirvel-cli"), std::nullopt);
    EXPECT_EQ(force_refresh_token(base, "mirvel-cli"), std::nullopt);
    save_tokens(OAuthTokens{"a", "", 3600, sandbox.time.now - 4000, base, "mirvel-cli"});
    EXPECT_EQ(get_valid_token(base, "mirvel-cli"), std::nullopt);
    EXPECT_EQ(force_refresh_token(base, "mirvel-cli"), std::nullopt);
    EXPECT_TRUE(refresh_requests().empty());
}

TEST_F(TokenRefresh, RefreshTokenOnlyFileRefreshesAtOnce) {
    start(Json::object());
    // An empty access token is never valid, so a file with only a refresh token triggers a refresh
    // on the very first call.
    write(R"({"refreshToken": "fake-refresh-token", "oauth_base_url": ")" + base + R"("})");
    EXPECT_EQ(get_valid_token(base, "mirvel-cli"), "fake-access-token-refreshed-1");
}

TEST_F(TokenRefresh, ForceRefreshIgnoresExpiry) {
    start(Json::object());
    save_tokens(OAuthTokens{"fresh", "fake-refresh-token", 3600, sandbox.time.now, base, "mirvel-cli"});
    // force_refresh_token refreshes even though the saved token is still fresh.
    EXPECT_EQ(force_refresh_token(base, "mirvel-cli"), "fake-access-token-refreshed-1");
}

// A refresh leaves the token file's lock beside it: logout removes the lock
// with the token file, and then the folder, unless the history lives there.
TEST_F(TokenRefresh, LogoutAfterARefreshRemovesTheFolder) {
    start({{"rotate_refresh_token", false}});
    // The first pass leaves nothing behind, so the second pass starts with only the history file
    // in the folder.
    for (const bool with_history : {false, true}) {
        SCOPED_TRACE(with_history ? "beside the history" : "alone");
        if (with_history) sandbox.dir.write(".mirvel/sessions.json", "[]");
        save_expired();
        ASSERT_TRUE(get_valid_token(base, "mirvel-cli"));
        // The refresh left a lock file named after the token file with .lock appended.
        ASSERT_TRUE(fs::exists(sandbox.auth_file() + ".lock"));
        EXPECT_TRUE(clear_saved_tokens());
        EXPECT_FALSE(fs::exists(sandbox.auth_file() + ".lock"));
        EXPECT_EQ(fs::exists(sandbox.auth_dir()), with_history);
    }
}

}  // namespace
