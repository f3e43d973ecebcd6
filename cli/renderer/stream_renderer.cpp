#include "renderer/stream_renderer.hpp"

#include "renderer/layout.hpp"
#include "renderer/markdown.hpp"
#include "renderer/message_fields.hpp"
#include "util/text.hpp"

#include <boost/asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <unordered_map>
#include <unordered_set>

namespace mirvel::renderer {
namespace {

constexpr std::string_view APP_NAME = "Mirvel";
constexpr std::array<std::string_view, 10> SPINNER = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
constexpr auto SPINNER_INTERVAL = std::chrono::milliseconds(100);
constexpr std::string_view LABEL_THINKING = "Thinking…";
constexpr std::string_view LABEL_WRITING = "Writing…";
constexpr std::string_view STATUS_HINT = "Ctrl+C to interrupt";
constexpr std::size_t DETAIL_MAX_LINES = 20;
constexpr std::size_t DETAIL_MAX_BYTES = 4000;
constexpr int FALLBACK_WIDTH = 80;

// Cursor control for the live region (terminal profile only).
constexpr std::string_view ERASE_LINE = "\r\x1b[2K";
constexpr std::string_view LINE_UP_ERASE = "\x1b[1A\x1b[2K";

enum class Kind { answer, thinking, commentary, step, tool, delegated, ask, plan, terminal, resume, raw, error, user, ignored, other };

Kind kind_of(const std::string& type) {
    static const std::unordered_map<std::string, Kind> kinds = {
        {"metadata", Kind::ignored},
        {"config", Kind::ignored},
        {"topic_message", Kind::ignored},
        {"heartbeat", Kind::ignored},
        {"agent_thinking", Kind::thinking},
        {"thinking_commentary", Kind::thinking},
        {"commentary", Kind::commentary},
        {"child_step_commentary", Kind::commentary},
        {"inter_child_text", Kind::commentary},
        {"step_discovered", Kind::step},
        {"step_started", Kind::step},
        {"step_progress", Kind::step},
        {"tool_execution", Kind::tool},
        {"tool_progress", Kind::tool},
        {"tool_completed", Kind::tool},
        {"mcp_message", Kind::delegated},
        {"skill_message", Kind::delegated},
        {"subagent_message", Kind::delegated},
        {"ask_message", Kind::ask},
        {"collection_plan", Kind::plan},
        {"complete", Kind::terminal},
        {"terminated", Kind::terminal},
        {"_connection_error", Kind::terminal},
        {"resume_complete", Kind::resume},
        {"_raw", Kind::raw},
        {"error", Kind::error},
        {"query", Kind::user},
        {"user_message", Kind::user},
    };
    const auto it = kinds.find(type);
    return it == kinds.end() ? Kind::other : it->second;
}

std::string delegated_label(const std::string& type) {
    if (type == "mcp_message") return "MCP";
    if (type == "skill_message") return "skill";
    return "subagent";
}

// Outside text cleaned of control characters and cut to one line.
std::string one_line(std::string_view text, int width) {
    return truncate_text(first_line(util::strip_controls(text)), width);
}

std::string last_line(std::string_view text) {
    std::size_t end = text.size();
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

std::string format_elapsed(double seconds) {
    const long total = static_cast<long>(seconds);
    char buf[32];
    if (total < 60) std::snprintf(buf, sizeof buf, "%lds", total);
    else std::snprintf(buf, sizeof buf, "%ldm %02lds", total / 60, total % 60);
    return buf;
}

bool is_pending_question(const std::string& status) {
    for (std::string_view done : {"answered", "failed", "error", "cancelled", "canceled"})
        if (status == done) return false;
    return true;
}

std::size_t text_hash(std::string_view text) { return std::hash<std::string_view>{}(trim_blanks(text)); }

std::vector<std::string> question_texts(const util::Json& questions) {
    std::vector<std::string> out;
    for (const auto& q : questions) {
        std::string text = util::trim(first_text(q, {"question", "text", "prompt", "title"}));
        if (!text.empty()) out.push_back(std::move(text));
    }
    return out;
}

std::vector<std::string> option_labels(const util::Json& question) {
    std::vector<std::string> out;
    if (const auto* options = util::member(question, "options"); options != nullptr && options->is_array())
        for (const auto& option : *options) {
            std::string label = util::trim(first_text(option, {"label"}));
            if (label.empty() && option.is_string()) label = option.get<std::string>();
            if (!label.empty()) out.push_back(std::move(label));
        }
    return out;
}

}  // namespace

struct StreamRenderer::Impl : std::enable_shared_from_this<StreamRenderer::Impl> {
    enum class Output { none, block, line };

    struct Stream {
        MarkdownSplitter text;
        std::string style;  // added to every rendered run (commentary is dim)
    };

    struct ThinkingBlock {
        std::string key;
        std::string text;
    };

    struct PastQuestion {
        std::string key;
        util::Json questions;
    };

    StreamRendererOptions options;
    std::shared_ptr<const util::Console> console;
    bool im = false;
    bool color = false;
    bool live_capable = false;

    // Turn and live status.
    bool live_enabled = true;
    bool turn_open = false;
    double turn_started = 0.0;
    std::string status_label{LABEL_THINKING};
    std::string status_detail;
    bool status_visible = false;
    std::size_t drawn_lines = 0;  // rows of the live region on the screen
    std::string drawn_status;     // markup of the status line on the screen
    std::size_t frame = 0;
    std::vector<Line> sticky_plan;  // collection plan kept above the status line
    std::optional<boost::asio::steady_timer> timer;
    bool ticking = false;

    // What was written.
    Output last_output = Output::none;
    bool im_written = false;

    // Per turn.
    std::unordered_map<std::string, Stream> streams;
    std::vector<std::string> open_streams;  // keys whose text is not all written yet
    std::unordered_set<std::size_t> shown_texts;
    std::vector<ThinkingBlock> thinking;
    std::unordered_map<std::string, std::size_t> thinking_index;
    std::unordered_set<std::string> asked;
    std::unordered_set<std::string> activity_seen;
    std::string last_plan;
    std::string last_step;

    // History replay.
    std::vector<PastQuestion> past_questions;
    bool history_header_shown = false;

    explicit Impl(StreamRendererOptions opts) : options(std::move(opts)) {
        console = options.console ? options.console : std::make_shared<util::Console>();
        im = options.render_profile == RENDER_PROFILE_IM;
        color = !im && !options.plain_output && !console->no_color();
        // The console's colour flag also says whether the terminal takes control
        // sequences at all; the status line needs them to redraw in place.
        live_capable = !im && !options.plain_output && console->is_terminal() && !console->no_color();
    }

    ~Impl() {
        try {
            hide_status();
        } catch (...) {
        }
    }

    int width() const {
        if (options.width > 0) return options.width;
        const int w = console->width();
        return w > 0 ? w : FALLBACK_WIDTH;
    }

    double now() const {
        if (options.clock) return options.clock();
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    }

    // ---------------------------------------------------------------- writing

    void write(const std::string& text) {
        if (!text.empty()) console->write(text);
    }

    std::string render(std::string_view markup) const { return util::render_markup(markup, color); }

    std::string status_markup() const {
        Line line;
        append_span(line, SPINNER[frame % SPINNER.size()], "cyan");
        append_span(line, " ", "");
        append_span(line, status_label, "bold");
        if (!status_detail.empty()) {
            append_span(line, " ", "");
            append_span(line, status_detail, "dim");
        }
        std::string tail = "  (";
        const double elapsed = now() - turn_started;
        if (elapsed >= 1.0) tail += format_elapsed(elapsed) + " · ";
        tail += STATUS_HINT;
        tail += ")";
        append_span(line, tail, "dim");
        return to_markup(truncate(line, width() - 1));
    }

    std::string region_clear() {
        if (drawn_lines == 0) return {};
        std::string out(ERASE_LINE);
        for (std::size_t i = 1; i < drawn_lines; ++i) out += LINE_UP_ERASE;
        drawn_lines = 0;
        return out;
    }

    std::string region_draw() {
        if (!status_visible) return {};
        std::string out;
        // A blank line sets the plan apart from the output above it.
        const bool gap = !sticky_plan.empty() && last_output != Output::none;
        if (gap) out += '\n';
        for (const auto& line : sticky_plan) {
            out += render(to_markup(truncate(line, width() - 1)));
            out += '\n';
        }
        drawn_status = status_markup();
        out += render(drawn_status);
        drawn_lines = sticky_plan.size() + 1 + (gap ? 1 : 0);
        return out;
    }

    bool needs_gap(Output kind) const {
        return last_output != Output::none && (kind == Output::block || last_output == Output::block);
    }

    // Writes lines of markup above the live region.
    void emit(const std::vector<std::string>& markup_lines, Output kind) {
        if (markup_lines.empty()) return;
        std::string out = region_clear();
        if (needs_gap(kind)) out += '\n';
        for (const auto& line : markup_lines) {
            out += render(line);
            out += '\n';
        }
        last_output = kind;
        out += region_draw();
        write(out);
    }

    void emit_lines(const std::vector<Line>& lines, Output kind) {
        std::vector<std::string> markup;
        markup.reserve(lines.size());
        for (const auto& line : lines) markup.push_back(to_markup(line));
        emit(markup, kind);
    }

    void print_block(const std::vector<Line>& lines) {
        settle();
        emit_lines(lines, Output::block);
    }

    void print_line(const Line& line) {
        settle();
        emit_lines({line}, Output::line);
    }

    // A block of plain text for the chat profile, separated from the one before
    // by a blank line; `continuation` writes more of a text already begun.
    void im_write(std::string_view text, bool continuation = false) {
        while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
        if (text.empty() && !continuation) return;
        // Written in pieces: joining them would copy a long answer again, at
        // twice its size.
        if (im_written && !continuation) write("\n");
        im_written = true;
        write(util::strip_controls(text));
        write("\n");
    }

    void im_block(const std::vector<std::string>& lines) {
        settle();
        std::string text;
        for (const auto& line : lines) {
            text += line;
            text += '\n';
        }
        im_write(text);
    }

    // ---------------------------------------------------------------- live status

    bool status_allowed() const { return live_capable && live_enabled && turn_open; }

    // Draws the whole live region anew (the plan above the status changed).
    void show_status() {
        if (!status_allowed()) {
            hide_status();
            return;
        }
        std::string out = region_clear();
        status_visible = true;
        out += region_draw();
        write(out);
        start_ticking();
    }

    // Brings the status line up to date after a message; without a timer the
    // spinner moves one step each time.
    void refresh_status() {
        if (!status_allowed()) {
            hide_status();
            return;
        }
        if (!options.executor) ++frame;
        if (!status_visible || drawn_lines == 0) {
            show_status();
            return;
        }
        const std::string markup = status_markup();
        if (markup == drawn_status) return;
        drawn_status = markup;
        write(std::string(ERASE_LINE) + render(markup));
    }

    void set_status(std::string label, std::string detail = {}) {
        status_label = std::move(label);
        status_detail = one_line(detail, width() / 2);
    }

    // Takes the status line off the screen; a sticky plan above it stays as
    // ordinary output.
    void hide_status() {
        stop_ticking();
        if (!status_visible) return;
        status_visible = false;
        if (drawn_lines == 0) return;
        write(std::string(ERASE_LINE));
        drawn_lines = 0;
        if (!sticky_plan.empty()) {
            last_output = Output::block;
            sticky_plan.clear();
        }
    }

    void start_ticking() {
        if (ticking || !options.executor) return;
        ticking = true;
        if (!timer) timer.emplace(options.executor);
        arm_timer();
    }

    void arm_timer() {
        timer->expires_after(SPINNER_INTERVAL);
        timer->async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
            if (ec) return;
            const auto self = weak.lock();
            if (!self || !self->ticking) return;
            try {
                self->tick();
            } catch (...) {
            }
        });
    }

    void tick() {
        ++frame;
        if (status_visible && drawn_lines > 0) {
            drawn_status = status_markup();
            write(std::string(ERASE_LINE) + render(drawn_status));
        }
        arm_timer();
    }

    // The timer goes with the status, so that an idle renderer holds nothing
    // on the event loop.
    void stop_ticking() {
        if (!ticking) return;
        ticking = false;
        if (timer) timer->cancel();
        timer.reset();
    }

    // ---------------------------------------------------------------- streamed text

    bool is_open(const std::string& key) const {
        for (const auto& k : open_streams)
            if (k == key) return true;
        return false;
    }

    void write_chunk(Stream& stream, const std::string& chunk, bool continuation) {
        if (chunk.empty()) return;
        if (im) {
            im_write(chunk, continuation);
            return;
        }
        if (is_blank(chunk)) return;
        auto lines = render_markdown(chunk, width());
        if (!stream.style.empty())
            for (auto& line : lines)
                for (auto& span : line) span.style = join_styles(stream.style, span.style);
        emit_lines(lines, Output::block);
    }

    // Writes out the held-back text of every open stream, so that what
    // follows appears after it.
    void settle() {
        if (open_streams.empty()) return;
        std::vector<std::string> keys;
        keys.swap(open_streams);
        for (const auto& key : keys) {
            const auto it = streams.find(key);
            if (it == streams.end()) continue;
            const bool continuation = it->second.text.taken() > 0;
            write_chunk(it->second, it->second.text.take_all(), continuation);
            shown_texts.insert(text_hash(it->second.text.text()));
        }
    }

    void update_stream(const std::string& key, const MessageText& incoming, const std::string& style) {
        auto it = streams.find(key);
        if (it == streams.end()) {
            settle();
            // The same text in full under another message (a final copy of a
            // streamed answer) is not written twice.
            if (!incoming.delta && shown_texts.count(text_hash(incoming.text)) != 0) return;
            it = streams.emplace(key, Stream{}).first;
            it->second.style = style;
            it->second.text.append(incoming.text);
        } else if (incoming.delta) {
            if (!is_open(key)) settle();
            it->second.text.append(incoming.text);
        } else if (incoming.text == it->second.text.text()) {
            return;
        } else if (it->second.text.replace(incoming.text)) {
            if (!is_open(key)) settle();
        } else {
            // A revision of text already written: shown anew as a whole; the
            // old version's unwritten end is dropped.
            std::erase(open_streams, key);
            settle();
            it->second = Stream{};
            it->second.style = style;
            it->second.text.append(incoming.text);
        }
        if (!is_open(key)) open_streams.push_back(key);
        if (!im) {
            const bool continuation = it->second.text.taken() > 0;
            write_chunk(it->second, it->second.text.take_complete(), continuation);
        }
    }

    // ---------------------------------------------------------------- turn state

    void clear_turn() {
        settle();
        streams.clear();
        open_streams.clear();
        shown_texts.clear();
        thinking.clear();
        thinking_index.clear();
        asked.clear();
        activity_seen.clear();
        last_plan.clear();
        last_step.clear();
        sticky_plan.clear();
    }

    void end_turn() {
        settle();
        turn_open = false;
        hide_status();
    }

    // ---------------------------------------------------------------- messages

    std::optional<AskPromptRequest> render_message(const util::Json& msg, bool historical) {
        if (!msg.is_object()) {
            if (!im) print_line(dim_line("· message: " + compact_json(msg)));
            return std::nullopt;
        }
        const std::string type = message_type(msg);
        const Kind kind = kind_of(type);
        if (kind == Kind::ignored) return std::nullopt;
        // Replayed history is not shown in a chat.
        if (im && historical) return std::nullopt;
        if (historical && !im && !history_header_shown && kind != Kind::thinking && kind != Kind::commentary &&
            kind != Kind::step && kind != Kind::terminal && kind != Kind::resume) {
            history_header_shown = true;
            print_block({Line{{"── history ──", "dim"}}});
        }

        std::optional<AskPromptRequest> request;
        switch (kind) {
            case Kind::thinking:
                on_thinking(msg, historical);
                break;
            case Kind::commentary:
                on_commentary(msg, historical);
                break;
            case Kind::step:
                on_step(msg, historical);
                break;
            case Kind::tool:
                on_tool(msg, type, historical);
                break;
            case Kind::delegated:
                on_delegated(msg, type, historical);
                break;
            case Kind::ask:
                request = on_ask(msg, historical);
                break;
            case Kind::plan:
                on_plan(msg, historical);
                break;
            case Kind::terminal:
                on_terminal(msg, type, historical);
                break;
            case Kind::resume:
                on_resume(msg);
                break;
            case Kind::raw:
                on_raw(msg);
                break;
            case Kind::error:
                on_error(msg);
                break;
            case Kind::user:
                on_user(msg);
                break;
            default:
                on_other(msg, type, historical);
                break;
        }
        if (!historical && !request) refresh_status();
        return request;
    }

    static Line dim_line(std::string_view text) { return Line{{util::strip_controls(text), "dim"}}; }

    std::string stream_key(const util::Json& msg, const std::string& type) {
        std::string id = message_id(msg);
        return id.empty() ? "~" + type : id;
    }

    void on_thinking(const util::Json& msg, bool historical) {
        const MessageText incoming = message_text(msg);
        const std::string key = stream_key(msg, "thinking");
        auto found = thinking_index.find(key);
        const bool fresh = found == thinking_index.end();
        if (fresh) {
            found = thinking_index.emplace(key, thinking.size()).first;
            thinking.push_back({key, {}});
        }
        std::string& text = thinking[found->second].text;
        if (incoming.delta) text += incoming.text;
        else if (!incoming.text.empty()) text = incoming.text;
        if (im || historical) return;
        if (status_allowed()) {
            set_status(std::string(LABEL_THINKING), last_line(text));
        } else if (fresh) {
            print_line(Line{{"✻ Thinking… ", "dim"}, {"(/thinking shows it)", "dim"}});
        }
    }

    void on_commentary(const util::Json& msg, bool historical) {
        if (im || historical) return;
        const MessageText incoming = message_text(msg);
        if (incoming.text.empty()) return;
        const std::string key = "commentary:" + stream_key(msg, "commentary");
        if (!status_allowed()) {
            // Without a status line the commentary reads as dim text.
            update_stream(key, incoming, "dim");
            return;
        }
        Stream& stream = streams[key];
        stream.style = "dim";
        if (incoming.delta) {
            stream.text.append(incoming.text);
        } else if (!stream.text.replace(incoming.text)) {
            stream = Stream{};
            stream.style = "dim";
            stream.text.append(incoming.text);
        }
        // Shown in the status line only: none of it is written later.
        stream.text.take_all();
        set_status(status_label, last_line(stream.text.text()));
    }

    void on_step(const util::Json& msg, bool historical) {
        if (im || historical) return;
        const std::string title = one_line(first_text(msg, {"title", "step_name", "step", "name", "description"}), width());
        const std::string detail = one_line(message_text(msg).text, width());
        const std::string label = title.empty() ? status_label : title;
        if (status_allowed()) {
            set_status(label, detail == title ? std::string() : detail);
            return;
        }
        std::string text = "· " + (title.empty() ? detail : title);
        if (!title.empty() && !detail.empty() && detail != title) text += " — " + detail;
        if (text == "· " || text == last_step) return;
        last_step = text;
        print_line(Line{{truncate_text(text, width()), "dim"}});
    }

    void on_tool(const util::Json& msg, const std::string& type, bool historical) {
        if (im) return;
        const std::string name = one_line(tool_name(msg).empty() ? std::string("tool") : tool_name(msg), width() / 2);
        const std::string id = tool_call_id(msg);
        const ItemState state = state_from_text(message_status(msg));
        const bool failed = reports_failure(msg);
        const bool finished = type == "tool_completed" || failed || state == ItemState::done;
        if (type == "tool_progress" && !finished) {
            const std::string detail = one_line(message_text(msg).text, width());
            if (status_allowed()) {
                set_status("Running " + name, detail);
            } else if (!historical && !detail.empty() && activity_seen.insert("progress:" + id + detail).second) {
                print_line(Line{{"  ⋯ " + name + ": " + detail, "dim"}});
            }
            return;
        }
        if (!finished) {
            if (!historical) set_status("Running " + name);
            if (id.empty() || activity_seen.insert("start:" + id).second) {
                Line line{{"⚙", "cyan"}, {" ", ""}, {name, "bold"}};
                const std::string args = one_line(tool_arguments(msg), width());
                if (!args.empty()) append_span(line, " " + args, "dim");
                print_line(truncate(line, width()));
            }
            return;
        }
        if (!id.empty() && !activity_seen.insert("done:" + id).second) return;
        if (!historical) set_status(std::string(LABEL_THINKING));
        Line line;
        if (failed) {
            std::string error = first_text(msg, {"error", "error_message"});
            if (error.empty()) error = message_text(msg).text;
            line = {{"✗", "red"}, {" ", ""}, {name, "bold"}};
            if (!one_line(error, width()).empty()) append_span(line, " " + one_line(error, width()), "red");
        } else {
            line = {{"✓", "green"}, {" ", ""}, {name, "bold"}};
            const std::string summary = one_line(message_text(msg).text, width());
            if (!summary.empty()) append_span(line, " " + summary, "dim");
        }
        print_line(truncate(line, width()));
    }

    void on_delegated(const util::Json& msg, const std::string& type, bool historical) {
        const std::string label = delegated_label(type);
        const std::string name = one_line(
            first_text(msg, {"server_name", "skill_name", "agent_name", "subagent_name", "server", "skill", "agent",
                             "subagent", "name", "tool_name"}),
            width() / 2);
        const std::string status = message_status(msg);
        const std::string text = message_text(msg).text;
        const bool failed = status == "failed" || status == "error";
        if (im) {
            // Only failures of delegated work count as output for a chat reader.
            if (!failed) return;
            std::string out = label + (name.empty() ? "" : " " + name) + " failed";
            const std::string error = util::trim(text.empty() ? first_text(msg, {"error", "error_message"}) : text);
            if (!error.empty()) out += ": " + error;
            im_block({out});
            return;
        }
        std::string key = message_id(msg);
        if (key.empty()) key = name;
        if (!historical && status_allowed()) set_status(label + (name.empty() ? "" : " " + name), last_line(text));
        if (!activity_seen.insert("delegated:" + type + ":" + key + ":" + status).second) return;
        const ItemState state = failed ? ItemState::failed : state_from_text(status);
        Line line;
        if (state == ItemState::failed) line.push_back({"✗", "red"});
        else if (state == ItemState::done) line.push_back({"✓", "green"});
        else line.push_back({"↳", "magenta"});
        append_span(line, " " + label, "");
        if (!name.empty()) {
            append_span(line, " ", "");
            append_span(line, name, "bold");
        }
        std::string tail;
        if (!status.empty()) tail += " " + one_line(status, width());
        const std::string snippet = one_line(text, width());
        if (!snippet.empty()) tail += (tail.empty() ? " " : " · ") + snippet;
        append_span(line, tail, state == ItemState::failed ? "red" : "dim");
        print_line(truncate(line, width()));
    }

    std::optional<AskPromptRequest> on_ask(const util::Json& msg, bool historical) {
        const std::string status = message_status(msg);
        const bool pending = is_pending_question(status);
        util::Json questions = question_list(msg);
        if (questions.empty()) {
            // A question given only as the message's own text.
            const std::string text = message_text(msg).text;
            if (!util::trim(text).empty()) questions.push_back(util::Json{{"question", text}});
        }
        const std::string id = message_id(msg);
        const std::string key = id.empty() ? compact_json(questions) : id;

        if (historical) {
            std::erase_if(past_questions, [&](const PastQuestion& q) { return q.key == key; });
            if (pending) past_questions.push_back({key, questions});
            else show_question_outcome(msg, questions, status);
            return std::nullopt;
        }
        if (!pending) {
            asked.insert(key);
            show_question_outcome(msg, questions, status);
            return std::nullopt;
        }
        if (!asked.insert(key).second) return std::nullopt;
        settle();
        // The question is answered next: nothing may draw over it.
        hide_status();
        if (im && status == "called") {
            std::vector<std::string> lines;
            for (const auto& q : questions) {
                const std::string text = util::trim(first_text(q, {"question", "text", "prompt", "title"}));
                if (text.empty()) continue;
                lines.push_back("**Question:** " + text);
                for (const auto& label : option_labels(q)) lines.push_back("- " + label);
            }
            im_block(lines);
        }
        return AskPromptRequest{id, std::move(questions)};
    }

    void show_question_outcome(const util::Json& msg, const util::Json& questions, const std::string& status) {
        const bool failed = status == "failed" || status == "error";
        const bool cancelled = status == "cancelled" || status == "canceled";
        const auto answers = reported_answers(msg);
        const auto texts = question_texts(questions);
        if (im) {
            if (cancelled) return;
            std::vector<std::string> lines;
            if (failed) {
                std::string error = util::trim(first_text(msg, {"error", "error_message"}));
                if (error.empty()) error = util::trim(message_text(msg).text);
                for (const auto& t : texts) lines.push_back("**Question failed:** " + t);
                if (texts.empty()) lines.push_back("**Question failed.**");
                if (!error.empty()) lines.push_back(error);
            } else if (!answers.empty()) {
                for (const auto& [q, a] : answers) lines.push_back("**Answered:** " + q + " → " + a);
            } else {
                for (const auto& t : texts) lines.push_back("**Answered:** " + t);
                if (texts.empty()) lines.push_back("**Question answered.**");
            }
            im_block(lines);
            return;
        }
        std::vector<Line> lines;
        const int w = width();
        if (failed || cancelled) {
            const std::string word = failed ? "Question failed" : "Question cancelled";
            if (texts.empty()) lines.push_back({{failed ? "✗" : "–", failed ? "red" : "dim"}, {" " + word, "dim"}});
            for (const auto& t : texts)
                lines.push_back(truncate(Line{{failed ? "✗" : "–", failed ? "red" : "dim"},
                                              {" " + word + ": ", "dim"},
                                              {one_line(t, w), ""}},
                                         w));
        } else if (!answers.empty()) {
            for (const auto& [q, a] : answers)
                lines.push_back(truncate(Line{{"✓", "green"}, {" " + one_line(q, w) + " → ", "dim"}, {one_line(a, w), ""}}, w));
        } else {
            if (texts.empty()) lines.push_back({{"✓", "green"}, {" Question answered", "dim"}});
            for (const auto& t : texts)
                lines.push_back(truncate(Line{{"✓", "green"}, {" Answered: ", "dim"}, {one_line(t, w), ""}}, w));
        }
        settle();
        emit_lines(lines, Output::line);
    }

    std::vector<Line> plan_lines(const CollectionPlan& plan) const {
        std::size_t done = 0;
        for (const auto& item : plan.items)
            if (item.state == ItemState::done) ++done;
        Line header{{"Plan", "bold"}};
        if (!plan.title.empty()) append_span(header, " · " + one_line(plan.title, width()), "dim");
        append_span(header, " (" + std::to_string(done) + "/" + std::to_string(plan.items.size()) + ")", "dim");
        std::vector<Line> lines{header};
        for (const auto& item : plan.items) {
            const std::string title = util::strip_controls(item.title);
            Line mark;
            std::string style;
            switch (item.state) {
                case ItemState::done:
                    mark = {{"  ☑ ", "green"}};
                    style = "dim";
                    break;
                case ItemState::active:
                    mark = {{"  ◐ ", "yellow"}};
                    style = "bold";
                    break;
                case ItemState::failed:
                    mark = {{"  ✗ ", "red"}};
                    break;
                case ItemState::skipped:
                    mark = {{"  – ", "dim"}};
                    style = "dim strike";
                    break;
                case ItemState::pending:
                    mark = {{"  ☐ ", ""}};
                    break;
            }
            for (auto& line : wrap(Line{{title, style}}, width(), mark, Line{{"    ", ""}})) lines.push_back(std::move(line));
        }
        return lines;
    }

    static std::string plan_markdown(const CollectionPlan& plan) {
        std::size_t done = 0;
        for (const auto& item : plan.items)
            if (item.state == ItemState::done) ++done;
        std::string out = "**Plan" + (plan.title.empty() ? std::string() : ": " + plan.title) + "** (" +
                          std::to_string(done) + "/" + std::to_string(plan.items.size()) + ")\n";
        for (const auto& item : plan.items) {
            switch (item.state) {
                case ItemState::done: out += "- [x] " + item.title; break;
                case ItemState::active: out += "- [ ] " + item.title + " (in progress)"; break;
                case ItemState::failed: out += "- [ ] " + item.title + " (failed)"; break;
                case ItemState::skipped: out += "- [ ] ~~" + item.title + "~~ (skipped)"; break;
                case ItemState::pending: out += "- [ ] " + item.title; break;
            }
            out += '\n';
        }
        return out;
    }

    void on_plan(const util::Json& msg, bool historical) {
        const auto plan = collection_plan(msg);
        if (!plan) {
            on_other(msg, "collection_plan", historical);
            return;
        }
        if (im) {
            std::string text = plan_markdown(*plan);
            if (text == last_plan) return;
            last_plan = text;
            settle();
            im_write(text);
            return;
        }
        std::vector<Line> lines = plan_lines(*plan);
        std::string markup;
        for (const auto& line : lines) markup += to_markup(line) + "\n";
        if (markup == last_plan) return;
        last_plan = markup;
        if (options.sticky_collection_plan_live && !historical && status_allowed()) {
            sticky_plan = std::move(lines);
            show_status();
            return;
        }
        print_block(lines);
    }

    void on_terminal(const util::Json& msg, const std::string& type, bool historical) {
        settle();
        if (!historical) end_turn();
        if (im) return;
        if (type == "terminated") {
            Line line{{"■ Turn terminated", "yellow"}};
            const std::string reason = one_line(first_text(msg, {"reason", "message", "text", "content"}), width());
            if (!reason.empty()) append_span(line, " · " + reason, "dim");
            print_line(truncate(line, width()));
        } else if (type == "_connection_error") {
            if (!historical) print_line(Line{{"✗ Connection lost", "red"}});
        } else if (reports_failure(msg)) {
            std::string error = first_text(msg, {"error", "error_message"});
            if (error.empty()) error = message_text(msg).text;
            Line line{{"✗ Turn failed", "red"}};
            if (!one_line(error, width()).empty()) append_span(line, " · " + one_line(error, width()), "dim");
            print_line(truncate(line, width()));
        }
    }

    void on_resume(const util::Json& msg) {
        settle();
        const std::string text = message_text(msg).text;
        if (is_blank(text)) return;
        if (im) im_write(text);
        else print_line(dim_line(first_line(text)));
    }

    void on_raw(const util::Json& msg) {
        const util::Json* raw = util::member(msg, "raw");
        std::string text = raw == nullptr ? std::string() : raw->is_string() ? raw->get<std::string>() : compact_json(*raw);
        if (is_blank(text)) return;
        if (im) {
            settle();
            im_write(text);
            return;
        }
        print_block(wrap(Line{{util::strip_controls(text), ""}}, width(), {}, {}));
    }

    void on_error(const util::Json& msg) {
        std::string text = message_text(msg).text;
        if (util::trim(text).empty()) text = first_text(msg, {"error", "error_message", "detail"});
        if (util::trim(text).empty()) text = "error";
        if (im) {
            settle();
            im_write(text);
            return;
        }
        print_line(Line{{"✗ ", "red"}, {one_line(text, width()), "red"}});
    }

    void on_user(const util::Json& msg) {
        std::string text = first_text(msg, {"query"});
        if (text.empty()) text = message_text(msg).text;
        if (is_blank(text)) return;
        if (im) {
            settle();
            im_write(text);
            return;
        }
        settle();
        emit_lines(wrap(Line{{util::strip_controls(util::trim(text)), "bold"}}, width(), Line{{"› ", "cyan"}},
                        Line{{"  ", ""}}),
                   Output::block);
    }

    void on_other(const util::Json& msg, const std::string& type, bool historical) {
        const MessageText incoming = message_text(msg);
        if (incoming.text.empty()) {
            // An unknown shape: a compact trace in the terminal, nothing in a chat.
            if (im) return;
            util::Json rest = msg;
            rest.erase("type");
            const std::string label = type.empty() ? std::string("message") : type;
            print_line(dim_line(truncate_text("· " + util::strip_controls(label) + " " + compact_json(rest), width())));
            return;
        }
        if (!im && !historical) set_status(std::string(LABEL_WRITING));
        update_stream(stream_key(msg, type), incoming, {});
    }

    // ---------------------------------------------------------------- other operations

    void flush_pending_historical_asks() {
        settle();
        if (!im) {
            std::vector<Line> lines;
            for (const auto& past : past_questions) {
                for (const auto& q : past.questions) {
                    const std::string text = util::trim(first_text(q, {"question", "text", "prompt", "title"}));
                    if (text.empty()) continue;
                    for (auto& line : wrap(Line{{util::strip_controls(text), ""}, {" (from the history, not answered)", "dim"}},
                                           width(), Line{{"? ", "yellow"}}, Line{{"  ", ""}}))
                        lines.push_back(std::move(line));
                    std::string options_text;
                    for (const auto& label : option_labels(q)) options_text += (options_text.empty() ? "" : " / ") + label;
                    if (!options_text.empty())
                        for (auto& line : wrap(Line{{util::strip_controls(options_text), "dim"}}, width(), Line{{"  ", ""}},
                                               Line{{"  ", ""}}))
                            lines.push_back(std::move(line));
                }
            }
            if (!lines.empty()) print_block(lines);
            if (history_header_shown) print_block({Line{{"── end of history ──", "dim"}}});
        }
        past_questions.clear();
        history_header_shown = false;
    }

    void begin_historical_replay() {
        end_turn();
        clear_turn();
        past_questions.clear();
        history_header_shown = false;
    }

    void set_live_status_enabled(bool enabled) {
        live_enabled = enabled;
        if (!enabled) hide_status();
        else if (turn_open) show_status();
    }

    void reset_turn_state() {
        clear_turn();
        turn_open = true;
        turn_started = now();
        status_label = LABEL_THINKING;
        status_detail.clear();
        // The turn's output starts apart from the query above it.
        if (last_output != Output::none) last_output = Output::block;
        if (status_allowed()) show_status();
    }

    void flush_deferred_output() {
        settle();
        end_turn();
    }

    void render_session_notice(std::string_view message, bool warning) {
        const std::string text = util::strip_controls(message);
        if (is_blank(text)) return;
        if (im) {
            im_block({warning ? "Warning: " + text : text});
            return;
        }
        if (warning) print_line(Line{{"⚠ ", "yellow"}, {text, "yellow"}});
        else print_line(Line{{"• ", "dim"}, {text, "dim"}});
    }

    // The detail of an error, cut to a readable size unless debugging.
    static std::string error_detail_text(const std::string& detail, bool debug, bool& cut) {
        cut = false;
        if (debug) return detail;
        std::size_t end = 0;
        std::size_t lines = 0;
        while (end < detail.size() && end < DETAIL_MAX_BYTES) {
            if (detail[end] == '\n' && ++lines == DETAIL_MAX_LINES) break;
            ++end;
        }
        if (end >= detail.size()) return detail;
        // Never cut inside a UTF-8 sequence.
        while (end > 0 && (static_cast<unsigned char>(detail[end]) & 0xC0) == 0x80) --end;
        cut = true;
        return detail.substr(0, end);
    }

    void render_invocation_error(const InvocationErrorDetails& error) {
        settle();
        end_turn();
        const std::string summary = util::strip_controls(error.summary);
        const std::string hint = util::strip_controls(error.hint);
        bool cut = false;
        std::string detail;
        if (error.detail && !util::trim(*error.detail).empty())
            detail = error_detail_text(util::strip_controls(*error.detail), error.debug, cut);
        const std::string cut_note = "… (cut short; run with --debug for the full text)";
        if (im) {
            std::vector<std::string> lines{"Error: " + summary};
            if (!util::trim(hint).empty()) lines.push_back(hint);
            if (!detail.empty()) lines.push_back("Detail: " + detail);
            if (cut) lines.push_back(cut_note);
            im_block(lines);
            return;
        }
        std::vector<Line> lines{Line{{"✗ " + summary, "bold red"}}};
        if (!util::trim(hint).empty())
            for (auto& line : wrap(Line{{hint, ""}}, width(), Line{{"  ", ""}}, Line{{"  ", ""}})) lines.push_back(std::move(line));
        if (!detail.empty()) {
            std::size_t start = 0;
            while (start <= detail.size()) {
                const std::size_t end = detail.find('\n', start);
                lines.push_back(Line{{"  ", ""}, {detail.substr(start, end == std::string::npos ? std::string::npos : end - start), "dim"}});
                if (end == std::string::npos) break;
                start = end + 1;
            }
            if (cut) lines.push_back(Line{{"  " + cut_note, "dim"}});
        }
        print_block(lines);
    }

    void render_banner(const BannerDetails& banner) {
        const auto clean = [](std::string_view text) { return util::trim(util::strip_controls(text)); };
        const std::string user = banner.user_id ? clean(*banner.user_id) : std::string();
        const std::string thread = clean(banner.thread_id);
        const std::string language = banner.language ? clean(*banner.language) : std::string();
        std::vector<std::pair<std::string, std::string>> rows;
        if (!banner.hide_session_details) {
            rows.emplace_back("endpoint", clean(banner.endpoint).empty() ? "-" : clean(banner.endpoint));
            rows.emplace_back("user", user.empty() ? "-" : user);
            rows.emplace_back("thread", thread.empty() ? "(awaiting metadata)" : thread);
        }
        rows.emplace_back("language", language.empty() ? "-" : language);
        if (im) {
            std::vector<std::string> lines{std::string(APP_NAME)};
            for (const auto& [label, value] : rows) lines.push_back(label + ": " + value);
            if (banner.hide_session_details) lines.push_back("session details hidden");
            im_block(lines);
            return;
        }
        std::vector<Line> content;
        content.push_back(Line{{"✻ ", "cyan"}, {std::string(APP_NAME), "bold"}});
        content.push_back(Line{});
        for (const auto& [label, value] : rows) {
            std::string padded = label;
            padded.resize(10, ' ');
            content.push_back(Line{{padded, "dim"}, {value, ""}});
        }
        if (banner.hide_session_details) content.push_back(Line{{"session details hidden", "dim"}});
        content.push_back(Line{});
        content.push_back(Line{{"/help lists the commands · Ctrl+C interrupts a turn", "dim"}});
        int inner = 0;
        for (const auto& line : content) inner = std::max(inner, line_width(line));
        inner = std::min(inner, std::max(width() - 4, 10));
        std::string rule;
        for (int i = 0; i < inner + 2; ++i) rule += "─";
        std::vector<Line> lines{Line{{"╭" + rule + "╮", "dim"}}};
        for (const auto& line : content) {
            Line row{{"│ ", "dim"}};
            Line body = truncate(line, inner);
            for (const auto& span : body) append_span(row, span.text, span.style);
            append_span(row, std::string(static_cast<std::size_t>(inner - line_width(body)), ' '), "");
            append_span(row, " │", "dim");
            lines.push_back(std::move(row));
        }
        lines.push_back(Line{{"╰" + rule + "╯", "dim"}});
        print_block(lines);
    }

    void render_help() {
        const auto& entries = options.help_commands;
        int column = 0;
        std::vector<HelpEntry> clean;
        for (const auto& entry : entries) {
            clean.push_back({util::strip_controls(entry.command), util::strip_controls(entry.description)});
            column = std::max(column, util::display_width(clean.back().command));
        }
        auto padded = [column](const std::string& command) {
            return command + std::string(static_cast<std::size_t>(column - util::display_width(command)), ' ');
        };
        if (im) {
            std::vector<std::string> lines{"Commands:"};
            for (const auto& entry : clean) lines.push_back("  " + padded(entry.command) + "  " + entry.description);
            im_block(lines);
            return;
        }
        std::vector<Line> lines{Line{{"Commands", "bold"}}};
        for (const auto& entry : clean) {
            Line first{{"  ", ""}, {padded(entry.command), "cyan"}, {"  ", ""}};
            Line rest{{std::string(static_cast<std::size_t>(column) + 4, ' '), ""}};
            for (auto& line : wrap(Line{{entry.description, "dim"}}, width(), first, rest)) lines.push_back(std::move(line));
        }
        print_block(lines);
    }

    std::vector<Line> thinking_block_lines(std::size_t index) const {
        std::vector<Line> lines{Line{{"Thinking " + std::to_string(index + 1) + "/" + std::to_string(thinking.size()), "bold"}}};
        for (auto& line : render_markdown(thinking[index].text, width())) {
            for (auto& span : line) span.style = join_styles("dim", span.style);
            lines.push_back(std::move(line));
        }
        return lines;
    }

    void render_thinking_history(const std::optional<std::string>& selector) {
        const std::string choice = selector ? util::ascii_lower(util::trim(*selector)) : std::string();
        const std::size_t count = thinking.size();
        auto say = [&](std::vector<Line> lines, const std::vector<std::string>& plain) {
            if (im) im_block(plain);
            else print_block(lines);
        };
        if (count == 0) {
            say({Line{{"No thinking blocks in this turn.", "dim"}}}, {"No thinking blocks in this turn."});
            return;
        }
        if (choice.empty()) {
            std::vector<Line> lines{Line{{"Thinking blocks", "bold"}, {" (" + std::to_string(count) + ")", "dim"}}};
            std::vector<std::string> plain{"Thinking blocks (" + std::to_string(count) + "):"};
            for (std::size_t i = 0; i < count; ++i) {
                const std::string number = std::to_string(i + 1) + ". ";
                const std::string size = "  (" + std::to_string(util::decode_utf8(thinking[i].text).size()) + " chars)";
                const std::string summary = one_line(thinking[i].text, std::max(width() - 6 - static_cast<int>(size.size()), 10));
                lines.push_back(Line{{"  " + number, "cyan"}, {summary, ""}, {size, "dim"}});
                plain.push_back("  " + number + summary + size);
            }
            lines.push_back(Line{{"/thinking <n> shows one block, /thinking all shows every block.", "dim"}});
            say(lines, plain);
            return;
        }
        std::vector<std::size_t> picked;
        if (choice == "all") {
            for (std::size_t i = 0; i < count; ++i) picked.push_back(i);
        } else if (choice == "last") {
            picked.push_back(count - 1);
        } else {
            long long n = 0;
            bool number = !choice.empty() && choice.size() < 10;
            const std::size_t digits_from = choice[0] == '-' ? 1 : 0;
            if (digits_from == choice.size()) number = false;
            for (std::size_t i = digits_from; number && i < choice.size(); ++i) {
                if (choice[i] < '0' || choice[i] > '9') number = false;
                else n = n * 10 + (choice[i] - '0');
            }
            if (number && digits_from == 1) n = static_cast<long long>(count) - n + 1;  // -1 is the last block
            if (number && n >= 1 && n <= static_cast<long long>(count)) picked.push_back(static_cast<std::size_t>(n - 1));
        }
        if (picked.empty()) {
            const std::string text = "No thinking block matches \"" + util::strip_controls(*selector) + "\"";
            const std::string range = " (1-" + std::to_string(count) + ", -1, last or all)";
            say({Line{{text, "red"}, {range, "dim"}}}, {text + range});
            return;
        }
        if (im) {
            std::vector<std::string> plain;
            for (const auto i : picked) {
                plain.push_back("Thinking " + std::to_string(i + 1) + "/" + std::to_string(count) + ":");
                plain.push_back(thinking[i].text);
            }
            im_block(plain);
            return;
        }
        std::vector<Line> lines;
        for (const auto i : picked) {
            if (!lines.empty()) lines.push_back(Line{});
            for (auto& line : thinking_block_lines(i)) lines.push_back(std::move(line));
        }
        print_block(lines);
    }

};

// ---------------------------------------------------------------------- public

StreamRenderer::StreamRenderer(StreamRendererOptions options) : impl_(std::make_shared<Impl>(std::move(options))) {}
StreamRenderer::~StreamRenderer() = default;
StreamRenderer::StreamRenderer(StreamRenderer&&) noexcept = default;
StreamRenderer& StreamRenderer::operator=(StreamRenderer&&) noexcept = default;

std::optional<AskPromptRequest> StreamRenderer::render_message(const util::Json& msg, bool historical) {
    if (!impl_) return std::nullopt;
    try {
        return impl_->render_message(msg, historical);
    } catch (...) {
        return std::nullopt;
    }
}

// Every operation shows what it can and never lets an error out.
#define MIRVEL_RENDERER_GUARD(call)   \
    do {                              \
        if (!impl_) return;           \
        try {                         \
            impl_->call;              \
        } catch (...) {               \
        }                             \
    } while (false)

void StreamRenderer::flush_pending_historical_asks() { MIRVEL_RENDERER_GUARD(flush_pending_historical_asks()); }
void StreamRenderer::begin_historical_replay() { MIRVEL_RENDERER_GUARD(begin_historical_replay()); }
void StreamRenderer::set_live_status_enabled(bool enabled) { MIRVEL_RENDERER_GUARD(set_live_status_enabled(enabled)); }
void StreamRenderer::_stop_thinking_status() { MIRVEL_RENDERER_GUARD(hide_status()); }
void StreamRenderer::reset_turn_state() { MIRVEL_RENDERER_GUARD(reset_turn_state()); }
void StreamRenderer::flush_deferred_output() { MIRVEL_RENDERER_GUARD(flush_deferred_output()); }
void StreamRenderer::render_session_notice(std::string_view message, bool warning) {
    MIRVEL_RENDERER_GUARD(render_session_notice(message, warning));
}
void StreamRenderer::render_invocation_error(const InvocationErrorDetails& error) {
    MIRVEL_RENDERER_GUARD(render_invocation_error(error));
}
void StreamRenderer::render_banner(const BannerDetails& banner) { MIRVEL_RENDERER_GUARD(render_banner(banner)); }
void StreamRenderer::render_help() { MIRVEL_RENDERER_GUARD(render_help()); }
void StreamRenderer::render_thinking_history(const std::optional<std::string>& selector) {
    MIRVEL_RENDERER_GUARD(render_thinking_history(selector));
}

#undef MIRVEL_RENDERER_GUARD

}  // namespace mirvel::renderer
