/*
 * Tests the .env reader and loader. parse_dotenv returns every assignment it can read, in file
 * order and with duplicates, and skips lines it cannot read. load_dotenv reads only the .env in
 * the current directory. It sets variables that are not already present, including ones set to an
 * empty string, and a later duplicate in the file replaces the earlier value.
 */
#include "corvane/startup/dotenv.hpp"

#include "corvane/fd_redirect.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace mirvel::corvane {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

TEST(Dotenv, ParsesAssignments) {
    const struct {
        std::string text;
        Entries expected;
    } cases[] = {
        {"A=1\nB = two words \n", {{"A", "1"}, {"B", "two words"}}},
        {"export A=1\n  export\tB=2", {{"A", "1"}, {"B", "2"}}},
        {"export=1", {{"export", "1"}}},
        {"# comment\n\n   # indented comment\nA=1 # trailing\nB=x#y\n", {{"A", "1"}, {"B", "x#y"}}},
        {"A='single $HOME \\n # not a comment'", {{"A", "single $HOME \\n # not a comment"}}},
        {"A=\"tab\\there\\nnext \\\"q\\\" back\\\\slash \\x\"", {{"A", "tab\there\nnext \"q\" back\\slash \\x"}}},
        {"A=\"two\nlines\"\nB=3", {{"A", "two\nlines"}, {"B", "3"}}},
        {"A=\"quoted\" # comment\r\nB=2\r\n", {{"A", "quoted"}, {"B", "2"}}},
        {"A=${B}", {{"A", "${B}"}}},
        {"EMPTY=\nQ=''", {{"EMPTY", ""}, {"Q", ""}}},
        {"A=1\nA=2", {{"A", "1"}, {"A", "2"}}},
        {"\xEF\xBB\xBF" "A=bom", {{"A", "bom"}}},
        // Unreadable lines are skipped, the rest is read.
        {"no equals sign\nA=1\n=novalue\nB C=1\nD='open\nE=\"x\" trailing\nF=ok", {{"A", "1"}, {"F", "ok"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_dotenv(c.text), c.expected);
    }
}

// Runs `fn` with the working directory `dir`.
template <typename F>
void in_directory(const std::string& dir, F fn) {
    // The previous working directory is restored afterwards so later tests see the original one.
    const auto saved = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    fn();
    std::filesystem::current_path(saved);
}

TEST(Dotenv, LoadsOnlyTheWorkingDirectorysFileAndKeepsSetVariables) {
    testsupport::TempDir root;
    root.write(".env", "DOTENV_TEST_PARENT=parent\n");
    root.write("project/.env", "DOTENV_TEST_NEW=from file\nDOTENV_TEST_SET=from file\nDOTENV_TEST_EMPTY=from file\n"
                               "DOTENV_TEST_TWICE=first\nDOTENV_TEST_TWICE=second\n");
    root.write("project/sub/keep", "");
    // The variables start in a known state: DOTENV_TEST_SET and DOTENV_TEST_EMPTY are present and
    // must survive, while the rest are absent.
    corvane_test::ScopedEnv env({{"DOTENV_TEST_PARENT", std::nullopt},
                                 {"DOTENV_TEST_NEW", std::nullopt},
                                 {"DOTENV_TEST_SET", "from environment"},
                                 {"DOTENV_TEST_EMPTY", ""},
                                 {"DOTENV_TEST_TWICE", std::nullopt}});
    in_directory((root.path() / "project").string(), [] { load_dotenv(); });
    EXPECT_STREQ(::getenv("DOTENV_TEST_NEW"), "from file");
    EXPECT_STREQ(::getenv("DOTENV_TEST_SET"), "from environment");
    EXPECT_STREQ(::getenv("DOTENV_TEST_EMPTY"), "");
    // Both lines of the duplicate are applied in order, so the second value remains.
    EXPECT_STREQ(::getenv("DOTENV_TEST_TWICE"), "second");
    EXPECT_EQ(::getenv("DOTENV_TEST_PARENT"), nullptr);

    // A folder below the project has no .env of its own: nothing is searched upwards.
    ::unsetenv("DOTENV_TEST_NEW");
    in_directory((root.path() / "project" / "sub").string(), [] { load_dotenv(); });
    EXPECT_EQ(::getenv("DOTENV_TEST_NEW"), nullptr);
}

TEST(Dotenv, MissingFileOrFolderNamedDotenvIsNoError) {
    testsupport::TempDir root;
    in_directory(root.str(), [] { EXPECT_NO_THROW(load_dotenv()); });
    // A directory named .env is passed over like a missing file.
    std::filesystem::create_directory(root.path() / ".env");
    in_directory(root.str(), [] { EXPECT_NO_THROW(load_dotenv()); });
}

}  // namespace
}  // namespace mirvel::corvane
