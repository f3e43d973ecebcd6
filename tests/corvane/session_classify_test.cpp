/*
 * Table-driven checks of the session's message classification helpers. _normalize_message_type
 * turns a raw JSON type value into canonical text. The two predicates decide from a message's type
 * and status whether it counts as turn activity and whether it is shown to the user, with plain
 * output off and on. Every expectation streams the case's JSON dump, so a failure names its input.
 */
#include "corvane/session/classify.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using mirvel::corvane::_message_counts_as_completion_activity;
using mirvel::corvane::_message_is_user_visible_output;
using mirvel::corvane::_normalize_message_type;
using Json = mirvel::util::Json;

// Empty-like values (null, "", false, 0, an empty array) all give "", while other scalars become
// text: 42 gives "42" and true gives "True". Spelling variants fold to one name: "ask_user_input"
// and "askuserinput" give "ask_message", and "collect-plan" and "collect_plan" give
// "collection_plan". Case is kept, so "Complete" stays "Complete".
TEST(SessionClassify, NormalizeFoldsVariantsAndEmptyValues) {
    struct Case {
        Json raw;
        std::string expected;
    };
    const Case cases[] = {
        {Json(), ""},
        {Json(""), ""},
        {Json(false), ""},
        {Json(0), ""},
        {Json::array(), ""},
        {Json("ask_user_input"), "ask_message"},
        {Json("askuserinput"), "ask_message"},
        {Json("collect-plan"), "collection_plan"},
        {Json("collect_plan"), "collection_plan"},
        {Json("Complete"), "Complete"},
        {Json(42), "42"},
        {Json(true), "True"},
    };
    // The dump after << prints the raw value of the case that failed.
    for (const auto& c : cases) EXPECT_EQ(_normalize_message_type(c.raw), c.expected) << c.raw.dump();
    // A bare nullptr converts to a null Json, so it must give the same "" as Json().
    EXPECT_EQ(_normalize_message_type(nullptr), "");
}

// Control and progress types such as metadata, config, complete, terminated, heartbeat and
// agent_thinking are neither activity nor visible output. The match is exact: "Complete" and "
// complete" count as ordinary visible messages, as do a missing or empty type. Plain output also
// hides tool messages and some ask and subagent messages, depending on their status. For example,
// subagent "error" and ask_user_input "answered" stay visible, while "failed ", "pending" and
// "ANSWERED" do not.
TEST(SessionClassify, ActivityAndVisibilityByTypeAndMode) {
    struct Case {
        Json msg;
        bool activity;
        bool visible;        // plain output off
        bool visible_plain;  // plain output on
    };
    const Case cases[] = {
        {Json::object(), true, true, true},
        {{{"type", ""}}, true, true, true},
        {{{"type", false}}, true, true, true},
        {{{"type", "metadata"}}, false, false, false},
        {{{"type", "config"}}, false, false, false},
        {{{"type", "topic_message"}}, false, false, false},
        {{{"type", "complete"}}, false, false, false},
        {{{"type", "terminated"}}, false, false, false},
        {{{"type", "_connection_error"}}, false, false, false},
        {{{"type", "Complete"}}, true, true, true},
        {{{"type", " complete"}}, true, true, true},
        {{{"type", 7}}, true, true, true},
        {{{"type", "heartbeat"}}, false, false, false},
        {{{"type", "agent_thinking"}}, false, false, false},
        {{{"type", "step_progress"}}, false, false, false},
        {{{"type", "resume_complete"}}, true, true, true},
        {{{"type", "_raw"}, {"raw", "x"}}, true, true, true},
        {{{"type", "tool_completed"}}, true, true, false},
        {{{"type", "tool_execution"}}, true, true, false},
        {{{"type", "tool_progress"}}, true, true, false},
        {{{"type", "subagent_message"}, {"status", "error"}}, true, true, true},
        {{{"type", "subagent_message"}, {"status", "failed "}}, true, true, false},
        {{{"type", "mcp_message"}, {"status", "completed"}}, true, true, false},
        {{{"type", "ask_user_input"}, {"status", "answered"}}, true, true, true},
        {{{"type", "ask_user_input"}, {"status", "pending"}}, true, true, false},
        {{{"type", "ask_message"}}, true, true, false},
        {{{"type", "ask_message"}, {"status", "ANSWERED"}}, true, true, false},
        {{{"type", "askuserinput"}, {"status", "called"}}, true, true, true},
        {{{"type", "collect-plan"}}, true, true, true},
        {{{"type", "answer"}, {"content", "hi"}}, true, true, true},
    };
    // Each message is checked three ways against one row: activity, visibility without plain
    // output, and visibility with it.
    for (const auto& c : cases) {
        EXPECT_EQ(_message_counts_as_completion_activity(c.msg), c.activity) << c.msg.dump();
        EXPECT_EQ(_message_is_user_visible_output(c.msg, false), c.visible) << c.msg.dump();
        EXPECT_EQ(_message_is_user_visible_output(c.msg, true), c.visible_plain) << c.msg.dump();
    }
}
