/*
 * Exercises the session history store end to end against real files in temporary folders: path
 * choice, upserts, title updates, listing, recovery from broken files, failures reaching the
 * caller, and two processes writing at once. Most tests build a Store, which gives the store a
 * stepping clock so each write's timestamps are predictable and which collects its notices. They
 * then call upsert_session, update_conversation or list_sessions and check the file's bytes or
 * parsed JSON, the folder's permissions or the folder's entries. Small helpers turn entries into
 * id lists or member-name lists, so expectations compare plain vectors.
 */
#include "hemlin/hemlin.hpp"

#include "support/support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using mirvel::hemlin::HemlinOptions;
using mirvel::hemlin::Json;
using mirvel::hemlin::MirvelHemlin;
using mirvel::hemlin::SessionListing;
using mirvel::hemlin::SessionUpsert;
using testsupport::read_file;
using testsupport::TempDir;
namespace fs = std::filesystem;
namespace chr = std::chrono;

namespace {

// A wall clock that moves one second per reading, from 2023-11-14T22:13:20Z.
struct SteppingClock {
    // The first reading is 1700000000 seconds and each later reading is one more, so the third
    // upsert in a test is stamped 1700000002.
    long long next = 1700000000;
    chr::system_clock::time_point operator()() { return chr::system_clock::time_point{chr::seconds{next++}}; }
};

// clock and notices are declared before store, so they are built before it and destroyed after it,
// and the callbacks always reach live members. Those callbacks capture this, so they point at this
// Store object.
struct Store {
    explicit Store(const fs::path& file) {
        HemlinOptions options;
        // Every time the store reads comes from the stepping clock, which makes created_at and
        // updated_at exact in the expectations.
        options.clock = [this] { return clock(); };
        // Notices are recorded rather than shown, so tests can count them and search them for the
        // backup path.
        options.on_notice = [this](const std::string& text) { notices.push_back(text); };
        store.emplace(file.string(), std::move(options));
    }
    // The constructor always emplaces the store, so dereferencing the optional here never finds it
    // empty.
    MirvelHemlin* operator->() { return &*store; }

    SteppingClock clock;
    std::vector<std::string> notices;
    std::optional<MirvelHemlin> store;
};

Json read_json(const fs::path& p) { return Json::parse(read_file(p)); }

// Names are sorted because directory iteration order is unspecified, so comparing against a fixed
// list does not depend on the filesystem.
std::vector<std::string> files_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& p : fs::directory_iterator(dir)) names.push_back(p.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> ids(const std::vector<Json>& entries) {
    std::vector<std::string> out;
    // An entry without a string thread_id shows up as "?", which no expectation contains, so such
    // an entry makes a comparison fail visibly.
    for (const auto& e : entries) out.push_back(e.value("thread_id", std::string("?")));
    return out;
}

// Names come out in the order items() yields them; the member-order test relies on Json keeping
// members in stored order.
std::vector<std::string> keys(const Json& object) {
    std::vector<std::string> out;
    for (const auto& [k, v] : object.items()) out.push_back(k);
    return out;
}

// Sets (or with no value, unsets) an environment variable for one scope.
class ScopedEnv {
public:
    // The old value is copied before it is changed. Only the name pointer is kept, so the name
    // must outlive this object, as the string literals used here do.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    // Restores the saved value, or unsets the variable if it had none, so a per-iteration scope
    // leaves the environment as it found it.
    ~ScopedEnv() {
        if (saved_) ::setenv(name_, saved_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> saved_;
};

}  // namespace

TEST(HemlinPath, ArgumentThenEnvironmentThenDefault) {
    TempDir home;
    // HOME points at a temporary folder, so the default path and tilde expansion resolve to
    // predictable text.
    ScopedEnv home_env("HOME", home.str());
    struct Case {
        std::optional<std::string> arg;
        std::optional<std::string> env;
        std::string expected;
    };
    // A non-empty argument wins and an empty one falls through to MIRVEL_HEMLIN. An empty or unset
    // variable falls through to HOME/.mirvel/sessions.json. A leading tilde is expanded from HOME
    // in either source, and relative paths pass through as written.
    const Case cases[] = {
        {"/tmp/given.json", "/tmp/env.json", "/tmp/given.json"},
        {"", "/tmp/env.json", "/tmp/env.json"},
        {std::nullopt, " /tmp/env.json", " /tmp/env.json"},  // used unchanged
        {std::nullopt, "", home.str() + "/.mirvel/sessions.json"},
        {std::nullopt, std::nullopt, home.str() + "/.mirvel/sessions.json"},
        {"~/h.json", std::nullopt, home.str() + "/h.json"},
        {std::nullopt, "~/e.json", home.str() + "/e.json"},
        {"relative/s.json", std::nullopt, "relative/s.json"},
    };
    for (const auto& c : cases) {
        // Set inside the loop, so each case sees only its own variable value.
        ScopedEnv env("MIRVEL_HEMLIN", c.env);
        EXPECT_EQ(MirvelHemlin(c.arg).path(), c.expected);
    }
}

TEST(HemlinUpsert, FirstUpsertCreatesPrivateFolderAndExactFile) {
    TempDir home;
    const fs::path file = home.path() / ".mirvel" / "sessions.json";
    Store s(file);
    // The padded id is stored trimmed, and the unset language becomes empty text; both timestamps
    // come from the one first clock reading.
    s->upsert_session({.thread_id = "  t-1  ", .endpoint = "wss://a/v3", .user_id = "u1", .language = std::nullopt});

    // The exact bytes pin the two-space indentation, the member order, the branch default "-" and
    // the lack of a trailing newline.
    EXPECT_EQ(read_file(file),
              "[\n"
              "  {\n"
              "    \"thread_id\": \"t-1\",\n"
              "    \"created_at\": \"2023-11-14T22:13:20+00:00\",\n"
              "    \"endpoint\": \"wss://a/v3\",\n"
              "    \"user_id\": \"u1\",\n"
              "    \"language\": \"\",\n"
              "    \"cwd\": \"\",\n"
              "    \"branch\": \"-\",\n"
              "    \"conversation\": \"\",\n"
              "    \"updated_at\": \"2023-11-14T22:13:20+00:00\"\n"
              "  }\n"
              "]");
    struct stat st{};
    // The created folder must be owner-only (0700) and the file owner read/write only (0600); only
    // the low nine permission bits are compared.
    ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Only the history itself (and the lock file of its writers) is left in the folder.
    EXPECT_EQ(files_in(file.parent_path()), (std::vector<std::string>{"sessions.json", "sessions.json.lock"}));
}

TEST(HemlinUpsert, BlankThreadIdWritesNothing) {
    TempDir home;
    const fs::path file = home.path() / ".mirvel" / "sessions.json";
    Store s(file);
    // An id made only of blanks is refused by both calls before anything touches the disk, so even
    // the folder is not created.
    s->upsert_session({.thread_id = " \t ", .endpoint = "e", .user_id = "u"});
    s->update_conversation(" ", "title");
    EXPECT_FALSE(fs::exists(file.parent_path()));
}

TEST(HemlinUpsert, NonAsciiIsWrittenAsUtf8) {
    TempDir dir;
    const fs::path file = dir.path() / "s.json";
    Store s(file);
    s->upsert_session({.thread_id = "t", .endpoint = "e", .user_id = "u", .conversation = " 旅行计划 — café "});
    const std::string text = read_file(file);
    EXPECT_NE(text.find("\"conversation\": \"旅行计划 — café\""), std::string::npos) << text;
    EXPECT_EQ(text.find("\\u"), std::string::npos);
}

TEST(HemlinUpsert, UpdateKeepsStoredValuesAndMovesEntryToFront) {
    TempDir dir;
    const fs::path file = dir.path() / "s.json";
    Store s(file);
    // a is created at reading 1700000000 and b at 1700000001. The third upsert re-stamps a with
    // 1700000002, while a's created_at keeps the first reading.
    s->upsert_session({.thread_id = "a", .endpoint = "e1", .user_id = "u1", .language = "fr", .cwd = "/w",
                       .branch = "main", .conversation = "Trip"});
    s->upsert_session({.thread_id = "b", .endpoint = "e1", .user_id = "u1", .language = "en"});
    // Empty language, cwd and branch count as not given and keep the stored values, whereas empty
    // endpoint and user_id replace them. Conversation is not passed at all.
    s->upsert_session({.thread_id = "a", .endpoint = "", .user_id = "", .language = "", .cwd = "", .branch = ""});

    const Json all = read_json(file);
    ASSERT_EQ(all.size(), 2u);
    const Json& a = all[0];
    EXPECT_EQ(a["thread_id"], "a");
    EXPECT_EQ(a["created_at"], "2023-11-14T22:13:20+00:00");
    EXPECT_EQ(a["updated_at"], "2023-11-14T22:13:22+00:00");
    EXPECT_EQ(a["endpoint"], "");  // given values replace, even when empty
    EXPECT_EQ(a["user_id"], "");
    EXPECT_EQ(a["language"], "fr");  // kept: nothing given
    EXPECT_EQ(a["cwd"], "/w");
    EXPECT_EQ(a["branch"], "main");
    EXPECT_EQ(a["conversation"], "Trip");
    // Upserting a again moved it ahead of b, which had been the newer entry.
    EXPECT_EQ(all[1]["thread_id"], "b");

    // A missing user id is stored as empty text.
    s->upsert_session({.thread_id = "b", .endpoint = "e2", .user_id = std::nullopt, .language = "de",
                       .cwd = "/x", .branch = "dev", .conversation = "New"});
    // b was just upserted, so it is first again.
    const Json b = read_json(file)[0];
    EXPECT_EQ(b["user_id"], "");
    EXPECT_EQ(b["endpoint"], "e2");
    EXPECT_EQ(b["language"], "de");
    EXPECT_EQ(b["branch"], "dev");
    EXPECT_EQ(b["conversation"], "New");
}

TEST(HemlinUpsert, ExistingEntryKeepsMemberOrderAndUnknownMembers) {
    TempDir dir;
    // The stored entry has a padded id, a member the store does not know, a null conversation and
    // a numeric branch, in an unusual member order.
    const fs::path file = dir.write("s.json", R"([{"updated_at": "x", "pinned": true, "thread_id": " t ",
        "conversation": null, "branch": 7}])");
    Store s(file);
    s->upsert_session({.thread_id = "t", .endpoint = "e", .user_id = "u"});
    const Json entry = read_json(file)[0];
    // Existing members keep their positions, and missing standard members are appended after them.
    // An entry that already existed gets no created_at.
    EXPECT_EQ(keys(entry), (std::vector<std::string>{"updated_at", "pinned", "thread_id", "conversation", "branch",
                                                     "endpoint", "user_id", "language", "cwd"}));
    EXPECT_EQ(entry["thread_id"], "t");       // rewritten trimmed
    EXPECT_EQ(entry["pinned"], true);          // unknown members stay
    EXPECT_EQ(entry["branch"], 7);             // a stored value is kept as it is
    EXPECT_TRUE(entry["conversation"].is_null());  // present, so not reset
    EXPECT_FALSE(entry.contains("created_at"));    // only a new entry gets one
}

// A full history of 200 plus one new entry leaves 200, dropping the entry with the oldest
// updated_at.
TEST(HemlinUpsert, KeepsTheNewest200) {
    TempDir dir;
    Json many = Json::array();
    // Stored newest first, one second apart, all older than the stepping clock.
    for (int i = 0; i < 200; ++i) {
        // Entry i is stamped 1600000000 - i seconds, so t0 is the newest stored entry and t199 the
        // oldest.
        many.push_back({{"thread_id", std::string("t").append(std::to_string(i))},
                        {"updated_at", mirvel::hemlin::format_utc_iso(chr::system_clock::time_point{
                                           chr::seconds{1600000000 - i}})}});
    }
    const fs::path file = dir.write("s.json", many.dump());
    Store s(file);
    // The new entry goes to the front with stamp 1700000000, raising the count to 201 before the
    // cut.
    s->upsert_session({.thread_id = "new", .endpoint = "e", .user_id = "u"});
    const Json all = read_json(file);
    ASSERT_EQ(all.size(), 200u);
    EXPECT_EQ(all[0]["thread_id"], "new");
    EXPECT_EQ(all[1]["thread_id"], "t0");
    EXPECT_EQ(all[199]["thread_id"], "t198");  // t199 was the oldest
}

TEST(HemlinConversation, UpdatesTitleInPlaceOrLeavesFileUntouched) {
    TempDir dir;
    const std::string original = R"([{"thread_id": "old", "updated_at": "2020-01-01T00:00:00+00:00"},
        {"thread_id": " mid ", "updated_at": "2019-01-01T00:00:00+00:00", "conversation": "x"}])";
    const fs::path file = dir.write("s.json", original);
    Store s(file);

    // An unknown id and a blank title both change nothing; the byte comparison shows the file is
    // not even rewritten.
    s->update_conversation("unknown", "Title");
    s->update_conversation("mid", "   ");
    EXPECT_EQ(read_file(file), original);

    // Ids match after trimming on both sides, so " mid" finds the stored " mid ". The title is
    // trimmed before it is stored.
    s->update_conversation(" mid", "  Title ");
    const Json all = read_json(file);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["thread_id"], "old");  // no reordering, although "mid" is now the newest
    EXPECT_EQ(all[1]["thread_id"], " mid ");  // matched but not rewritten
    EXPECT_EQ(all[1]["conversation"], "Title");
    // The two calls that changed nothing read no clock, so this update gets the first reading.
    EXPECT_EQ(all[1]["updated_at"], "2023-11-14T22:13:20+00:00");
    EXPECT_FALSE(all[0].contains("conversation"));
}

TEST(HemlinList, OrderNewestFirstAndStableForEqualOrUnreadableTimes) {
    TempDir dir;
    const fs::path file = dir.write("s.json", R"([
        {"thread_id": "none"},
        {"thread_id": "z", "updated_at": "2023-11-14T22:13:20Z"},
        {"thread_id": "null", "updated_at": null},
        {"thread_id": "plus", "updated_at": "2023-11-14T22:13:20+00:00"},
        {"thread_id": "number", "updated_at": 1700000001},
        {"thread_id": "garbage", "updated_at": "soon"},
        {"thread_id": "early", "updated_at": "1970-01-01T00:00:01+00:00"},
        {"thread_id": "east", "updated_at": "2023-11-15T00:13:19+02:00"}
    ])");
    // Sort keys come from parse_timestamp. "number" is 1700000001; "z" and "plus" are both
    // 1700000000 and keep file order. "east" is 1699999999 after its +02:00 offset, and "early" is
    // 1. "none", "null" and "garbage" read as 0 and keep file order at the end.
    Store s(file);
    EXPECT_EQ(ids(s->list_sessions({.limit = 100})),
              (std::vector<std::string>{"number", "z", "plus", "east", "early", "none", "null", "garbage"}));
}

TEST(HemlinList, FiltersAndLimit) {
    TempDir dir;
    // The numeric updated_at values put the entries in the order a to e.
    const fs::path file = dir.write("s.json", R"([
        {"thread_id": "a", "endpoint": "e1", "user_id": "u1", "updated_at": 5},
        {"thread_id": "b", "endpoint": "e2", "user_id": "u1", "updated_at": 4},
        {"thread_id": "c", "endpoint": "e1", "updated_at": 3},
        {"thread_id": "d", "endpoint": "E1", "user_id": null, "updated_at": 2},
        {"thread_id": "e", "endpoint": "e1 ", "user_id": "u1", "updated_at": 1}
    ])");
    Store s(file);
    using V = std::vector<std::string>;
    struct Case {
        SessionListing listing;
        V expected;
    };
    // Empty filters mean no filter. Filters compare the stored text exactly, so "E1" and "e1 "
    // never match "e1", and a null or missing user_id matches no user filter. A zero or negative
    // limit still yields one entry.
    const Case cases[] = {
        {{}, V{"a", "b", "c", "d", "e"}},
        {{.endpoint = "", .user_id = ""}, V{"a", "b", "c", "d", "e"}},
        {{.endpoint = "e1"}, V{"a", "c"}},  // exact: no trimming, no case folding
        {{.user_id = "u1"}, V{"a", "b", "e"}},
        {{.endpoint = "e1", .user_id = "u1"}, V{"a"}},
        {{.endpoint = "nowhere"}, V{}},
        {{.limit = 2}, V{"a", "b"}},
        {{.limit = 0}, V{"a"}},
        {{.limit = -5}, V{"a"}},
    };
    for (const auto& c : cases) EXPECT_EQ(ids(s->list_sessions(c.listing)), c.expected);
    // Twenty unless told otherwise.
    Json many = Json::array();
    for (int i = 0; i < 25; ++i) many.push_back({{"thread_id", std::to_string(i)}});
    // The file is replaced after the store was built; getting 20 of the new 25 entries shows
    // listing reads the file again on each call.
    dir.write("s.json", many.dump());
    EXPECT_EQ(s->list_sessions().size(), 20u);
}

TEST(HemlinList, FileShapes) {
    TempDir dir;
    const fs::path file = dir.path() / "s.json";
    using V = std::vector<std::string>;
    struct Case {
        const char* content;
        V expected;
    };
    // Only a top-level array, or an object whose sessions member is an array, is read; anything
    // else, including empty or truncated text, lists nothing. Inside the array, only objects with
    // a non-blank string thread_id are listed.
    const Case cases[] = {
        {R"({"sessions": [{"thread_id": "a"}, {"thread_id": "b"}]})", V{"a", "b"}},
        {R"([{"thread_id": "a"}, {"thread_id": "b"}])", V{"a", "b"}},
        {R"({})", V{}},
        {R"({"sessions": []})", V{}},
        {R"({"sessions": 5})", V{}},
        {R"({"sessions": {"thread_id": "a"}})", V{}},
        {"null", V{}},
        {"[]", V{}},
        {"42", V{}},
        {"", V{}},
        {"[{\"thread_id\": ", V{}},
        {R"([1, "text", {"thread_id": ""}, {"thread_id": "  "}, {"thread_id": 0}, {"thread_id": "kept"}])", V{"kept"}},
    };
    for (const auto& c : cases) {
        dir.write("s.json", c.content);
        Store s(file);
        EXPECT_EQ(ids(s->list_sessions()), c.expected) << c.content;
        // Even for broken content, listing leaves the file byte for byte as it was.
        EXPECT_EQ(read_file(file), c.content);  // listing never writes
    }
    fs::remove(file);
    // A missing file lists as empty without throwing.
    EXPECT_TRUE(Store(file)->list_sessions().empty());
}

TEST(HemlinCorrupt, UnparsableHistoryIsMovedAsideBeforeTheFirstWrite) {
    struct Case {
        const char* content;
        bool backed_up;
    };
    // Content is moved aside when it does not parse, or when sessions is present but not an array.
    // Empty text, null and a well-formed object with extra members are used as they are.
    const Case cases[] = {
        {"{not json", true},
        {"[{\"thread_id\": \"a\"}", true},
        {"\xff\xfe[]", true},
        {R"({"sessions": 5})", true},
        {R"({"sessions": "text"})", true},
        {"", false},
        {"null", false},
        {R"({"sessions": [{"thread_id": "kept"}], "other": 1})", false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path file = dir.write("s.json", c.content);
        Store s(file);
        s->upsert_session({.thread_id = "t", .endpoint = "e", .user_id = "u"});
        // The second upsert finds a readable file again, so the notice must not repeat.
        s->upsert_session({.thread_id = "t2", .endpoint = "e", .user_id = "u"});

        std::vector<fs::path> backups;
        for (const auto& p : fs::directory_iterator(dir.path()))
            if (p.path() != file && p.path().extension() != ".lock") backups.push_back(p.path());
        if (c.backed_up) {
            ASSERT_EQ(backups.size(), 1u) << c.content;
            EXPECT_EQ(read_file(backups[0]), c.content);
            EXPECT_EQ(backups[0].parent_path(), file.parent_path());
            ASSERT_EQ(s.notices.size(), 1u);  // said once
            // The notice must contain the backup's full path.
            EXPECT_NE(s.notices[0].find(backups[0].string()), std::string::npos) << s.notices[0];
            // The history starts afresh: it holds only the two new entries and nothing from the
            // broken content.
            EXPECT_EQ(read_json(file).size(), 2u);
        } else {
            EXPECT_TRUE(backups.empty()) << c.content;
            EXPECT_TRUE(s.notices.empty());
        }
    }
}

TEST(HemlinCorrupt, EarlierBackupIsNeverOverwritten) {
    TempDir dir;
    const fs::path file = dir.path() / "s.json";
    // Each round writes new broken content and lets a fresh store move it aside, so each backup
    // has to get a name not yet taken.
    for (const char* content : {"first broken", "second broken", "third broken"}) {
        dir.write("s.json", content);
        Store s(file);
        s->upsert_session({.thread_id = "t", .endpoint = "e", .user_id = "u"});
    }
    std::vector<std::string> saved;
    for (const auto& p : fs::directory_iterator(dir.path()))
        if (p.path() != file && p.path().extension() != ".lock") saved.push_back(read_file(p.path()));
    // Sorted because neither backup names nor directory iteration give a fixed order.
    std::sort(saved.begin(), saved.end());
    EXPECT_EQ(saved, (std::vector<std::string>{"first broken", "second broken", "third broken"}));
}

TEST(HemlinFailures, UnreadableHistoryIsNeverWrittenOver) {
    TempDir dir;
    // A link to itself exists but cannot be opened (root reads anything else).
    const fs::path file = dir.path() / "s.json";
    // A link named s.json that points to itself exists, yet opening it fails with a loop error
    // instead of reporting a missing file.
    ASSERT_EQ(::symlink("s.json", file.c_str()), 0);
    Store s(file);
    // An unreadable file makes listing empty, but a write must throw instead of replacing it.
    EXPECT_TRUE(s->list_sessions().empty());
    EXPECT_THROW(s->upsert_session({.thread_id = "t", .endpoint = "e", .user_id = "u"}), std::exception);
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(fs::read_symlink(file), "s.json");
    // Nothing is backed up from content that could not be read; only the lock file is added.
    EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"s.json", "s.json.lock"}));
}

TEST(HemlinFailures, WriteErrorsReachTheCaller) {
    TempDir dir;
    // A regular file sits where the folder must be created, so creating the folder fails and its
    // std::system_error propagates out of upsert_session.
    dir.write("blocker", "a file where the folder should be");
    Store s(dir.path() / "blocker" / "s.json");
    EXPECT_THROW(s->upsert_session({.thread_id = "t", .endpoint = "e", .user_id = "u"}), std::system_error);
}

TEST(HemlinConcurrency, TwoWritingProcessesNeverTearTheFile) {
    TempDir dir;
    const fs::path file = dir.path() / "sessions.json";
    // The seed makes the file exist as a non-empty array before any reader looks, so every later
    // read must parse as one.
    MirvelHemlin(file.string()).upsert_session({.thread_id = "seed", .endpoint = "e", .user_id = "u"});

    std::vector<pid_t> children;
    for (int writer = 0; writer < 2; ++writer) {
        // Each child makes its own store and runs 60 upserts, each followed by a title update.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int status = 0;
            try {
                MirvelHemlin store(file.string());
                for (int i = 0; i < 60; ++i) {
                    const std::string id = "w" + std::to_string(writer) + "-" + std::to_string(i);
                    store.upsert_session({.thread_id = id, .endpoint = "e", .user_id = "u",
                                          .conversation = std::string(200, 'x')});
                    store.update_conversation(id, "title " + id);
                }
            } catch (...) {
                // Any exception becomes exit status 1, which the parent checks.
                status = 1;
            }
            ::_exit(status);
        }
        children.push_back(pid);
    }
    int reads = 0;
    // Reaps finished children without blocking, expects each to have exited with status 0, and
    // marks it 0 so it is not waited on again. Returns true once both children are reaped.
    auto all_done = [&] {
        for (auto& pid : children) {
            if (pid <= 0) continue;
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                pid = 0;
            }
        }
        return std::all_of(children.begin(), children.end(), [](pid_t p) { return p == 0; });
    };
    bool done = false;
    while (!done) {
        // done is taken before the read, so one more full read happens after both writers have
        // finished.
        done = all_done();
        const std::string text = read_file(file);
        const auto parsed = mirvel::util::parse_json(text);
        // A failed parse, a non-array or an empty array means the reader saw a partly written
        // file.
        ASSERT_TRUE(parsed && parsed->is_array() && !parsed->empty()) << "torn read: " << text.size() << " bytes";
        ++reads;
    }
    EXPECT_GT(reads, 0);
    // Every file left is the history and its lock file: no temporary sibling stays behind.
    EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"sessions.json", "sessions.json.lock"}));
    // The writers took turns: no session of either was lost, and each has its title.
    const Json entries = read_json(file);
    // An entry counts only if its title matches its own id. 120 such entries (two writers times
    // 60) means no upsert or title update of one process was overwritten by the other.
    std::set<std::string> titled;
    for (const auto& entry : entries)
        if (entry.value("conversation", "") == "title " + entry.value("thread_id", "")) titled.insert(entry.value("thread_id", ""));
    EXPECT_EQ(titled.size(), 120u) << entries.size() << " entries";
}
