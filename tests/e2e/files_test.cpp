// The token and history files: private from the start (0600 in a 0700
// folder, whatever the umask), replaced whole by a rename, and never torn by
// a process killed while it writes them.

#include "session_fixture.hpp"
#include "util/fs.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace session_e2e;
using testsupport::FakeServices;
using testsupport::TempDir;

namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::optional<std::string>>;

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// A second name for the file as it is now. A rewrite in place shows through
// it; a new file renamed over the old name leaves it as it was. (Holding the
// old inode also keeps its number from being handed to the new file.)
class OldVersion {
public:
    explicit OldVersion(const fs::path& file)
        : link_(file.parent_path() / "old-version"), content_(testsupport::read_file(file)) {
        fs::create_hard_link(file, link_);
    }
    ~OldVersion() {
        std::error_code ec;
        fs::remove(link_, ec);
    }
    bool untouched() const { return testsupport::read_file(link_) == content_; }
    bool same_file_as(const fs::path& file) const { return fs::equivalent(file, link_); }
    std::string name() const { return link_.filename().string(); }

private:
    fs::path link_;
    std::string content_;
};

// The names in a folder other than `expected`: leftovers of a write.
std::vector<std::string> other_files(const fs::path& dir, const std::vector<std::string>& expected) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (std::find(expected.begin(), expected.end(), name) == expected.end()) out.push_back(name);
    }
    return out;
}

// Runs with a umask that would leave new files readable and writable by all,
// so the modes seen are the ones the program sets.
class OpenUmask {
public:
    OpenUmask() : saved_(::umask(0)) {}
    ~OpenUmask() { ::umask(saved_); }

private:
    mode_t saved_;
};

Env login_env(const FakeServices& services, const TempDir& home) {
    return {{"MIRVEL_OAUTH_BASE_URL", services.http_url() + "/"},
            {"MIRVEL_FRONTEND", services.http_url()},
            {"PATH", std::string(MIRVEL_TESTS_DIR) + "/fakes/bin:/usr/bin:/bin"},
            {"FAKE_BROWSER_LOG", (home.path() / "browser.log").string()}};
}

}  // namespace

TEST(Files, TokenFileIsPrivateAndReplacedWhole) {
    OpenUmask umask;
    TempDir home;
    FakeServices services(Json{{"user", {{"user_id", USER}, {"approval", "auto"}}}});
    const fs::path dir = home.path() / ".mirvel";
    const fs::path file = dir / "auth.json";

    auto r = testsupport::run_mirvel({"login"}, home.str(), login_env(services, home));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(file), 0600u);

    // A second sign-in puts a new file in place (a rename, not a rewrite of
    // the old one) and keeps it private even when the old one was not.
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    const OldVersion old(file);
    r = testsupport::run_mirvel({"login"}, home.str(), login_env(services, home));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(old.same_file_as(file));
    EXPECT_TRUE(old.untouched());
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(other_files(dir, {"auth.json", old.name()}), std::vector<std::string>{});
    EXPECT_TRUE(mirvel::util::parse_json(testsupport::read_file(file)));
}

TEST(Files, HistoryFileIsPrivateAndReplacedWhole) {
    OpenUmask umask;
    TempDir home;
    FakeServices services(with_user_service(
        {{"agent", agent({bind_new(), send({{"type", "topic_message"}, {"topic", "First title"}})},
                         {on_query({answer("ok"), complete()})})}}));
    const fs::path dir = home.path() / ".mirvel";
    const fs::path file = dir / "sessions.json";

    auto r = testsupport::run_mirvel(service_args(services, {"--query", "q", "--thread-id", "T1"}), home.str(),
                                     service_env(services));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(file), 0600u);

    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    const OldVersion old(file);
    r = testsupport::run_mirvel(service_args(services, {"--query", "q", "--thread-id", "T2"}), home.str(),
                                service_env(services));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(old.same_file_as(file));
    EXPECT_TRUE(old.untouched());
    EXPECT_EQ(mode_of(file), 0600u);
    // Beside the history only its writers' lock file stays.
    EXPECT_EQ(other_files(dir, {"sessions.json", "sessions.json.lock", old.name()}), std::vector<std::string>{});
    const auto saved = mirvel::util::parse_json(testsupport::read_file(file));
    ASSERT_TRUE(saved && saved->is_array());
    EXPECT_EQ(saved->size(), 2u);
}

// The program killed at staggered moments while a stream of title changes
// makes it rewrite the history again and again: every time the file left
// behind is one whole version, never a mix or a cut.
TEST(Files, HistorySurvivesAKillDuringItsRewrites) {
    const Json titles = Json{{"repeat", 20000},
                             {"send", {{"type", "topic_message"}, {"topic", "Title number {i} with some padding to make it longer"}}}};
    FakeServices services(with_user_service(
        {{"agent", agent({bind_new()}, {on_query({titles, complete()})})}}));
    std::mt19937 random(20240611);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir home;
        // A long history, so each rewrite takes several writes.
        Json entries = Json::array();
        for (int i = 0; i < 150; ++i)
            entries.push_back({{"thread_id", "old-" + std::to_string(i)},
                               {"endpoint", services.ws_url()},
                               {"conversation", std::string(200, 'x')},
                               {"updated_at", "2024-01-01T00:00:00+00:00"}});
        const std::string original = entries.dump(2);
        home.write(".mirvel/sessions.json", original);
        const fs::path file = home.path() / ".mirvel" / "sessions.json";

        testsupport::LiveMirvel mirvel(service_args(services, {"--query", "q", "--thread-id", "T"}), home.str(),
                                       service_env(services));
        // Wait for the first rewrite, then let a random number of others pass.
        ASSERT_TRUE(testsupport::wait_until([&] { return testsupport::read_file(file) != original; }));
        ::usleep(std::uniform_int_distribution<int>(0, 400000)(random));
        mirvel.send_signal(SIGKILL);
        EXPECT_EQ(mirvel.wait(), 128 + SIGKILL);

        const std::string left = testsupport::read_file(file);
        const auto parsed = mirvel::util::parse_json(left);
        ASSERT_TRUE(parsed && parsed->is_array()) << left.substr(0, 200) << "..." << left.substr(left.size() - 200);
        EXPECT_EQ(parsed->size(), 151u);
        EXPECT_EQ((*parsed)[0].value("thread_id", ""), "T");
        const std::string title = (*parsed)[0].value("conversation", "");
        EXPECT_TRUE(title.empty() || title.rfind("Title number ", 0) == 0) << title;
    }
}

// The write itself, hammered: a child rewrites one file with two large
// contents in turn until it is killed, at random moments.
TEST(Files, AtomicWriteIsNeverTorn) {
    TempDir dir;
    const std::string path = (dir.path() / "state.json").string();
    const std::string a(3 << 20, 'a');
    const std::string b(2 << 20, 'b');
    mirvel::util::atomic_write_file(path, a, 0600);
    std::mt19937 random(7);
    for (int round = 0; round < 10; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0;; ++i) mirvel::util::atomic_write_file(path, i % 2 ? a : b, 0600);
        }
        ::usleep(std::uniform_int_distribution<int>(1000, 60000)(random));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        const std::string left = testsupport::read_file(path);
        EXPECT_TRUE(left == a || left == b) << "round " << round << ": " << left.size() << " bytes";
        EXPECT_EQ(mode_of(path), 0600u);
    }
}
