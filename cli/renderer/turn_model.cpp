/*
 * Turns the agent's JSON messages into display events and keeps the state of the turn they belong
 * to. `apply` sorts each message by its type into a handler. Answer and commentary texts go
 * through `update_stream`, which holds each message's text in a stream, hands out complete pieces
 * as `TextChunk`s and settles the open stream of a role when another takes its place. Thinking,
 * steps, tools, questions and plans update the status activity and the turn's record, deduplicated
 * through `seen_`, `asked_` and the text digests in `shown_texts_`. `clear_turn` settles what is
 * open before it drops this state.
 */
#include "renderer/turn_model.hpp"

#include "renderer/layout.hpp"
#include "renderer/message_types.hpp"
#include "util/text.hpp"

#include <functional>

namespace mirvel::renderer {
namespace {

namespace mt = message_types;

// `ignored` types produce no event at all. Types missing from the table come out as `other` and
// are handled as answer text or as an unknown message.
enum class Kind { answer, thinking, commentary, step, tool, delegated, ask, plan, terminal, resume, raw, error, user, ignored, other };

// A linear search of a fixed table; the first entry whose type string matches wins.
Kind kind_of(std::string_view type) {
    struct Entry {
        std::string_view type;
        Kind kind;
    };
    static constexpr Entry KINDS[] = {
        {mt::METADATA, Kind::ignored},
        {mt::CONFIG, Kind::ignored},
        {mt::TOPIC_MESSAGE, Kind::ignored},
        {mt::HEARTBEAT, Kind::ignored},
        {mt::AGENT_THINKING, Kind::thinking},
        {mt::THINKING_COMMENTARY, Kind::thinking},
        {mt::COMMENTARY, Kind::commentary},
        {mt::CHILD_STEP_COMMENTARY, Kind::commentary},
        {mt::INTER_CHILD_TEXT, Kind::commentary},
        {mt::STEP_DISCOVERED, Kind::step},
        {mt::STEP_STARTED, Kind::step},
        {mt::STEP_PROGRESS, Kind::step},
        {mt::TOOL_EXECUTION, Kind::tool},
        {mt::TOOL_PROGRESS, Kind::tool},
        {mt::TOOL_COMPLETED, Kind::tool},
        {mt::MCP_MESSAGE, Kind::delegated},
        {mt::SKILL_MESSAGE, Kind::delegated},
        {mt::SUBAGENT_MESSAGE, Kind::delegated},
        {mt::ASK_MESSAGE, Kind::ask},
        {mt::COLLECTION_PLAN, Kind::plan},
        {mt::COMPLETE, Kind::terminal},
        {mt::TERMINATED, Kind::terminal},
        {mt::CONNECTION_ERROR, Kind::terminal},
        {mt::RESUME_COMPLETE, Kind::resume},
        {mt::RAW, Kind::raw},
        {mt::ERROR, Kind::error},
        {mt::QUERY, Kind::user},
        {mt::USER_MESSAGE, Kind::user},
    };
    for (const auto& entry : KINDS)
        if (entry.type == type) return entry.kind;
    return Kind::other;
}

// Any type other than the MCP and skill types is labelled a subagent.
std::string delegated_label(std::string_view type) {
    if (type == mt::MCP_MESSAGE) return "MCP";
    if (type == mt::SKILL_MESSAGE) return "skill";
    return "subagent";
}

// Outside text cleaned of control characters, its first non-blank line.
std::string clean_line(std::string_view text) { return first_line(util::strip_controls(text)); }

// The last non-blank line of a text, looked for only near its end: a thought
// without line breaks costs no more per piece as it grows.
std::string last_line(std::string_view text) {
    // Only the last 4096 bytes are searched, so a last line longer than that comes back as its
    // tail only.
    constexpr std::size_t WINDOW = 4096;
    if (text.size() > WINDOW) {
        std::size_t from = text.size() - WINDOW;
        while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
        text.remove_prefix(from);
    }
    std::size_t end = text.size();
    // Walks back line by line from the end, trimming each, until one has content. For "a\n b \n\n"
    // the two empty tails are skipped and "b" is returned.
    while (end > 0) {
        const std::size_t start = text.rfind('\n', end - 1);
        const std::size_t from = start == std::string_view::npos ? 0 : start + 1;
        std::string line = util::trim(text.substr(from, end - from));
        if (!line.empty()) return line;
        if (start == std::string_view::npos) break;
        end = start;
    }
    return {};
}

// A status outside the finished set counts as pending, and so does an empty or unknown one.
bool is_pending_question(const std::string& status) {
    for (std::string_view done : {"answered", "failed", "error", "cancelled", "canceled"})
        if (status == done) return false;
    return true;
}

std::vector<std::string> question_texts(const util::Json& questions) {
    std::vector<std::string> out;
    for (const auto& q : questions) {
        // Takes the first present field of each question; questions that are blank after cleaning
        // are left out.
        std::string text = util::trim(util::strip_controls(first_text(q, {"question", "text", "prompt", "title"})));
        if (!text.empty()) out.push_back(std::move(text));
    }
    return out;
}

// Messages without an id share one stream per type, so their texts continue or replace each other.
std::string stream_key(const util::Json& msg, std::string_view type) {
    std::string id = message_id(msg);
    return id.empty() ? "~" + std::string(type) : id;
}

// Slot 0 holds answer text; every other role shares slot 1.
std::size_t slot_of(TextRole role) { return role == TextRole::answer ? 0 : 1; }

// Where a text came from (its role, history or the live turn), as one bit.
unsigned source_bit(TextRole role, bool historical) { return 1U << (slot_of(role) * 2 + (historical ? 1 : 0)); }

}  // namespace

// ---------------------------------------------------------------------- turn

void TurnModel::begin_turn() {
    turn_open_ = true;
    activity_ = {std::string(LABEL_THINKING), {}};
    current_step_.clear();
}

// Settles open text before the state is dropped, so held text still reaches the view as the
// returned events. The past questions and the history header flag are left as they are.
std::vector<Event> TurnModel::clear_turn() {
    std::vector<Event> out = settle();
    streams_.clear();
    for (auto& key : open_keys_) key.clear();
    shown_texts_.clear();
    thinking_.clear();
    thinking_index_.clear();
    live_thinking_.clear();
    asked_.clear();
    seen_.clear();
    plan_.reset();
    last_plan_.reset();
    last_plan_historical_ = false;
    current_step_.clear();
    return out;
}

void TurnModel::begin_replay() {
    past_questions_.clear();
    history_header_shown_ = false;
}

// Hands over the pending questions from a replay and resets them, together with the header flag,
// for the next replay.
std::vector<PastQuestion> TurnModel::take_past_questions(bool& header_shown) {
    header_shown = history_header_shown_;
    history_header_shown_ = false;
    return std::exchange(past_questions_, {});
}

void TurnModel::set_activity(std::string label, std::string detail) {
    activity_.label = std::move(label);
    activity_.detail = std::move(detail);
}

// ---------------------------------------------------------------------- streams

std::optional<OpenText> TurnModel::open_text() const {
    // Only the role that last received text can be open here. The other role's held text is not
    // reported until it is settled.
    const std::string& key = open_keys_[slot_of(last_role_)];
    if (key.empty()) return std::nullopt;
    const auto it = streams_.find(key);
    if (it == streams_.end() || !it->second.text.has_untaken()) return std::nullopt;
    return OpenText{.role = it->second.role,
                    .text = it->second.text.open_text(),
                    .joined = it->second.started && !it->second.text.at_block_start(),
                    .repeat = it->second.repeat,
                    .after_repeat = it->second.after_repeat};
}

std::vector<Event> TurnModel::settle() {
    std::vector<Event> out;
    settle_into(out);
    return out;
}

std::vector<Event> TurnModel::settle(TextRole role) {
    std::vector<Event> out;
    settle_into(out, role);
    return out;
}

void TurnModel::settle_into(std::vector<Event>& out) {
    // The other role goes first, so the role that wrote last is the last to end.
    settle_into(out, other_role(last_role_));
    settle_into(out, last_role_);
}

void TurnModel::settle_into(std::vector<Event>& out, TextRole role) {
    std::string& open = open_keys_[slot_of(role)];
    if (open.empty()) return;
    // The open key is cleared before anything is taken, so a second settle of the same role does
    // nothing.
    const std::string key = std::exchange(open, std::string());
    const auto it = streams_.find(key);
    if (it == streams_.end()) return;
    Stream& stream = it->second;
    const bool joined = stream.started && !stream.text.at_block_start();
    std::string chunk = stream.text.take_all();
    // A started stream gets a closing chunk even when it is empty, so the view sees `last`. A
    // stream that never started and holds nothing produces no event.
    if (!chunk.empty() || stream.started) hand_out(stream, std::move(chunk), joined, true, out);
    stream.started = true;
    // Records where this text came from, so a later full copy under another message is recognised
    // by `sources_of`.
    shown_texts_[stream.text.digest()] |= source_bit(stream.role, stream.historical);
}

void TurnModel::take_pieces(Stream& stream, std::vector<Event>& out) {
    while (true) {
        // Computed before each take: a chunk joins only if it follows a piece that ended
        // mid-block.
        const bool joined = stream.started && !stream.text.at_block_start();
        std::string chunk = stream.text.take_complete();
        // With no complete block, the open block is cut once it passes `open_block_limit`, so a
        // block without a break still comes out in pieces.
        if (chunk.empty()) chunk = stream.text.take_long_tail(options_.open_block_limit);
        if (chunk.empty()) return;
        hand_out(stream, std::move(chunk), joined, false, out);
    }
}

void TurnModel::hand_out(Stream& stream, std::string text, bool joined, bool last, std::vector<Event>& out, bool copy) {
    out.push_back(TextChunk{.role = stream.role,
                            .text = std::move(text),
                            .first = !stream.started,
                            .joined = joined,
                            .last = last,
                            .historical = stream.historical,
                            .repeat = stream.repeat,
                            .after_history = std::exchange(stream.after_history, false),
                            .after_repeat = std::exchange(stream.after_repeat, false),
                            .copy = copy});
    stream.started = true;
}

// A stream that goes on is no repeat any more, and one from history that goes
// on live is live: its next piece says what it follows.
void TurnModel::take_new_marks(Stream& stream, bool historical) {
    // For example, a history stream that receives a live delta gets `after_history` set and
    // becomes live; a repeat loses its repeat mark and gets `after_repeat` set.
    stream.after_repeat = stream.after_repeat || stream.repeat;
    stream.after_history = stream.after_history || (stream.historical && !historical);
    stream.repeat = false;
    stream.historical = stream.historical && historical;
}

// Where the texts with this digest came from. The open text of the other
// role counts too: a view that shows both roles settles it before this one.
unsigned TurnModel::sources_of(std::uint64_t digest) const {
    // Combines the bits recorded for settled texts with those of the currently open streams of
    // both roles.
    unsigned sources = 0;
    if (const auto found = shown_texts_.find(digest); found != shown_texts_.end()) sources = found->second;
    for (const auto& key : open_keys_) {
        if (key.empty()) continue;
        const auto it = streams_.find(key);
        if (it != streams_.end() && it->second.text.digest() == digest)
            sources |= source_bit(it->second.role, it->second.historical);
    }
    return sources;
}

void TurnModel::update_stream(const std::string& key, MessageText incoming, TextRole role, bool historical,
                              std::vector<Event>& out) {
    // Cleaned as it arrives, in small pieces: the held text is kept once, clean.
    incoming.text = util::strip_controls(incoming.text);
    auto it = streams_.find(key);
    // A stream seen in history that now receives live text.
    const bool goes_live = it != streams_.end() && it->second.historical && !historical;
    const bool new_marks = goes_live || (it != streams_.end() && it->second.repeat);
    // The same text again is news only to a view that left out the history it
    // came from; it holds up no text of the other role (no TextArrived).
    const bool same = it != streams_.end() && !incoming.delta && it->second.text.equals(incoming.text);
    // An identical full text changes nothing unless it turns a history stream live.
    if (same && !goes_live) return;
    if (!same) {
        out.push_back(TextArrived{role});
        last_role_ = role;
    }
    std::string& open = open_keys_[slot_of(role)];
    if (it == streams_.end()) {
        // A new stream ends the one already open for this role first.
        settle_into(out, role);
        bool repeat = false;
        if (!incoming.delta) {
            // The same text in full under another message (a final copy of a
            // streamed answer) is not reported twice; a copy of a text from
            // the other role or across a replay is reported as a repeat.
            const unsigned sources = sources_of(text_digest(incoming.text));
            // Already shown from this very role and source, so the copy is dropped and no stream
            // is made. For example, an answer arriving live in full after a settled live answer
            // stream with the same digest is dropped.
            if ((sources & source_bit(role, historical)) != 0) return;
            // A copy known only from another role or source is kept, but marked as a repeat. For
            // example, live answer text whose digest carries only the commentary-live bit 4 gets
            // `repeat` set.
            repeat = sources != 0;
        }
        it = streams_.emplace(key, Stream{.text = {}, .role = role, .historical = historical, .repeat = repeat}).first;
        it->second.text.append(incoming.text);
    } else if (incoming.delta) {
        // Another stream open for the role is settled before this one takes its place.
        if (open != key) settle_into(out, role);
        Stream& stream = it->second;
        if (new_marks) {
            // What it holds came under its old marks and goes out under them.
            const bool joined = stream.started && !stream.text.at_block_start();
            // The held text goes out under the old marks before they change.
            if (std::string held = stream.text.take_all(); !held.empty())
                hand_out(stream, std::move(held), joined, /*last=*/false, out);
            take_new_marks(stream, historical);
        }
        stream.text.append(incoming.text);
    } else if (const std::size_t taken = it->second.text.taken(); it->second.text.replace(incoming.text)) {
        if (open != key) settle_into(out, role);
        Stream& stream = it->second;
        if (new_marks) {
            take_new_marks(stream, historical);
            // A full text stands for the whole: a view that left out the part
            // handed out gets that part again in front of the rest.
            if (taken > 0)
                hand_out(stream, incoming.text.substr(0, taken), /*joined=*/false, /*last=*/false, out, /*copy=*/true);
        }
    } else {
        // A revision of text already shown: shown anew as a whole; the old
        // version's unshown end is dropped.
        if (open == key) open.clear();
        settle_into(out, role);
        // The fresh stream has not started, so its first piece is marked `first` and is shown as a
        // new text.
        it->second = Stream{.text = {}, .role = role, .historical = historical};
        it->second.text.append(incoming.text);
    }
    open = key;
    take_pieces(it->second, out);
}

// ---------------------------------------------------------------------- messages

ModelUpdate TurnModel::apply(const util::Json& msg, bool historical) {
    ModelUpdate out;
    // A message that is not an object is shown whole as an unknown message.
    if (!msg.is_object()) {
        out.events.push_back(UnknownMessage{.label = {}, .json = compact_json(msg)});
        return out;
    }
    const std::string type = message_type(msg);
    const Kind kind = kind_of(type);
    if (kind == Kind::ignored) return out;
    // The first historical message of a shown kind announces the history once. Thinking,
    // commentary, steps, endings and resumes do not start it; `begin_replay` and
    // `take_past_questions` reset the flag.
    if (historical && !history_header_shown_ && kind != Kind::thinking && kind != Kind::commentary && kind != Kind::step &&
        kind != Kind::terminal && kind != Kind::resume) {
        history_header_shown_ = true;
        out.events.push_back(HistoryStarted{});
    }
    switch (kind) {
        case Kind::thinking:
            on_thinking(msg, historical, out);
            break;
        case Kind::commentary:
            on_commentary(msg, historical, out);
            break;
        case Kind::step:
            on_step(msg, historical, out);
            break;
        case Kind::tool:
            on_tool(msg, type, historical, out);
            break;
        case Kind::delegated:
            on_delegated(msg, type, historical, out);
            break;
        case Kind::ask:
            on_ask(msg, historical, out);
            break;
        case Kind::plan:
            on_plan(msg, historical, out);
            break;
        case Kind::terminal:
            on_terminal(msg, type, historical, out);
            break;
        case Kind::resume: {
            // Open text is settled first, so it ends before the note.
            settle_into(out.events);
            const std::string text = message_text(msg).text;
            if (!is_blank(text)) out.events.push_back(NoteShown{NoteShown::Kind::resume, util::strip_controls(text)});
            break;
        }
        case Kind::raw: {
            const util::Json* raw = util::member(msg, "raw");
            const std::string text =
                raw == nullptr ? std::string() : raw->is_string() ? raw->get<std::string>() : compact_json(*raw);
            if (!is_blank(text)) out.events.push_back(NoteShown{NoteShown::Kind::raw, util::strip_controls(text)});
            break;
        }
        case Kind::error: {
            std::string text = message_text(msg).text;
            // Falls back to the error fields and then to the literal "error", so an error note is
            // never blank.
            if (util::trim(text).empty()) text = first_text(msg, {"error", "error_message", "detail"});
            if (util::trim(text).empty()) text = "error";
            out.events.push_back(NoteShown{NoteShown::Kind::error, util::strip_controls(text)});
            break;
        }
        case Kind::user: {
            // The query field takes precedence over the message text.
            std::string text = first_text(msg, {"query"});
            if (text.empty()) text = message_text(msg).text;
            if (!is_blank(text)) out.events.push_back(NoteShown{NoteShown::Kind::user, util::strip_controls(text)});
            break;
        }
        default:
            on_other(msg, type, historical, out);
            break;
    }
    return out;
}

void TurnModel::on_thinking(const util::Json& msg, bool historical, ModelUpdate& out) {
    const MessageText incoming = message_text(msg);
    const std::string key = stream_key(msg, "thinking");
    auto found = thinking_index_.find(key);
    const bool fresh = found == thinking_index_.end();
    if (fresh) {
        // Blocks are kept in order of arrival; the index maps each stream key to its position.
        found = thinking_index_.emplace(key, thinking_.size()).first;
        thinking_.push_back({key, {}, std::nullopt});
    }
    ThinkingBlock& block = thinking_[found->second];
    // The live text starts where the history's ends (a full text is live as a whole).
    if (!historical && !block.live_from) {
        // `live_from` is the offset where live text begins. For example, 120 characters from
        // history followed by a live delta give `live_from` 120.
        block.live_from = block.text.size();
        live_thinking_.push_back(found->second);
    }
    if (incoming.delta) {
        block.text += util::strip_controls(incoming.text);
    } else if (!incoming.text.empty()) {
        block.text = util::strip_controls(incoming.text);
        // A full text replaces the history too, so all of it counts as live.
        if (block.live_from) block.live_from = 0;
    }
    // Historical thinking is only recorded: it changes neither the status nor produces an event.
    if (historical) return;
    set_activity(std::string(LABEL_THINKING), last_line(block.text));
    // Only a block first seen live produces `ThinkingStarted`. A block that began in history and
    // goes on live does not.
    if (fresh) out.events.push_back(ThinkingStarted{});
}

void TurnModel::on_commentary(const util::Json& msg, bool historical, ModelUpdate& out) {
    if (historical) return;
    const MessageText incoming = message_text(msg);
    if (incoming.text.empty()) return;
    // The agent says what it is doing: the text shows as it is, the status
    // names the step it belongs to.
    set_activity(current_step_.empty() ? std::string(LABEL_WORKING) : current_step_);
    // The key is prefixed, so commentary and an answer with the same message id keep separate
    // streams.
    update_stream("commentary:" + stream_key(msg, "commentary"), incoming, TextRole::commentary, false, out.events);
}

void TurnModel::on_step(const util::Json& msg, bool historical, ModelUpdate& out) {
    if (historical) return;
    const std::string title = clean_line(first_text(msg, {"title", "step_name", "step", "name", "description"}));
    const std::string detail = clean_line(message_text(msg).text);
    // A named step becomes the current step and stays current until another name arrives or a turn
    // begins.
    if (!title.empty()) current_step_ = title;
    // Progress of a step without a name of its own belongs to the step named last.
    const std::string label = current_step_.empty() ? activity_.label : current_step_;
    // The detail is dropped when it only repeats the label.
    set_activity(label, detail == label ? std::string() : detail);
    // `new_title` is true only the first time a title is seen, until `clear_turn` clears `seen_`.
    const bool new_title = !title.empty() && seen_.insert("step:" + title).second;
    out.events.push_back(StepReported{.title = title, .detail = detail, .new_title = new_title});
}

void TurnModel::on_tool(const util::Json& msg, const std::string& type, bool historical, ModelUpdate& out) {
    const std::string name = clean_line(tool_name(msg).empty() ? std::string("tool") : tool_name(msg));
    const std::string id = tool_call_id(msg);
    const ItemState state = state_from_text(message_status(msg));
    const bool failed = reports_failure(msg);
    // A failure or a done state ends the tool, even when it comes in a progress message.
    const bool finished = type == mt::TOOL_COMPLETED || failed || state == ItemState::done;
    if (type == mt::TOOL_PROGRESS && !finished) {
        if (historical) return;
        const std::string detail = clean_line(message_text(msg).text);
        set_activity("Running " + name, detail);
        // Each distinct detail of a tool call counts as first only once.
        const bool first = !detail.empty() && seen_.insert("progress:" + id + detail).second;
        out.events.push_back(ToolProgressed{.name = name, .detail = detail, .first = first});
        return;
    }
    if (!finished) {
        if (!historical) set_activity("Running " + name);
        // A start without a call id can't be deduplicated and is reported every time.
        if (id.empty() || seen_.insert("start:" + id).second)
            out.events.push_back(ToolStarted{.name = name, .arguments = clean_line(tool_arguments(msg))});
        return;
    }
    // Each call id finishes only once; a repeated completion is dropped without changing the
    // status.
    if (!id.empty() && !seen_.insert("done:" + id).second) return;
    if (!historical) set_activity(std::string(LABEL_THINKING));
    if (failed) {
        std::string error = first_text(msg, {"error", "error_message"});
        if (error.empty()) error = message_text(msg).text;
        out.events.push_back(ToolFinished{.name = name, .failed = true, .text = clean_line(error)});
    } else {
        out.events.push_back(ToolFinished{.name = name, .failed = false, .text = clean_line(message_text(msg).text)});
    }
}

void TurnModel::on_delegated(const util::Json& msg, const std::string& type, bool historical, ModelUpdate& out) {
    DelegatedReported report;
    report.label = delegated_label(type);
    report.name = clean_line(first_text(msg, {"server_name", "skill_name", "agent_name", "subagent_name", "server", "skill",
                                              "agent", "subagent", "name", "tool_name"}));
    report.status = util::strip_controls(message_status(msg));
    // Only the statuses "failed" and "error" count as failure; other statuses are read through
    // `state_from_text`.
    report.failed = report.status == "failed" || report.status == "error";
    report.state = report.failed ? ItemState::failed : state_from_text(report.status);
    report.text = util::strip_controls(message_text(msg).text);
    report.error = util::strip_controls(first_text(msg, {"error", "error_message"}));
    std::string key = message_id(msg);
    // Without a message id, reports under the same name share one key.
    if (key.empty()) key = report.name;
    if (!historical) set_activity(report.label + (report.name.empty() ? "" : " " + report.name), last_line(report.text));
    // True the first time this type, key and status are seen together, so each change of state is
    // marked once.
    report.new_state = seen_.insert("delegated:" + type + ":" + key + ":" + report.status).second;
    out.events.push_back(std::move(report));
}

void TurnModel::on_ask(const util::Json& msg, bool historical, ModelUpdate& out) {
    const std::string status = message_status(msg);
    const bool pending = is_pending_question(status);
    util::Json questions = question_list(msg);
    if (questions.empty()) {
        // A question given only as the message's own text.
        const std::string text = message_text(msg).text;
        // A message without a question list but with text is treated as one question.
        if (!util::trim(text).empty()) questions.push_back(util::Json{{"question", text}});
    }
    const std::string id = message_id(msg);
    // Without an id, the compacted questions themselves identify the ask.
    const std::string key = id.empty() ? compact_json(questions) : id;

    if (historical) {
        // A later historical copy replaces an earlier one, so a replay keeps only the latest state
        // of each question and lists only the ones still pending.
        std::erase_if(past_questions_, [&](const PastQuestion& q) { return q.key == key; });
        if (pending) past_questions_.push_back({key, questions});
        else question_outcome(msg, questions, status, out);
        return;
    }
    if (!pending) {
        // Marked as asked, so a later pending copy of a finished question does not prompt again.
        asked_.insert(key);
        question_outcome(msg, questions, status, out);
        return;
    }
    // A pending question prompts only once per key.
    if (!asked_.insert(key).second) return;
    // Open text is settled first, so the question appears after it.
    settle_into(out.events);
    out.events.push_back(QuestionAsked{.questions = questions, .called = status == "called"});
    out.ask = AskPromptRequest{id, std::move(questions)};
}

void TurnModel::question_outcome(const util::Json& msg, const util::Json& questions, const std::string& status,
                                 ModelUpdate& out) {
    QuestionOutcome outcome;
    // A status other than these leaves the outcome kind at its default.
    if (status == "failed" || status == "error") outcome.kind = QuestionOutcome::Kind::failed;
    else if (status == "cancelled" || status == "canceled") outcome.kind = QuestionOutcome::Kind::cancelled;
    outcome.questions = question_texts(questions);
    for (auto& [question, answer] : reported_answers(msg))
        outcome.answers.emplace_back(util::strip_controls(question), util::strip_controls(answer));
    if (outcome.kind == QuestionOutcome::Kind::failed) {
        std::string error = util::trim(first_text(msg, {"error", "error_message"}));
        if (error.empty()) error = util::trim(message_text(msg).text);
        outcome.error = util::strip_controls(error);
    }
    out.events.push_back(std::move(outcome));
}

void TurnModel::on_plan(const util::Json& msg, bool historical, ModelUpdate& out) {
    auto plan = collection_plan(msg);
    if (!plan) {
        on_other(msg, std::string(mt::COLLECTION_PLAN), historical, out);
        return;
    }
    // The titles are cleaned before the comparison, so plans that differ only in control
    // characters count as the same.
    plan->title = util::strip_controls(plan->title);
    for (auto& item : plan->items) item.title = util::strip_controls(item.title);
    if (plan == last_plan_) {
        // The same plan again is news only across a replay, to a view that
        // showed one side of it.
        if (last_plan_historical_ == historical) return;
        last_plan_historical_ = historical;
        out.events.push_back(PlanChanged{.plan = std::move(*plan), .historical = historical, .repeat = true});
        return;
    }
    last_plan_ = plan;
    last_plan_historical_ = historical;
    // Only a new live plan is kept as the turn's plan; a plan from history is only shown.
    if (!historical) plan_ = plan;
    out.events.push_back(PlanChanged{.plan = std::move(*plan), .historical = historical});
}

void TurnModel::on_terminal(const util::Json& msg, const std::string& type, bool historical, ModelUpdate& out) {
    // Open text is settled first, so it ends before the turn does.
    settle_into(out.events);
    // Only a live ending closes the turn; an ending replayed from history is only reported.
    if (!historical) end_turn();
    TurnEnded ended;
    ended.type = type;
    ended.historical = historical;
    ended.reason = clean_line(first_text(msg, {"reason", "message", "text", "content"}));
    ended.failed = reports_failure(msg);
    // Error text is looked for only when the message reports a failure.
    if (ended.failed) {
        std::string error = first_text(msg, {"error", "error_message"});
        if (error.empty()) error = message_text(msg).text;
        ended.error = clean_line(error);
    }
    out.events.push_back(std::move(ended));
}

void TurnModel::on_other(const util::Json& msg, const std::string& type, bool historical, ModelUpdate& out) {
    const MessageText incoming = message_text(msg);
    if (incoming.text.empty()) {
        // An unknown shape, reported as a compact copy; a bounded one: a
        // plain copy recurses as deep as the message nests.
        util::Json rest = util::Json::object();
        for (const auto& [key, item] : msg.items())
            if (key != "type") rest[key] = util::bounded_copy(item, util::MAX_JSON_DEPTH - 1);
        out.events.push_back(UnknownMessage{.label = util::strip_controls(type.empty() ? std::string("message") : type),
                                            .json = compact_json(rest)});
        return;
    }
    if (!historical) set_activity(std::string(LABEL_WRITING));
    // Any other type that carries text is shown as answer text, keyed by its id or by its type.
    update_stream(stream_key(msg, type), incoming, TextRole::answer, historical, out.events);
}

}  // namespace mirvel::renderer
