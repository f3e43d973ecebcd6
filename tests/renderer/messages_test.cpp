// What each kind of message shows, in the terminal profile (colour off and on)
// and in the chat profile.

#include "capture.hpp"

#include <gtest/gtest.h>

namespace {

using namespace renderer_test;

// One message with its expected output in both profiles; an empty string means the profile prints
// nothing for it.
struct MessageCase {
    const char* name;
    Json msg;
    std::string terminal;  // terminal profile, colour off, live status off
    std::string im;        // chat profile
};

// Live status is turned off so that no spinner or status line enters the capture. Deferred output
// is flushed so that answer text held back by the renderer is included.
std::string show(const Json& msg, bool im, bool color = false) {
    Capture capture;
    r::StreamRenderer renderer(options_for({.im = im, .color = color}));
    renderer.set_live_status_enabled(false);
    renderer.render_message(msg);
    renderer.flush_deferred_output();
    return capture.take();
}

class MessageGolden : public testing::TestWithParam<MessageCase> {};

// Terminal profile with colour off, which is the `terminal` column.
TEST_P(MessageGolden, Terminal) { EXPECT_EQ(show(GetParam().msg, false), GetParam().terminal); }
// The chat profile prints the markdown source rather than rendered text, as the answer_markdown
// case shows with "**world**".
TEST_P(MessageGolden, Chat) { EXPECT_EQ(show(GetParam().msg, true), GetParam().im); }
// Colour adds styles and changes no text.
TEST_P(MessageGolden, TerminalColour) {
    // The expected strings are the colourless ones, so after without_sgr strips the SGR sequences
    // the coloured output must match them exactly.
    EXPECT_EQ(without_sgr(show(GetParam().msg, false, true)), GetParam().terminal);
}

// One question with two options, shared by the question cases and the chat visibility cases.
const Json QUESTION = Json::array({Json{{"question", "Which?"}, {"options", Json::array({"a", "b"})}}});

// The text is looked up in content, text, payload.answer or data.output, and content parts are
// joined in order. Unknown types and non-object messages show a "·" line with their JSON in the
// terminal and nothing in chat. Most progress, tool and lifecycle kinds are silent in chat;
// failures, answered questions and plans are shown there in bold markdown.
INSTANTIATE_TEST_SUITE_P(
    Types, MessageGolden,
    testing::Values(
        MessageCase{"answer_markdown", Json{{"type", "answer"}, {"content", "Hello **world**"}}, "Hello world\n",
                    "Hello **world**\n"},
        MessageCase{"no_type", Json{{"text", "plain"}}, "plain\n", "plain\n"},
        MessageCase{"numeric_type", Json{{"type", 5}, {"text", "five"}}, "five\n", "five\n"},
        MessageCase{"text_in_payload", Json{{"type", "final"}, {"payload", {{"answer", "From payload"}}}}, "From payload\n",
                    "From payload\n"},
        MessageCase{"text_in_data", Json{{"type", "final"}, {"data", {{"output", "From data"}}}}, "From data\n",
                    "From data\n"},
        MessageCase{"content_parts",
                    Json{{"type", "message"},
                         {"content", Json::array({Json{{"type", "text"}, {"text", "A"}}, Json{{"type", "text"}, {"text", "B"}}})}},
                    "AB\n", "AB\n"},
        MessageCase{"unknown_shape", Json{{"type", "weird"}, {"foo", 1}}, "· weird {\"foo\": 1}\n", ""},
        MessageCase{"metadata", Json{{"type", "metadata"}, {"thread_id", "t"}}, "", ""},
        MessageCase{"topic", Json{{"type", "topic_message"}, {"message", "Title"}}, "", ""},
        MessageCase{"thinking", Json{{"type", "agent_thinking"}, {"content", "hmm"}}, "✻ Thinking… (/thinking shows it)\n",
                    ""},
        MessageCase{"commentary", Json{{"type", "commentary"}, {"content", "Looking around"}}, "Looking around\n", ""},
        MessageCase{"step", Json{{"type", "step_started"}, {"title", "Search"}, {"content", "querying"}},
                    "· Search — querying\n", ""},
        MessageCase{"tool_start",
                    Json{{"type", "tool_execution"}, {"tool_name", "grep"}, {"arguments", {{"q", "x"}}}, {"id", "t1"}},
                    "⚙ grep {\"q\": \"x\"}\n", ""},
        MessageCase{"tool_progress", Json{{"type", "tool_progress"}, {"tool_name", "grep"}, {"content", "50%"}},
                    "  ⋯ grep: 50%\n", ""},
        MessageCase{"tool_done", Json{{"type", "tool_completed"}, {"tool", {{"name", "grep"}}}, {"result", "3 matches"}},
                    "✓ grep 3 matches\n", ""},
        MessageCase{"tool_failed",
                    Json{{"type", "tool_completed"}, {"tool_name", "grep"}, {"status", "failed"}, {"error", "boom"}},
                    "✗ grep boom\n", ""},
        MessageCase{"subagent_running",
                    Json{{"type", "subagent_message"}, {"name", "researcher"}, {"status", "running"}, {"content", "reading"}},
                    "↳ subagent researcher running · reading\n", ""},
        MessageCase{"subagent_error",
                    Json{{"type", "subagent_message"}, {"name", "researcher"}, {"status", "error"}, {"content", "timeout"}},
                    "✗ subagent researcher error · timeout\n", "subagent researcher failed: timeout\n"},
        MessageCase{"mcp_failed", Json{{"type", "mcp_message"}, {"server", "files"}, {"status", "failed"}},
                    "✗ MCP files failed\n", "MCP files failed\n"},
        MessageCase{"skill_done", Json{{"type", "skill_message"}, {"skill", "pdf"}, {"status", "completed"}},
                    "✓ skill pdf completed\n", ""},
        MessageCase{"question_pending", Json{{"type", "ask_user_input"}, {"message_id", "q1"}, {"questions", QUESTION}}, "",
                    ""},
        MessageCase{"question_called",
                    Json{{"type", "ask_message"}, {"message_id", "q1"}, {"status", "called"}, {"questions", QUESTION}}, "",
                    "**Question:** Which?\n- a\n- b\n"},
        MessageCase{"question_answered",
                    Json{{"type", "askuserinput"},
                         {"status", "answered"},
                         {"questions", QUESTION},
                         {"answers", {{"Which?", "a"}}}},
                    "✓ Which? → a\n", "**Answered:** Which? → a\n"},
        MessageCase{"question_failed", Json{{"type", "ask_message"}, {"status", "failed"}, {"questions", QUESTION}},
                    "✗ Question failed: Which?\n", "**Question failed:** Which?\n"},
        MessageCase{"question_cancelled", Json{{"type", "ask_message"}, {"status", "cancelled"}, {"questions", QUESTION}},
                    "– Question cancelled: Which?\n", ""},
        MessageCase{"collection_plan",
                    Json{{"type", "collect-plan"},
                         {"title", "Sources"},
                         {"plan",
                          Json::array({Json{{"title", "A"}, {"status", "done"}}, Json{{"title", "B"}, {"status", "in_progress"}},
                                       "C"})}},
                    "Plan · Sources (1/3)\n  ☑ A\n  ◐ B\n  ☐ C\n",
                    "**Plan: Sources** (1/3)\n- [x] A\n- [ ] B (in progress)\n- [ ] C\n"},
        MessageCase{"complete", Json{{"type", "complete"}}, "", ""},
        MessageCase{"complete_failed", Json{{"type", "complete"}, {"status", "error"}, {"error", "quota"}},
                    "✗ Turn failed · quota\n", ""},
        MessageCase{"terminated", Json{{"type", "terminated"}, {"reason", "user"}}, "■ Turn terminated · user\n", ""},
        MessageCase{"connection_error", Json{{"type", "_connection_error"}, {"error_message", "reset"}},
                    "✗ Connection lost\n", ""},
        MessageCase{"raw_frame", Json{{"type", "_raw"}, {"raw", "not json"}}, "not json\n", "not json\n"},
        MessageCase{"resume_complete", Json{{"type", "resume_complete"}}, "", ""},
        MessageCase{"resume_complete_text", Json{{"type", "resume_complete"}, {"message", "History loaded"}},
                    "History loaded\n", "History loaded\n"},
        MessageCase{"error_type", Json{{"type", "error"}, {"message", "bad request"}}, "✗ bad request\n", "bad request\n"},
        MessageCase{"user_query_echo", Json{{"type", "query"}, {"query", "what?"}}, "› what?\n", "what?\n"},
        MessageCase{"not_an_object", Json::array({1, 2}), "· message: [1, 2]\n", ""}),
    [](const testing::TestParamInfo<MessageCase>& info) { return info.param.name; });

// Expected escapes: tool lines get a cyan icon (red for an error) and a bold name, and notices are
// yellow.
TEST(MessageColour, StylesMarkTheKindOfLine) {
    Capture capture;
    r::StreamRenderer renderer(options_for({.color = true}));
    renderer.set_live_status_enabled(false);
    renderer.render_message(Json{{"type", "tool_execution"}, {"tool_name", "grep"}});
    // No flush is needed for a tool line, which is written as soon as it is rendered.
    EXPECT_EQ(capture.take(), "\x1b[36m⚙\x1b[0m \x1b[1mgrep\x1b[0m\n");
    renderer.render_message(Json{{"type", "tool_completed"}, {"tool_name", "grep"}, {"status", "error"}});
    EXPECT_EQ(capture.take(), "\x1b[31m✗\x1b[0m \x1b[1mgrep\x1b[0m\n");
    renderer.render_message(Json{{"type", "answer"}, {"content", "**b** `c`"}});
    renderer.flush_deferred_output();
    // The leading newline separates the answer from the tool lines before it; answer output
    // appears only after the flush.
    EXPECT_EQ(capture.take(), "\n\x1b[1mb\x1b[0m \x1b[36mc\x1b[0m\n");
    renderer.render_session_notice("careful", true);
    // The second argument marks the notice as a warning, which adds the yellow "⚠ " prefix.
    EXPECT_EQ(capture.take(), "\n\x1b[33m⚠ \x1b[0m\x1b[33mcareful\x1b[0m\n");
}

// A tool line, a rendered heading and emphasis, and an invocation error must all come out without
// a single escape byte.
TEST(MessageColour, NoColourConsoleWritesNoEscapes) {
    Capture capture;
    r::StreamRenderer renderer(options_for({.color = false}));
    renderer.set_live_status_enabled(false);
    renderer.render_message(Json{{"type", "tool_execution"}, {"tool_name", "grep"}});
    renderer.render_message(Json{{"type", "answer"}, {"content", "# H\n\n*x*"}});
    renderer.render_invocation_error({.summary = "Failed.", .hint = "Retry.", .detail = "why"});
    EXPECT_EQ(capture.take().find('\x1b'), std::string::npos);
}

// Messages that a chat reader sees are exactly those the session counts as
// user-visible output with plain output on, so that "No final answer
// received." agrees with what was shown.
TEST(ChatProfile, PrintsOnlyUserVisibleOutput) {
    struct Case {
        Json msg;
        bool visible;
    };
    // Types and statuses match exactly: "Answered" and "failed " are not the statuses that print
    // in chat. "Complete" and " complete" are not the silent type, so their content prints like an
    // untyped message.
    const std::vector<Case> cases = {
        {Json{{"type", "answer"}, {"content", "x"}}, true},
        {Json{{"content", "x"}}, true},
        {Json{{"type", "_raw"}, {"raw", "x"}}, true},
        {Json{{"type", "collection_plan"}, {"plan", Json::array({"a"})}}, true},
        {Json{{"type", "ask_message"}, {"status", "answered"}, {"questions", QUESTION}}, true},
        {Json{{"type", "ask_message"}, {"status", "called"}, {"questions", QUESTION}}, true},
        {Json{{"type", "ask_message"}, {"status", "pending"}, {"questions", QUESTION}}, false},
        {Json{{"type", "ask_message"}, {"status", "Answered"}, {"questions", QUESTION}}, false},
        {Json{{"type", "ask_message"}, {"questions", QUESTION}}, false},
        {Json{{"type", "subagent_message"}, {"status", "error"}, {"content", "x"}}, true},
        {Json{{"type", "subagent_message"}, {"status", "failed "}, {"content", "x"}}, false},
        {Json{{"type", "mcp_message"}, {"status", "completed"}, {"content", "x"}}, false},
        {Json{{"type", "tool_completed"}, {"content", "x"}}, false},
        {Json{{"type", "tool_execution"}, {"content", "x"}}, false},
        {Json{{"type", "tool_progress"}, {"content", "x"}}, false},
        {Json{{"type", "agent_thinking"}, {"content", "x"}}, false},
        {Json{{"type", "commentary"}, {"content", "x"}}, false},
        {Json{{"type", "step_progress"}, {"content", "x"}}, false},
        {Json{{"type", "complete"}, {"content", "x"}}, false},
        {Json{{"type", "terminated"}, {"content", "x"}}, false},
        {Json{{"type", "_connection_error"}, {"error_message", "x"}}, false},
        {Json{{"type", "topic_message"}, {"message", "x"}}, false},
        {Json{{"type", "Complete"}, {"content", "x"}}, true},
        {Json{{"type", " complete"}, {"content", "x"}}, true},
    };
    for (const auto& c : cases) {
        const std::string out = show(c.msg, true);
        // On failure the message JSON and what was printed are shown, since the loop carries no
        // case names.
        EXPECT_EQ(!out.empty(), c.visible) << c.msg.dump() << " printed: " << out;
    }
}

// With historical replay on, each render_message call with the replay flag returns no value and
// prints nothing in chat, including after both flushes.
TEST(ChatProfile, ReplayedHistoryPrintsNothing) {
    Capture capture;
    r::StreamRenderer renderer(options_for({.im = true}));
    renderer.begin_historical_replay();
    for (const Json& msg : {Json{{"type", "answer"}, {"content", "old answer"}},
                            Json{{"type", "ask_message"}, {"status", "answered"}, {"questions", QUESTION}},
                            Json{{"type", "ask_message"}, {"message_id", "q"}, {"questions", QUESTION}},
                            Json{{"type", "collection_plan"}, {"plan", Json::array({"a"})}},
                            Json{{"type", "_raw"}, {"raw", "x"}}, Json{{"type", "complete"}}})
        EXPECT_FALSE(renderer.render_message(msg, true).has_value());
    renderer.flush_pending_historical_asks();
    renderer.flush_deferred_output();
    EXPECT_EQ(capture.take(), "");
}

TEST(ChatProfile, BlocksAreSeparatedAndNoticesArePlain) {
    Capture capture;
    r::StreamRenderer renderer(options_for({.im = true}));
    // Each answer has its own id, so they are separate blocks, joined with one blank line.
    renderer.reset_turn_state();
    renderer.render_message(Json{{"type", "answer"}, {"id", "a"}, {"content", "First."}});
    renderer.render_message(Json{{"type", "answer"}, {"id", "b"}, {"content", "Second."}});
    renderer.flush_deferred_output();
    renderer.render_session_notice("thread_id=t | reuse with --thread-id t or /resume t");
    // In chat a warning notice gets a plain "Warning: " prefix instead of the coloured terminal
    // one.
    renderer.render_session_notice("requested thread a, server resumed b", true);
    EXPECT_EQ(capture.take(),
              "First.\n\nSecond.\n\nthread_id=t | reuse with --thread-id t or /resume t\n\n"
              "Warning: requested thread a, server resumed b\n");
}

}  // namespace
