/*
 * Unit checks of helpers used when a CLI session starts and runs. They cover the decision taken
 * when a thread binding arrives during replay, the debug line that shows the websocket URL with
 * the token cut short, and detection of the current git branch. The git test builds a real
 * repository in a temporary directory and skips itself when git cannot run.
 */
#include "corvane/session/run_cli.hpp"
#include "corvane/startup/runtime_config.hpp"
#include "corvane/session/ops.hpp"

#include "support/support.hpp"

#include <gtest/gtest.h>

using namespace mirvel::corvane;

// Arguments: replay pending, thread active, is_new, prompt held. While replay is pending, is_new
// false starts replay, true releases, and unknown releases unless the thread is active. Without
// pending replay nothing happens unless the prompt is held. With the prompt held, an inactive
// thread releases on true or unknown, and an active one releases only on true.
TEST(SessionReplay, BindingDecision) {
    using A = ReplayAction;
    struct Case {
        bool pending, active;
        std::optional<bool> is_new;
        bool prompt_held;
        A expected;
    };
    const Case cases[] = {
        {true, false, false, true, A::start_replay},
        {true, true, false, true, A::start_replay},
        {true, true, true, true, A::release},
        {true, true, std::nullopt, true, A::nothing},
        {true, false, true, true, A::release},
        {true, false, std::nullopt, true, A::release},
        {false, true, true, true, A::release},
        {false, true, false, true, A::nothing},
        {false, true, std::nullopt, true, A::nothing},
        {false, false, false, false, A::nothing},
        {false, false, true, false, A::nothing},
        // A fresh thread after a reconnect: the held prompt comes back.
        {false, false, true, true, A::release},
        {false, false, std::nullopt, true, A::release},
    };
    // The failure line packs the case as digits, with -1 standing for an unknown is_new.
    for (const auto& c : cases)
        EXPECT_EQ(_replay_binding_action(c.pending, c.active, c.is_new, c.prompt_held), c.expected)
            << c.pending << c.active << (c.is_new ? int(*c.is_new) : -1) << c.prompt_held;
}

// Trailing slashes on the URL are dropped and the user id is appended as a path segment.
// User_language appears only for a non-empty language. The token shows its first 8 characters only
// when it has at least 24: 26 and 24 characters give "abcdefgh…", while 23 and "short" give just
// "…".
TEST(SessionRun, DebugLineShowsAtMostTheStartOfALongToken) {
    RuntimeConfig cfg;
    cfg.url = "ws://h/agent/ws//";
    cfg.user_id = "u1";
    cfg.thread_id = "t1";
    struct Case {
        std::optional<std::string> language;
        std::string token;
        std::string expected_query;
    };
    const Case cases[] = {
        {"en", "abcdefghijklmnopqrstuvwxyz", "thread_id=t1&User_language=en&userToken=abcdefgh…"},
        {std::nullopt, "abcdefghijklmnopqrstuvwx", "thread_id=t1&userToken=abcdefgh…"},
        {std::nullopt, "abcdefghijklmnopqrstuvw", "thread_id=t1&userToken=…"},
        {"", "short", "thread_id=t1&userToken=…"},
    };
    for (const auto& c : cases) {
        cfg.language = c.language;
        cfg.token = c.token;
        EXPECT_EQ(_build_debug_line(cfg),
                  "[dim]debug: session_id=t1  user_id=u1\n  ws_url: ws://h/agent/ws/u1?" + c.expected_query + "[/dim]");
    }
}

// A plain directory and a missing path both give "-". After git init on branch feature/x and one
// empty commit, the branch name is returned.
TEST(SessionRun, GitBranchOrDash) {
    testsupport::TempDir dir;
    EXPECT_EQ(_detect_git_branch(dir.str()), "-");
    EXPECT_EQ(_detect_git_branch((dir.path() / "missing").string()), "-");
    const auto git = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"git", "-C", dir.str()});
        mirvel::util::ProcessOptions options;
        // Pointing the global config at /dev/null keeps the user's own git settings out of the
        // test.
        options.env["GIT_CONFIG_GLOBAL"] = "/dev/null";
        return mirvel::util::run_process(args, options).exit_status;
    };
    // Skips instead of failing when git cannot be run.
    if (git({"init", "-q", "-b", "feature/x"}) != 0) GTEST_SKIP() << "git is not available";
    // Author identity is passed inline because the blanked global config supplies none.
    git({"-c", "user.email=t@example.com", "-c", "user.name=t", "commit", "-q", "--allow-empty", "-m", "first"});
    EXPECT_EQ(_detect_git_branch(dir.str()), "feature/x");
}
