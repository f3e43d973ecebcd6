// The agent's questions answered without a terminal: standard input is a file,
// so every run answers by itself, and the test agent service records the one
// answer message it gets.

#include "session_fixture.hpp"
#include "util/json_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace session_e2e;
using testsupport::FakeServices;
using testsupport::TempDir;

namespace {

// The second question has no options, so an automatic run fills it with the free-form answer
// "later" while the others take their first option.
const Json THREE_QUESTIONS = Json::array({
    {{"question", "Which colour?"}, {"options", options({"Red", "Blue"})}},
    {{"question", "Why?"}},
    {{"question", "Which size?"}, {"options", options({"S", "M", "L"})}},
});

}  // namespace

// Each case runs once in a fresh home against a fresh fake service, with standard input from the
// case's text. It checks exit status 0, that no interactive prompt text appears, and that exactly
// one answer message reached the service.
TEST(AskAnsweredAutomatically, OneAnswerMessagePerRequest) {
    struct Case {
        std::string name;
        Json questions;
        std::vector<std::string> args;  // after the service options
        std::string input;
        Json answers;
    };
    // These cases show that options with an empty label, or no label at all, count as no options.
    // A repeated question text keeps its first position but takes the value from its later
    // occurrence.
    const std::vector<Case> cases = {
        {"one-shot: first options and the built-in free-form answer", THREE_QUESTIONS, {"--query", "q"}, "",
         Json{{"Which colour?", "Red"}, {"Why?", "later"}, {"Which size?", "S"}}},
        {"shell reading lines from a file answers by itself too", THREE_QUESTIONS, {}, "q\n",
         Json{{"Which colour?", "Red"}, {"Why?", "later"}, {"Which size?", "S"}}},
        {"options without labels make a free-form question",
         Json::array({{{"question", "Why?"}, {"options", Json::array({{{"label", ""}}, Json::object()})}}}),
         {"--query", "q"}, "", Json{{"Why?", "later"}}},
        {"the same text twice: one entry, the later answer, the first place",
         Json::array({{{"question", "Same?"}, {"options", options({"A", "B"})}},
                      {{"question", "Other?"}, {"options", options({"X"})}},
                      {{"question", "Same?"}}}),
         {"--query", "q"}, "", Json{{"Same?", "later"}, {"Other?", "X"}}},
        {"a request without questions still gets its answer message", Json::array(), {"--query", "q"}, "",
         Json::object()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        FakeServices services(with_user_service({{"agent", asking_agent(c.questions)}}));
        const auto r = testsupport::run_mirvel(service_args(services, c.args), home.str(), service_env(services),
                                               c.input);
        // Output and error streams are joined, so a message on either stream is caught.
        const std::string shown = r.out + r.err;
        EXPECT_EQ(r.status, 0) << shown;
        EXPECT_TRUE(contains(shown, "Thanks, noted.")) << shown;
        // Plain output of a run that answers by itself: nothing of the answering shows.
        for (const char* hidden : {"Agent asked for input", "auto-selected", "auto-filled", "Your answer"})
            EXPECT_FALSE(contains(shown, hidden)) << hidden << "\n" << shown;

        // A request with no questions still produces exactly one message, carrying an empty
        // answers object.
        const auto sent = answer_frames(services);
        ASSERT_EQ(sent.size(), 1u) << shown;
        // Comparing key lists checks the order of the fields, not just their presence.
        EXPECT_EQ(keys_of(sent[0]), (std::vector<std::string>{"type", "message_id", "answers"}));
        EXPECT_EQ(sent[0]["message_id"], "ask-7");
        EXPECT_EQ(sent[0]["answers"], c.answers);
        // Comparing the key lists again makes the answers follow question order, which comparing
        // the objects alone need not check.
        EXPECT_EQ(keys_of(sent[0]["answers"]), keys_of(c.answers));
    }
}
