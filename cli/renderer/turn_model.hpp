#pragma once
// What the agent's messages mean for the reader, turn by turn: the streamed
// texts and which of their parts are complete, the plan, the thinking blocks,
// the questions, the activity and what is happening now. The model does no
// input or output and knows no escape codes; a view (the terminal's or the
// chat's) turns what it reports into text on the screen.
//
// The model records every message, replayed history included, and marks
// what it reports (its role, whether it came from the history, whether it
// repeats a text reported before, whether it goes on after such text): what a
// view leaves out is the view's choice.
//
// Every text the model reports is free of control characters (other than
// newline and tab); texts may still hold console markup, which a view escapes.

#include "renderer/markdown.hpp"
#include "renderer/message_fields.hpp"
#include "renderer/records.hpp"
#include "util/json_text.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

namespace mirvel::renderer {

enum class TextRole { answer, commentary };

inline TextRole other_role(TextRole role) { return role == TextRole::answer ? TextRole::commentary : TextRole::answer; }

// A piece of a streamed text that is shown for good.
struct TextChunk {
    TextRole role = TextRole::answer;
    std::string text;     // Markdown
    bool first = false;   // the first piece of its message's text (or of a revision)
    bool joined = false;  // continues the piece before it inside one block (a long block cut)
    bool last = false;    // the message's text is all out for now (held text settled)
    bool historical = false;  // the text came from replayed history
    // The whole text repeats one reported before in the other role, or on the
    // other side of a replay (history against the live turn). A repeat from
    // the same side is not reported at all.
    bool repeat = false;
    // The first piece of its stream after pieces that came from history (this
    // one is live) or that were a repeat (this one is not): a view that left
    // those out reads this piece as the start of a text.
    bool after_history = false;
    bool after_repeat = false;
    // What the stream handed out before, again, in front of a full text that
    // goes on from it: only for a view that left that out (after_history or
    // after_repeat says which).
    bool copy = false;
};

// A streamed text of `role` got new text, or came again in full. The open
// text of the other role is held meanwhile: a view that shows both roles in
// arrival order settles it here.
struct TextArrived {
    TextRole role = TextRole::answer;
};

// A new block of thinking began.
struct ThinkingStarted {};

struct StepReported {
    std::string title;     // empty when the message names no step
    std::string detail;    // first line of the message's text
    bool new_title = false;  // first time this step is named in the turn
};

struct ToolStarted {
    std::string name;
    std::string arguments;  // one line
};

struct ToolProgressed {
    std::string name;
    std::string detail;
    bool first = false;  // first time this detail is reported for the call
};

struct ToolFinished {
    std::string name;
    bool failed = false;
    std::string text;  // summary, or the error when it failed
};

// Work handed to an MCP server, a skill or a subagent.
struct DelegatedReported {
    std::string label;  // "MCP", "skill" or "subagent"
    std::string name;
    std::string status;
    std::string text;
    std::string error;  // the message's error member, when it has one
    ItemState state = ItemState::pending;
    bool failed = false;
    bool new_state = false;  // first report of this status for this work
};

struct QuestionAsked {
    util::Json questions;
    bool called = false;  // status "called": the service asks on the user's behalf
};

struct QuestionOutcome {
    enum class Kind { answered, failed, cancelled } kind = Kind::answered;
    std::vector<std::string> questions;
    std::vector<std::pair<std::string, std::string>> answers;  // question, answer
    std::string error;
};

struct PlanChanged {
    CollectionPlan plan;
    bool historical = false;
    // The plan reported last, then from the other side of a replay (history
    // against the live turn).
    bool repeat = false;
};

struct TurnEnded {
    std::string type;  // "complete", "terminated" or "_connection_error"
    std::string reason;
    bool failed = false;
    std::string error;
    bool historical = false;
};

// A text of its own line or block.
struct NoteShown {
    enum class Kind { resume, raw, error, user } kind = Kind::raw;
    std::string text;
};

// A message of a shape the model does not know; `label` is empty for a
// message that is not an object.
struct UnknownMessage {
    std::string label;
    std::string json;
};

// Replayed history starts.
struct HistoryStarted {};

using Event = std::variant<TextChunk, TextArrived, ThinkingStarted, StepReported, ToolStarted, ToolProgressed, ToolFinished,
                           DelegatedReported, QuestionAsked, QuestionOutcome, PlanChanged, TurnEnded, NoteShown,
                           UnknownMessage, HistoryStarted>;

struct ModelUpdate {
    std::vector<Event> events;
    std::optional<AskPromptRequest> ask;
};

// What is happening now.
struct Activity {
    std::string label;
    std::string detail;
    bool operator==(const Activity&) const = default;
};

inline constexpr std::string_view LABEL_THINKING = "Thinking…";
inline constexpr std::string_view LABEL_WRITING = "Writing…";
inline constexpr std::string_view LABEL_WORKING = "Working…";

// A question kept from a replay, never answered.
struct PastQuestion {
    std::string key;
    util::Json questions;
};

struct ThinkingBlock {
    std::string key;
    std::string text;
    // Where its live text starts; none while only replayed history wrote it.
    std::optional<std::size_t> live_from;
};

// The open end of a streamed text.
struct OpenText {
    TextRole role = TextRole::answer;
    std::string_view text;
    bool joined = false;  // continues a piece already shown
    bool repeat = false;  // as TextChunk::repeat
    bool after_repeat = false;  // as TextChunk::after_repeat
};

struct TurnModelOptions {
    // An open block longer than this is handed out in pieces.
    std::size_t open_block_limit = 8 * 1024;
};

class TurnModel {
public:
    explicit TurnModel(TurnModelOptions options = {}) : options_(options) {}

    ModelUpdate apply(const util::Json& msg, bool historical);

    // The held text of the open streams, as final pieces (empty when none).
    std::vector<Event> settle();
    // The held text of the open stream of one role.
    std::vector<Event> settle(TextRole role);

    void begin_turn();
    // The turn is over (its end arrived or the program says so).
    void end_turn() { turn_open_ = false; }
    // Forgets everything of the turn (the held text is settled first).
    std::vector<Event> clear_turn();
    bool turn_open() const { return turn_open_; }

    const Activity& activity() const { return activity_; }
    // The latest plan of the live turn.
    const std::optional<CollectionPlan>& plan() const { return plan_; }
    // The open end of the text that got new text last.
    std::optional<OpenText> open_text() const;
    const std::vector<ThinkingBlock>& thinking() const { return thinking_; }
    // The blocks with live text (indices into thinking()), in the order it began.
    const std::vector<std::size_t>& live_thinking() const { return live_thinking_; }

    // A replay begins: questions kept from an earlier one are forgotten.
    void begin_replay();
    // Takes the questions kept from the replay; `header_shown` tells whether
    // the replay showed anything.
    std::vector<PastQuestion> take_past_questions(bool& header_shown);

private:
    struct Stream {
        MarkdownSplitter text;
        TextRole role = TextRole::answer;
        bool historical = false;
        bool repeat = false;
        bool started = false;  // a piece of it was handed out
        // The marks of the next piece handed out (TextChunk::after_history, after_repeat).
        bool after_history = false;
        bool after_repeat = false;
    };

    void on_thinking(const util::Json& msg, bool historical, ModelUpdate& out);
    void on_commentary(const util::Json& msg, bool historical, ModelUpdate& out);
    void on_step(const util::Json& msg, bool historical, ModelUpdate& out);
    void on_tool(const util::Json& msg, const std::string& type, bool historical, ModelUpdate& out);
    void on_delegated(const util::Json& msg, const std::string& type, bool historical, ModelUpdate& out);
    void on_ask(const util::Json& msg, bool historical, ModelUpdate& out);
    void on_plan(const util::Json& msg, bool historical, ModelUpdate& out);
    void on_terminal(const util::Json& msg, const std::string& type, bool historical, ModelUpdate& out);
    void on_other(const util::Json& msg, const std::string& type, bool historical, ModelUpdate& out);
    void question_outcome(const util::Json& msg, const util::Json& questions, const std::string& status,
                          ModelUpdate& out);

    void update_stream(const std::string& key, MessageText incoming, TextRole role, bool historical,
                       std::vector<Event>& out);
    unsigned sources_of(std::uint64_t digest) const;
    void take_new_marks(Stream& stream, bool historical);
    void hand_out(Stream& stream, std::string text, bool joined, bool last, std::vector<Event>& out, bool copy = false);
    void take_pieces(Stream& stream, std::vector<Event>& out);
    void settle_into(std::vector<Event>& out);
    void settle_into(std::vector<Event>& out, TextRole role);
    void set_activity(std::string label, std::string detail = {});

    TurnModelOptions options_;
    bool turn_open_ = false;
    Activity activity_{std::string(LABEL_THINKING), {}};
    std::string current_step_;

    std::unordered_map<std::string, Stream> streams_;
    // Per role, the stream whose text is not all out yet (at most one each).
    std::array<std::string, 2> open_keys_;
    TextRole last_role_ = TextRole::answer;  // the role that got text last
    // Digests of the texts handed out, each with where it came from (bits of
    // role and history).
    std::unordered_map<std::uint64_t, unsigned> shown_texts_;
    std::vector<ThinkingBlock> thinking_;
    std::unordered_map<std::string, std::size_t> thinking_index_;
    std::vector<std::size_t> live_thinking_;
    std::unordered_set<std::string> asked_;
    std::unordered_set<std::string> seen_;
    std::optional<CollectionPlan> plan_;
    std::optional<CollectionPlan> last_plan_;
    bool last_plan_historical_ = false;

    std::vector<PastQuestion> past_questions_;
    bool history_header_shown_ = false;
};

}  // namespace mirvel::renderer
