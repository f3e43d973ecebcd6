// The per-turn model on its own: what messages mean, with no output and no
// escape codes.

#include "agent_messages.hpp"
#include "renderer/turn_model.hpp"

#include <gtest/gtest.h>

namespace {

using mirvel::util::Json;
namespace r = mirvel::renderer;

using renderer_test::delta;

std::vector<r::TextChunk> chunks(const std::vector<r::Event>& events) {
    std::vector<r::TextChunk> out;
    for (const auto& event : events)
        if (const auto* chunk = std::get_if<r::TextChunk>(&event)) out.push_back(*chunk);
    return out;
}

template <typename T>
std::vector<T> all_of(const std::vector<r::Event>& events) {
    std::vector<T> out;
    for (const auto& event : events)
        if (const auto* e = std::get_if<T>(&event)) out.push_back(*e);
    return out;
}

// Shows how a paragraph boundary splits streamed text. "First para" has no blank line yet, so the
// first apply hands out nothing and keeps it as open text. The second delta completes "First
// paragraph.\n\n", which is handed out as one chunk marked first but not last. "Second" stays
// open, and settle later hands it out marked last.
TEST(TurnModel, CompleteBlocksAreHandedOutAndTheOpenTailIsKept) {
    r::TurnModel model;
    model.begin_turn();
    EXPECT_TRUE(chunks(model.apply(delta("First para"), false).events).empty());
    ASSERT_TRUE(model.open_text());
    EXPECT_EQ(model.open_text()->text, "First para");
    const auto out = chunks(model.apply(delta("graph.\n\nSecond"), false).events);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].text, "First paragraph.\n\n");
    EXPECT_TRUE(out[0].first);
    EXPECT_FALSE(out[0].last);
    EXPECT_EQ(model.open_text()->text, "Second");
    EXPECT_FALSE(model.open_text()->joined);
    const auto settled = chunks(model.settle());
    ASSERT_EQ(settled.size(), 1u);
    EXPECT_EQ(settled[0].text, "Second");
    EXPECT_FALSE(settled[0].first);
    EXPECT_TRUE(settled[0].last);
    EXPECT_FALSE(model.open_text());
    // A final copy of the whole text under another message is not shown again.
    EXPECT_TRUE(chunks(model.apply(Json{{"type", "final_answer"}, {"content", "First paragraph.\n\nSecond"}}, false).events).empty());
}

// With open_block_limit 256, a block that never reaches a blank line must still be handed out in
// pieces. The checks allow 16 bytes above the limit for each piece and for the open tail.
TEST(TurnModel, LongOpenBlockIsHandedOutInBoundedPieces) {
    struct Case {
        const char* name;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"lines", [] {
             std::string t;
             for (int i = 0; i < 200; ++i) t += "line " + std::to_string(i) + "\n";
             return t;
         }()},
        {"words", [] {
             std::string t;
             for (int i = 0; i < 300; ++i) t += "word" + std::to_string(i) + " ";
             return t;
         }()},
        {"one word", std::string(5000, 'z')},
        {"wide characters", [] {
             std::string t;
             for (int i = 0; i < 1000; ++i) t += "語";
             return t;
         }()},
    };
    // Each case uses a fresh model, so the first piece of each text must be the only one not
    // marked joined.
    for (const auto& c : cases) {
        r::TurnModel model(r::TurnModelOptions{.open_block_limit = 256});
        model.begin_turn();
        std::string shown;
        std::size_t pieces = 0;
        // Feeds the text in deltas of about 7 bytes. For "語", which is three bytes per character,
        // the first delta runs from byte 0 to byte 9: bytes 7 and 8 are continuation bytes, so end
        // moves past them.
        for (std::size_t i = 0; i < c.text.size(); i += 7) {
            // Deltas are whole characters, as JSON strings carry them.
            std::size_t end = std::min(i + 7, c.text.size());
            while (end < c.text.size() && (static_cast<unsigned char>(c.text[end]) & 0xC0) == 0x80) ++end;
            const std::string piece = c.text.substr(i, end - i);
            // Sets i to end - 7 so that the loop's i += 7 resumes exactly at end, whatever the
            // widening added.
            i = end - 7;
            // Every piece after the first continues the same block, so only the very first chunk
            // may have joined false.
            for (const auto& chunk : chunks(model.apply(delta(piece), false).events)) {
                EXPECT_LE(chunk.text.size(), 256u + 16) << c.name;
                EXPECT_EQ(chunk.joined, pieces > 0) << c.name;
                shown += chunk.text;
                ++pieces;
            }
            if (const auto open = model.open_text()) {
                EXPECT_LE(open->text.size(), 256u + 16) << c.name;
            }
        }
        // settle hands out what is still open. The pieces joined together must equal the input
        // byte for byte, so cutting neither drops nor duplicates anything.
        for (const auto& chunk : chunks(model.settle())) shown += chunk.text;
        // The lines case is 1690 bytes, so a 256-byte limit forces well over three pieces.
        EXPECT_GT(pieces, 3u) << c.name;
        EXPECT_EQ(shown, c.text) << c.name;
    }
}

TEST(TurnModel, StepsAreNamedOnceAndTheirProgressKeepsTheirName) {
    r::TurnModel model;
    model.begin_turn();
    // The first step_started names a step, so it is reported with new_title set.
    auto steps = all_of<r::StepReported>(model.apply(Json{{"type", "step_started"}, {"title", "Search"}}, false).events);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_TRUE(steps[0].new_title);
    // Progress without a title keeps the current step's name. Its content becomes the activity
    // detail, giving {"Search", "3 of 5"}.
    steps = all_of<r::StepReported>(model.apply(Json{{"type", "step_progress"}, {"content", "3 of 5"}}, false).events);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_FALSE(steps[0].new_title);
    EXPECT_EQ(model.activity(), (r::Activity{"Search", "3 of 5"}));
    // Progress that repeats the current step's title does not count as a new title.
    steps = all_of<r::StepReported>(model.apply(Json{{"type", "step_progress"}, {"title", "Search"}}, false).events);
    EXPECT_FALSE(steps.at(0).new_title);
    model.apply(Json{{"type", "tool_execution"}, {"tool_name", "grep"}, {"id", "t"}}, false);
    EXPECT_EQ(model.activity().label, "Running grep");
    // Commentary is a text of its own, not a thought.
    const auto text = chunks(model.apply(Json{{"type", "commentary"}, {"content", "Looking.\n\nMore"}}, false).events);
    ASSERT_EQ(text.size(), 1u);
    EXPECT_EQ(text[0].role, r::TextRole::commentary);
    // After commentary, the activity goes back to the step's title with an empty detail, replacing
    // the tool label.
    EXPECT_EQ(model.activity(), (r::Activity{"Search", ""}));
    // With no step in the turn, the commentary leaves the label at LABEL_WORKING.
    r::TurnModel fresh;
    fresh.begin_turn();
    fresh.apply(Json{{"type", "commentary"}, {"content", "Looking."}}, false);
    EXPECT_EQ(fresh.activity().label, r::LABEL_WORKING);
}

TEST(TurnModel, PlanChangesAreReportedOnceAndTheLatestIsKept) {
    r::TurnModel model;
    model.begin_turn();
    const Json one{{"type", "collection_plan"}, {"plan", Json::array({"a", "b"})}};
    const Json two{{"type", "collection_plan"}, {"plan", Json::array({Json{{"title", "a"}, {"status", "done"}}, "b"})}};
    // Applying an identical plan a second time reports no change. The second plan differs because
    // its first item is an object with a status.
    EXPECT_EQ(all_of<r::PlanChanged>(model.apply(one, false).events).size(), 1u);
    EXPECT_EQ(all_of<r::PlanChanged>(model.apply(one, false).events).size(), 0u);
    EXPECT_EQ(all_of<r::PlanChanged>(model.apply(two, false).events).size(), 1u);
    ASSERT_TRUE(model.plan());
    // An item's "done" status maps to ItemState::done, while plain string items have no status.
    EXPECT_EQ(model.plan()->items.at(0).state, r::ItemState::done);
    // clear_turn drops the plan along with the rest of the turn.
    model.clear_turn();
    EXPECT_FALSE(model.plan());
}

TEST(TurnModel, AnsweredQuestionCarriesItsAnswer) {
    struct Case {
        Json msg;
        std::vector<std::pair<std::string, std::string>> answers;
    };
    // The answer can come from several places, each expected to yield the pairs shown. It can be
    // an answers map keyed by question, an answer inside the question object, or a selected list
    // whose strings and label objects are joined with ", ". It can also be a top-level answer, or
    // an answers array nested under payload. With no answer at all, the outcome is still reported,
    // but with no pairs.
    const std::vector<Case> cases = {
        {Json{{"questions", Json::array({"Pick?"})}, {"answers", {{"Pick?", "Blue"}}}}, {{"Pick?", "Blue"}}},
        {Json{{"questions", Json::array({Json{{"question", "Pick?"}, {"answer", "Blue"}}})}}, {{"Pick?", "Blue"}}},
        {Json{{"questions", Json::array({Json{{"question", "Pick?"}, {"selected", Json::array({"A", Json{{"label", "B"}}})}}})}},
         {{"Pick?", "A, B"}}},
        {Json{{"questions", Json::array({"Pick?"})}, {"answer", "Red"}}, {{"Pick?", "Red"}}},
        {Json{{"payload", {{"questions", Json::array({"Pick?"})}, {"answers", Json::array({Json{{"question", "Pick?"}, {"answer", "Green"}}})}}}},
         {{"Pick?", "Green"}}},
        {Json{{"questions", Json::array({"Pick?"})}}, {}},
    };
    // Copies each case so that type and status can be added. No begin_turn is called, and the
    // outcome is still produced.
    for (auto c : cases) {
        c.msg["type"] = "ask_message";
        c.msg["status"] = "answered";
        r::TurnModel model;
        const auto outcomes = all_of<r::QuestionOutcome>(model.apply(c.msg, false).events);
        ASSERT_EQ(outcomes.size(), 1u) << c.msg.dump();
        EXPECT_EQ(outcomes[0].answers, c.answers) << c.msg.dump();
        EXPECT_EQ(outcomes[0].questions, std::vector<std::string>{"Pick?"}) << c.msg.dump();
    }
}

// Commentary and replayed history are recorded like everything else and
// marked, so that a view can leave them out: the commentary holds the answer's
// open text apart instead of settling it, and a copy of a text from the other
// role or from across a replay is a repeat, not a text seen twice.
TEST(TurnModel, CommentaryAndHistoryAreRecordedAndMarked) {
    r::TurnModel model;
    model.begin_replay();
    // Text applied with the replay flag comes out marked historical, both in the chunks handed out
    // at once and in the tail that settle hands out.
    const auto old = chunks(model.apply(Json{{"type", "answer"}, {"message_id", "h"}, {"content", "Old.\n\nTail"}}, true).events);
    ASSERT_EQ(old.size(), 1u);
    EXPECT_TRUE(old[0].historical);
    EXPECT_TRUE(chunks(model.settle()).at(0).historical);

    model.begin_turn();
    model.apply(delta("The answer"), false);
    const auto commentary = model.apply(Json{{"type", "commentary"}, {"message_id", "c"}, {"content", "Looking.\n\nMore"}}, false).events;
    ASSERT_EQ(all_of<r::TextArrived>(commentary).size(), 1u);
    EXPECT_EQ(all_of<r::TextArrived>(commentary)[0].role, r::TextRole::commentary);
    ASSERT_EQ(chunks(commentary).size(), 1u);
    EXPECT_EQ(chunks(commentary)[0].role, r::TextRole::commentary);
    // Settling only the answer role hands out the answer's tail, which the commentary in between
    // left open.
    const auto answer = chunks(model.settle(r::TextRole::answer));
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].text, "The answer");

    struct Case {
        const char* name;
        Json msg;
        bool reported;
        bool repeat;
    };
    const std::vector<Case> cases = {
        {"an answer repeating the history", Json{{"type", "answer"}, {"message_id", "l1"}, {"content", "Old.\n\nTail"}}, true, true},
        {"an answer repeating the commentary", Json{{"type", "answer"}, {"message_id", "l2"}, {"content", "Looking.\n\nMore"}}, true, true},
        {"an answer repeating an answer", Json{{"type", "answer"}, {"message_id", "l3"}, {"content", "The answer"}}, false, false},
    };
    // Settles before each case so that no open text carries over. A copy of history or commentary
    // is shown but marked as a repeat, while a copy of an answer already shown yields nothing.
    for (const auto& c : cases) {
        model.settle();
        const auto out = chunks(model.apply(c.msg, false).events);
        EXPECT_EQ(!out.empty(), c.reported) << c.name;
        for (const auto& chunk : out) EXPECT_EQ(chunk.repeat, c.repeat) << c.name;
    }
}

}  // namespace
