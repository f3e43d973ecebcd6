/*
 * Draws the turn model's events on a terminal in two regions. The scrollback gets lines appended
 * once. When the console is a colour-capable terminal there is also a live area at the bottom: the
 * open text block, the plan and a status line, erased and redrawn in place. Every scrollback write
 * goes through emit, which erases the live area, appends the lines, then redraws the live area
 * below them, so the two never overlap. drawn_rows_ records each live row's width so clear_live
 * can erase as many screen rows as the terminal used. With an executor, a timer animates the
 * spinner and redraws changed content; without one, after_message redraws per message.
 */
#include "renderer/terminal_view.hpp"

#include "renderer/markdown.hpp"
#include "renderer/message_types.hpp"
#include "util/text.hpp"

#include <array>
#include <cstdio>
#include <exception>

namespace mirvel::renderer {
namespace {

// Frames for the spinner; status_line picks one as frame_ modulo the frame count, so the spinner
// cycles without bound.
constexpr std::array<std::string_view, 10> SPINNER = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
// Period of the animation timer. Each tick advances one frame, so the spinner turns up to ten
// times a second.
constexpr auto SPINNER_INTERVAL = std::chrono::milliseconds(100);
// A live area redrawn more often than this waits for the next spinner step.
constexpr auto LIVE_REDRAW = std::chrono::milliseconds(50);
constexpr std::string_view STATUS_HINT = "Ctrl+C to interrupt";
// Used when neither the options nor the console report a positive size.
constexpr int FALLBACK_WIDTH = 80;
constexpr int FALLBACK_HEIGHT = 24;

// ERASE_LINE returns to the row's start and clears it; LINE_UP_ERASE moves up one row and clears
// it. clear_live chains them from the status row upward.
constexpr std::string_view ERASE_LINE = "\r\x1b[2K";
constexpr std::string_view LINE_UP_ERASE = "\x1b[1A\x1b[2K";

// Drops the fraction, then switches to minutes past 59 seconds: 59.9 gives "59s", 125.4 gives "2m
// 05s".
std::string format_elapsed(double seconds) {
    const long total = static_cast<long>(seconds);
    char buf[32];
    if (total < 60) std::snprintf(buf, sizeof buf, "%lds", total);
    else std::snprintf(buf, sizeof buf, "%ldm %02lds", total / 60, total % 60);
    return buf;
}

// Control characters are stripped because the text comes from messages.
Line dim_line(std::string_view text) { return Line{{"dim", util::strip_controls(text)}}; }

// Combines the given style with each fragment's own style through join_styles, so the inner
// styling of rendered Markdown is kept.
void style_all(std::vector<Line>& lines, std::string_view style) {
    for (auto& line : lines)
        for (auto& fragment : line) fragment.style = join_styles(style, fragment.style);
}

// Only commentary is dimmed; every other role keeps the rendered styles.
std::string_view role_style(TextRole role) { return role == TextRole::commentary ? "dim" : ""; }

}  // namespace

TerminalView::TerminalView(TerminalViewOptions options, TurnModel& model) : options_(std::move(options)), model_(model) {
    // Plain output or a no-colour console turns colour codes off for everything this view renders.
    color_ = !options_.plain_output && !options_.console->no_color();
    // The console's colour flag also says whether the terminal takes control
    // sequences at all; the live area needs them to redraw in place.
    live_capable_ = !options_.plain_output && options_.console->is_terminal() && !options_.console->no_color();
    // Width and height are known from construction on, before any turn starts.
    refresh_size();
}

TerminalView::~TerminalView() {
    try {
        // Stops the timer first, so no tick can draw while the view is torn down. Then only the
        // row under the cursor, the status line, is cleared. The try block keeps the destructor
        // from throwing.
        stop_ticking();
        if (shown_ && !drawn_rows_.empty()) write(std::string(ERASE_LINE));
    } catch (...) {
    }
}

// ---------------------------------------------------------------- basics

void TerminalView::refresh_size() {
    // An explicit option wins over the console. A zero or negative result from both falls back, so
    // a console width of 0 gives 80 columns.
    const int w = options_.width > 0 ? options_.width : options_.console->width();
    width_ = w > 0 ? w : FALLBACK_WIDTH;
    const int h = options_.height > 0 ? options_.height : options_.console->height();
    height_ = h > 0 ? h : FALLBACK_HEIGHT;
}

std::chrono::steady_clock::time_point TerminalView::now() const {
    // An injected clock drives both the elapsed time and the redraw throttle.
    if (options_.clock) return options_.clock();
    return std::chrono::steady_clock::now();
}

// The same markup comes out with or without colour codes, depending on color_.
std::string TerminalView::render(std::string_view markup) const { return term::render_markup(markup, color_); }

void TerminalView::write(const std::string& text) const {
    // Empty strings are skipped, so a redraw with nothing to erase or draw never touches the
    // console.
    if (!text.empty()) options_.console->write(text);
}

// ---------------------------------------------------------------- scrollback

bool TerminalView::needs_gap(Output kind) const {
    // A blank line separates two outputs when either the new one or the last one is a block or a
    // text; lines such as tool rows stack without gaps. Nothing precedes the very first output: a
    // line after a line gets no gap, a line after a text gets one.
    const auto blockish = [](Output o) { return o == Output::block || o == Output::text; };
    return last_output_ != Output::none && (blockish(kind) || blockish(last_output_));
}

// Writes lines into the scrollback, above the live area.
void TerminalView::emit(const std::vector<Line>& lines, Output kind, bool joined) {
    if (lines.empty()) return;
    // While the live area shows, the size is reread so clear_live counts its rows against the
    // current width.
    if (shown_) refresh_size();
    // Erasing the live area first makes the new lines start where it was.
    std::string out = clear_live();
    if (!joined && needs_gap(kind)) out += '\n';
    for (const auto& line : lines) {
        out += render(to_markup(line));
        out += '\n';
    }
    // Set before draw_live, because open_lines and live_plan_rows use it to decide on their
    // leading blank line.
    last_output_ = kind;
    // The live area is redrawn below the new lines, and both go out in one write.
    out += draw_live();
    write(out);
}

void TerminalView::write_text(const TextChunk& chunk) {
    // Everything is shown here, history and commentary included: a repeat of
    // any of it is not news, and a copy is only when what it copies was a
    // repeat, left out.
    if (chunk.repeat || (chunk.copy && !chunk.after_repeat) || is_blank(chunk.text)) return;
    auto lines = render_markdown(chunk.text, width());
    if (chunk.role == TextRole::commentary) style_all(lines, role_style(chunk.role));
    // A long block shown in pieces reads as one; what goes on after a repeat
    // left out is a text of its own.
    emit(lines, Output::text, chunk.joined && !chunk.after_repeat && last_output_ == Output::text);
}

void TerminalView::settle() {
    // Only the text chunks the model releases are written; other event kinds it returns are
    // ignored here.
    for (const auto& event : model_.settle())
        if (const auto* chunk = std::get_if<TextChunk>(&event)) write_text(*chunk);
}

void TerminalView::print_block(const std::vector<Line>& lines) {
    // Held text is written before the block, keeping the scrollback in arrival order.
    settle();
    emit(lines, Output::block);
}

void TerminalView::print_line(const Line& line) {
    settle();
    emit({line}, Output::line);
}

// ---------------------------------------------------------------- live area

bool TerminalView::live() const { return live_capable_ && live_enabled_ && model_.turn_open(); }

Line TerminalView::status_line() const {
    const Activity& activity = model_.activity();
    Line line;
    // The spinner frame comes first; the label and the detail are each capped at half the width.
    term::append_fragment(line, "cyan", SPINNER[frame_ % SPINNER.size()]);
    term::append_fragment(line, "", " ");
    term::append_fragment(line, "bold", truncate_text(activity.label, width() / 2));
    if (!activity.detail.empty()) {
        term::append_fragment(line, "", " ");
        term::append_fragment(line, "dim", truncate_text(activity.detail, width() / 2));
    }
    std::string tail = "  (";
    // Elapsed time is shown only after the first full second. At 75 seconds the tail reads "(1m
    // 15s · Ctrl+C to interrupt)".
    const double elapsed = std::chrono::duration<double>(now() - turn_started_).count();
    if (elapsed >= 1.0) tail += format_elapsed(elapsed) + " · ";
    tail += STATUS_HINT;
    tail += ")";
    term::append_fragment(line, "dim", tail);
    // The status row is cut one column short of the full width.
    return truncate(line, width() - 1);
}

std::vector<Line> TerminalView::open_lines() const {
    const auto open = model_.open_text();
    // Nothing shows for no open block, for one marked as a repeat, or for blank text.
    if (!open || open->repeat || is_blank(open->text)) return {};
    std::vector<Line> lines = render_markdown(open->text, width());
    if (open->role == TextRole::commentary) style_all(lines, role_style(open->role));
    const bool joined = open->joined && !open->after_repeat;
    // A blank line leads the block unless it continues a joined text that is already last in the
    // scrollback.
    if (last_output_ != Output::none && !(joined && last_output_ == Output::text)) lines.insert(lines.begin(), Line{});
    return lines;
}

std::vector<Line> TerminalView::plan_rows(const CollectionPlan& plan) const {
    // Only done items count toward the header's tally: two done of five items reads "(2/5)".
    std::size_t done = 0;
    for (const auto& item : plan.items)
        if (item.state == ItemState::done) ++done;
    Line header{{"bold", "Plan"}};
    if (!plan.title.empty()) term::append_fragment(header, "dim", " · " + truncate_text(first_line(plan.title), width()));
    term::append_fragment(header, "dim", " (" + std::to_string(done) + "/" + std::to_string(plan.items.size()) + ")");
    std::vector<Line> lines{header};
    for (const auto& item : plan.items) {
        Line mark;
        std::string style;
        // Each state gets its own mark and title style; failed and pending items keep an unstyled
        // title.
        switch (item.state) {
            case ItemState::done:
                mark = {{"green", "  ☑ "}};
                style = "dim";
                break;
            case ItemState::active:
                mark = {{"yellow", "  ◐ "}};
                style = "bold";
                break;
            case ItemState::failed:
                mark = {{"red", "  ✗ "}};
                break;
            case ItemState::skipped:
                mark = {{"dim", "  – "}};
                style = "dim strike";
                break;
            case ItemState::pending:
                mark = {{"", "  ☐ "}};
                break;
        }
        // The mark prefixes the first wrapped row and four spaces indent the rest, so long titles
        // line up under their text.
        for (auto& line : wrap(Line{{style, item.title}}, width(), mark, Line{{"", "    "}})) lines.push_back(std::move(line));
    }
    return lines;
}

std::string TerminalView::clear_live() {
    if (drawn_rows_.empty()) return {};
    // Rows drawn for a wider terminal may have been wrapped onto more rows.
    std::size_t rows = 0;
    for (const int columns : drawn_rows_)
        rows += columns > width_ && width_ > 0 ? static_cast<std::size_t>((columns + width_ - 1) / width_) : 1;
    std::string out(ERASE_LINE);
    // Starts on the status row and erases upward, leaving the cursor at the start of the area's
    // top row, where the next output goes.
    for (std::size_t i = 1; i < rows; ++i) out += LINE_UP_ERASE;
    // Forgetting the rows makes a second call return nothing.
    drawn_rows_.clear();
    return out;
}

std::vector<Line> TerminalView::live_plan_rows(bool below_open) const {
    const auto& current = model_.plan();
    // Once this exact plan is committed to the scrollback, the live area stops drawing it.
    if (!current || (committed_plan_ && *committed_plan_ == *current)) return {};
    std::vector<Line> plan = plan_rows(*current);
    // A blank line sets the plan apart from the output above it.
    if (below_open || last_output_ != Output::none) plan.insert(plan.begin(), Line{});
    return plan;
}

// Full, untruncated markup of the open block and the plan. redraw_if_changed compares it to tell
// content changes from status-only changes; the status line is left out.
std::string TerminalView::live_body(const std::vector<Line>& open, const std::vector<Line>& plan) {
    std::string body;
    for (const auto& line : open) body += to_markup(line) + "\n";
    for (const auto& line : plan) body += to_markup(line) + "\n";
    return body;
}

std::string TerminalView::draw_live() {
    if (!shown_) return {};
    std::vector<Line> open = open_lines();
    std::vector<Line> plan = live_plan_rows(!open.empty());
    // Stored before the trimming below, so it matches the untrimmed body that redraw_if_changed
    // builds.
    drawn_body_ = live_body(open, plan);
    // Never taller than the screen: rows that scroll off the top could not be
    // redrawn. The plan keeps its head, the open block its end.
    const std::size_t room = static_cast<std::size_t>(std::max(height_ - 2, 1));
    if (plan.size() > room) {
        plan.resize(room);
        // A plan cut to fit shows an ellipsis in its last kept row.
        plan.back() = Line{{"dim", "    …"}};
    }
    // The open block loses rows from its top. With room 22, a 5-row plan and a 30-row block, the
    // first 13 block rows go and 17 stay.
    if (open.size() + plan.size() > room) open.erase(open.begin(), open.begin() + static_cast<std::ptrdiff_t>(open.size() + plan.size() - room));
    std::string out;
    for (const auto& line : open) {
        const Line row = truncate(line, width());
        out += render(to_markup(row));
        out += '\n';
        // Each drawn row's width is recorded for the next clear_live.
        drawn_rows_.push_back(line_width(row));
    }
    for (const auto& line : plan) {
        const Line row = truncate(line, width() - 1);
        out += render(to_markup(row));
        out += '\n';
        drawn_rows_.push_back(line_width(row));
    }
    // hide reads this to know whether plan rows are on screen.
    drawn_plan_rows_ = plan.size();
    const Line status = status_line();
    drawn_status_ = to_markup(status);
    // The status row ends without a newline, so the cursor stays on it and tick can rewrite it
    // with ERASE_LINE alone.
    out += render(drawn_status_);
    drawn_rows_.push_back(line_width(status));
    drawn_width_ = width_;
    // Read by after_message to throttle redraws; dirty_ clears because everything pending is now
    // drawn.
    last_draw_ = now();
    dirty_ = false;
    return out;
}

void TerminalView::show_live() {
    // shown_ must be set before redraw, or draw_live returns nothing.
    shown_ = true;
    redraw();
    start_ticking();
}

void TerminalView::redraw() {
    if (!shown_) return;
    // The size is read for each redraw (a few per second at most, never per
    // message): rows drawn for another width are erased as the terminal
    // re-wrapped them.
    refresh_size();
    std::string out = clear_live();  // before the new rows are counted
    out += draw_live();
    write(out);
}

// Takes the live area off the screen. Its open block goes into the
// scrollback first; with `keep_plan` a plan drawn in it stays where it is.
void TerminalView::hide(bool keep_plan) {
    // The timer stops even when nothing is shown, so none keeps running on the loop.
    stop_ticking();
    if (!shown_) return;
    // Settling while shown_ is still true sends held text to the scrollback with the live area
    // redrawn below it; the area is erased next.
    settle();
    // Cleared before erasing, so no later emit redraws the area.
    shown_ = false;
    if (drawn_rows_.empty()) return;
    // With a plan on screen, only the status row is erased. The rows above stay as output, the
    // plan is committed so finish_plan will not print it again, and the next output gets a gap.
    if (keep_plan && drawn_plan_rows_ > 0) {
        // Only the status line goes; the rows above it stay as output.
        write(std::string(ERASE_LINE));
        drawn_rows_.clear();
        committed_plan_ = model_.plan();
        last_output_ = Output::block;
        return;
    }
    // Otherwise every recorded row is erased.
    write(clear_live());
}

// The plan reaches the scrollback once, in its final state.
void TerminalView::finish_plan() {
    const auto& current = model_.plan();
    // Nothing is printed without a plan or when this plan state is already in the scrollback.
    if (!current || (committed_plan_ && *committed_plan_ == *current)) return;
    committed_plan_ = current;
    print_block(plan_rows(*current));
}

void TerminalView::start_ticking() {
    // Without an executor there is no timer; after_message drives the redraws instead.
    if (ticking_ || !options_.executor) return;
    ticking_ = true;
    // The timer is created on demand and destroyed by stop_ticking.
    if (!timer_) timer_.emplace(options_.executor);
    arm_timer();
}

void TerminalView::arm_timer() {
    timer_->expires_after(SPINNER_INTERVAL);
    // The callback holds only a weak reference, so a callback that fires after the view is gone
    // does nothing.
    timer_->async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
        // A cancelled wait reports an error code and returns without re-arming.
        if (ec) return;
        const auto self = weak.lock();
        // ticking_ stops a callback already queued when stop_ticking ran.
        if (!self || !self->ticking_) return;
        // No caller is on the stack to catch an error here, so errors go to on_timer_error.
        try {
            self->tick();
        } catch (const std::exception& error) {
            if (self->options_.on_timer_error) self->options_.on_timer_error(error.what());
        } catch (...) {
            if (self->options_.on_timer_error) self->options_.on_timer_error("unknown error");
        }
    });
}

void TerminalView::tick() {
    ++frame_;
    // A resized terminal gets the live area redrawn for its new size.
    const int old_width = width_;
    refresh_size();
    // A width change forces a full redraw, so rows are laid out again for the new size.
    if (width_ != old_width) dirty_ = true;
    if (shown_ && !drawn_rows_.empty()) {
        if (dirty_) {
            redraw();
        } else {
            drawn_status_ = to_markup(status_line());
            // With unchanged content, only the status row under the cursor is rewritten.
            write(std::string(ERASE_LINE) + render(drawn_status_));
        }
    }
    // Re-armed on every tick while ticking_ holds.
    arm_timer();
}

// The timer goes with the live area, so that an idle renderer holds nothing
// on the event loop.
void TerminalView::stop_ticking() {
    if (!ticking_) return;
    ticking_ = false;
    // Cancelling makes a pending wait complete with an error code, which the callback ignores.
    if (timer_) timer_->cancel();
    timer_.reset();
}

// ---------------------------------------------------------------- turn

void TerminalView::after_message() {
    if (!live()) {
        // Outside a live turn, any live area comes down, keeping its plan rows.
        hide(true);
        return;
    }
    if (!shown_) {
        // The first message of a live turn brings the area up.
        show_live();
        return;
    }
    if (options_.executor) {
        // Redrawn at most every few tens of milliseconds; the timer draws the rest.
        dirty_ = true;
        const auto at = now();
        // Redraws at most every 50 ms. Messages 20 ms apart: the first draws, the next only marks
        // the area dirty, and the next tick draws it.
        if (!last_draw_ || at - *last_draw_ >= LIVE_REDRAW) redraw();
        return;
    }
    // Without a timer the spinner advances once per message.
    ++frame_;
    redraw_if_changed();
}

void TerminalView::redraw_if_changed() {
    // Without a timer: the whole area when more than the status changed.
    const std::vector<Line> open = open_lines();
    // Any change to the open block or plan, or nothing drawn yet, means a full redraw.
    if (live_body(open, live_plan_rows(!open.empty())) != drawn_body_ || drawn_rows_.empty()) {
        redraw();
        return;
    }
    const std::string status = to_markup(status_line());
    // An unchanged status writes nothing.
    if (status == drawn_status_) return;
    drawn_status_ = status;
    write(std::string(ERASE_LINE) + render(status));
}

void TerminalView::turn_started() {
    refresh_size();
    turn_started_ = now();
    // Forgetting the last turn's committed plan lets this turn's plan show live.
    committed_plan_.reset();
    // The turn's output starts apart from the query above it.
    if (last_output_ != Output::none) last_output_ = Output::block;
    // The live area comes up at once when the terminal can show it.
    if (live()) show_live();
}

void TerminalView::turn_finished() {
    // Settle, then hide keeping the plan. finish_plan prints the plan only when it differs from
    // what hide committed, so a plan already on screen is not printed twice.
    settle();
    hide(true);
    finish_plan();
}

void TerminalView::set_live_enabled(bool enabled) {
    live_enabled_ = enabled;
    // Disabling takes the area down at once. Enabling shows it only if a turn is open.
    if (!enabled) hide(true);
    else if (live()) show_live();
}

// Keeps plan rows that are on screen.
void TerminalView::stop_status() { hide(true); }

// ---------------------------------------------------------------- messages

void TerminalView::show(const std::vector<Event>& events, bool historical) {
    for (const auto& event : events) show_one(event, historical);
}

void TerminalView::show_one(const Event& event, bool /*historical: carried by the events*/) {
    const int w = width();
    std::visit(
        [&](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, TextChunk>) {
                // Text chunks go to the scrollback, or are held by the model as the open block.
                write_text(e);
            } else if constexpr (std::is_same_v<T, TextArrived>) {
                // Texts show in the order they arrive: what the other role
                // still holds goes out before this one goes on.
                for (const auto& settled : model_.settle(other_role(e.role)))
                    if (const auto* chunk = std::get_if<TextChunk>(&settled)) write_text(*chunk);
            } else if constexpr (std::is_same_v<T, ThinkingStarted>) {
                // Only without a live area is the start of thinking printed as a line.
                if (!live()) print_line(Line{{"dim", "✻ Thinking… "}, {"dim", "(/thinking shows it)"}});
            } else if constexpr (std::is_same_v<T, StepReported>) {
                // In a live turn a step prints once, when its title is new.
                if (live()) {
                    // Each step once, as a line of its own; its progress shows in the status.
                    if (e.new_title) print_line(Line{{"dim", truncate_text("· " + e.title, w)}});
                    return;
                }
                std::string text = "· " + (e.title.empty() ? e.detail : e.title);
                // Outside a live turn the title is joined to the detail: "· Searching — docs". An
                // empty result or a repeat of the last step prints nothing.
                if (!e.title.empty() && !e.detail.empty() && e.detail != e.title) text += " — " + e.detail;
                if (text == "· " || text == last_step_) return;
                last_step_ = text;
                print_line(Line{{"dim", truncate_text(text, w)}});
            } else if constexpr (std::is_same_v<T, ToolProgressed>) {
                // Tool progress is printed only for its first report, and only without a live
                // area.
                if (!live() && e.first)
                    print_line(Line{{"dim", "  ⋯ " + truncate_text(e.name, w / 2) + ": " + truncate_text(e.detail, w)}});
            } else if constexpr (std::is_same_v<T, ToolStarted>) {
                // The tool name is capped at half the width, its arguments at the full width, and
                // the row as a whole is cut to width.
                Line line{{"cyan", "⚙"}, {"", " "}, {"bold", truncate_text(e.name, w / 2)}};
                if (!e.arguments.empty()) term::append_fragment(line, "dim", " " + truncate_text(e.arguments, w));
                print_line(truncate(line, w));
            } else if constexpr (std::is_same_v<T, ToolFinished>) {
                Line line;
                if (e.failed) {
                    line = {{"red", "✗"}, {"", " "}, {"bold", truncate_text(e.name, w / 2)}};
                    if (!e.text.empty()) term::append_fragment(line, "red", " " + truncate_text(e.text, w));
                } else {
                    line = {{"green", "✓"}, {"", " "}, {"bold", truncate_text(e.name, w / 2)}};
                    if (!e.text.empty()) term::append_fragment(line, "dim", " " + truncate_text(e.text, w));
                }
                print_line(truncate(line, w));
            } else if constexpr (std::is_same_v<T, DelegatedReported>) {
                // Delegated work prints only when its state changes.
                if (!e.new_state) return;
                Line line;
                // Failed gets a cross, done a tick, anything else an arrow.
                if (e.state == ItemState::failed) line.push_back({"red", "✗"});
                else if (e.state == ItemState::done) line.push_back({"green", "✓"});
                else line.push_back({"magenta", "↳"});
                term::append_fragment(line, "", " " + e.label);
                if (!e.name.empty()) {
                    term::append_fragment(line, "", " ");
                    term::append_fragment(line, "bold", truncate_text(e.name, w / 2));
                }
                std::string tail;
                if (!e.status.empty()) tail += " " + truncate_text(first_line(e.status), w);
                const std::string snippet = truncate_text(first_line(e.text), w);
                // The tail is the status line, then the text's first line, joined by " · " when
                // both exist.
                if (!snippet.empty()) tail += (tail.empty() ? " " : " · ") + snippet;
                term::append_fragment(line, e.state == ItemState::failed ? "red" : "dim", tail);
                print_line(truncate(line, w));
            } else if constexpr (std::is_same_v<T, QuestionAsked>) {
                // The question is answered next: nothing may draw over it.
                hide(false);
            } else if constexpr (std::is_same_v<T, QuestionOutcome>) {
                std::vector<Line> lines;
                using K = QuestionOutcome::Kind;
                // Failed or cancelled questions: one row per question, or one generic row when
                // none are listed.
                if (e.kind != K::answered) {
                    const bool failed = e.kind == K::failed;
                    const std::string word = failed ? "Question failed" : "Question cancelled";
                    if (e.questions.empty()) lines.push_back({{failed ? "red" : "dim", failed ? "✗" : "–"}, {"dim", " " + word}});
                    for (const auto& q : e.questions)
                        lines.push_back(truncate(Line{{failed ? "red" : "dim", failed ? "✗" : "–"},
                                                      {"dim", " " + word + ": "},
                                                      {"", truncate_text(first_line(q), w)}},
                                                 w));
                } else if (!e.answers.empty()) {
                    // Answers are shown as "question → answer", using the first line of each.
                    for (const auto& [q, a] : e.answers)
                        lines.push_back(truncate(Line{{"green", "✓"},
                                                      {"dim", " " + truncate_text(first_line(q), w) + " → "},
                                                      {"", truncate_text(first_line(a), w)}},
                                                 w));
                } else {
                    if (e.questions.empty()) lines.push_back({{"green", "✓"}, {"dim", " Question answered"}});
                    for (const auto& q : e.questions)
                        lines.push_back(
                            truncate(Line{{"green", "✓"}, {"dim", " Answered: "}, {"", truncate_text(first_line(q), w)}}, w));
                }
                // Held text goes out first, then the prepared lines are emitted directly.
                settle();
                emit(lines, Output::line);
            } else if constexpr (std::is_same_v<T, PlanChanged>) {
                // A plan marked as a repeat is ignored.
                if (e.repeat) return;
                // In a live turn the plan is only marked dirty; the live area draws it.
                if (!e.historical && live()) {
                    // Lives in the live area, redrawn in place.
                    dirty_ = true;
                    return;
                }
                // A live plan printed here is committed so finish_plan does not reprint it; a
                // historical one is not committed.
                if (!e.historical) committed_plan_ = e.plan;
                print_block(plan_rows(e.plan));
            } else if constexpr (std::is_same_v<T, TurnEnded>) {
                // A live turn is closed before its ending line, so that line lands below the final
                // output.
                if (!e.historical) turn_finished();
                if (e.type == message_types::TERMINATED) {
                    Line line{{"yellow", "■ Turn terminated"}};
                    if (!e.reason.empty()) term::append_fragment(line, "dim", " · " + truncate_text(e.reason, w));
                    print_line(truncate(line, w));
                } else if (e.type == message_types::CONNECTION_ERROR) {
                    // Connection loss prints only for live messages.
                    if (!e.historical) print_line(Line{{"red", "✗ Connection lost"}});
                } else if (e.failed) {
                    Line line{{"red", "✗ Turn failed"}};
                    if (!e.error.empty()) term::append_fragment(line, "dim", " · " + truncate_text(e.error, w));
                    print_line(truncate(line, w));
                }
            } else if constexpr (std::is_same_v<T, NoteShown>) {
                switch (e.kind) {
                    case NoteShown::Kind::resume:
                        // Notes of the resume kind show only their first line, dimmed.
                        print_line(dim_line(first_line(e.text)));
                        break;
                    case NoteShown::Kind::raw:
                        print_block(wrap(Line{{"", e.text}}, w, {}, {}));
                        break;
                    case NoteShown::Kind::error:
                        print_line(Line{{"red", "✗ "}, {"red", truncate_text(first_line(e.text), w)}});
                        break;
                    case NoteShown::Kind::user:
                        settle();
                        // User text is trimmed, prefixed with a marker and wrapped with a
                        // two-space indent for its continuation rows.
                        emit(wrap(Line{{"bold", util::trim(e.text)}}, w, Line{{"cyan", "› "}}, Line{{"", "  "}}), Output::block);
                        break;
                }
            } else if constexpr (std::is_same_v<T, UnknownMessage>) {
                // Without a label, the message JSON prints at full length; with one, the line is
                // cut to width.
                if (e.label.empty()) print_line(dim_line("· message: " + e.json));
                else print_line(dim_line(truncate_text("· " + e.label + " " + e.json, w)));
            } else if constexpr (std::is_same_v<T, HistoryStarted>) {
                print_block({Line{{"dim", "── history ──"}}});
            }
        },
        event);
}

// ---------------------------------------------------------------- the renderer's own screens

void TerminalView::past_questions(const std::vector<PastQuestion>& questions, bool history_shown) {
    settle();
    std::vector<Line> lines;
    for (const auto& past : questions) {
        for (const auto& q : past.questions) {
            // The text is the first present of several field names. A question whose text is empty
            // after trimming is skipped, options included.
            const std::string text = util::trim(util::strip_controls(first_text(q, {"question", "text", "prompt", "title"})));
            if (text.empty()) continue;
            for (auto& line : wrap(Line{{"", text}, {"dim", " (from the history, not answered)"}}, width(),
                                   Line{{"yellow", "? "}}, Line{{"", "  "}}))
                lines.push_back(std::move(line));
            std::string options_text;
            // Option labels are joined with " / " and wrapped under the question.
            for (const auto& label : option_labels(q)) options_text += (options_text.empty() ? "" : " / ") + label;
            if (!options_text.empty())
                for (auto& line : wrap(Line{{"dim", options_text}}, width(), Line{{"", "  "}}, Line{{"", "  "}}))
                    lines.push_back(std::move(line));
        }
    }
    if (!lines.empty()) print_block(lines);
    // The end-of-history marker prints even when no question was listed.
    if (history_shown) print_block({Line{{"dim", "── end of history ──"}}});
}

void TerminalView::notice(std::string_view message, bool warning) {
    const std::string text = util::strip_controls(message);
    // A notice that is blank after control characters are stripped prints nothing.
    if (is_blank(text)) return;
    if (warning) print_line(Line{{"yellow", "⚠ "}, {"yellow", text}});
    else print_line(Line{{"dim", "• "}, {"dim", text}});
}

void TerminalView::invocation_error(const InvocationErrorDetails& error) {
    refresh_size();
    const std::string summary = util::strip_controls(error.summary);
    const std::string hint = util::strip_controls(error.hint);
    bool cut = false;
    std::string detail;
    if (error.detail && !util::trim(*error.detail).empty())
        detail = error_detail_text(util::strip_controls(*error.detail), error.debug, cut);
    std::vector<Line> lines{Line{{"bold red", "✗ " + summary}}};
    if (!util::trim(hint).empty())
        for (auto& line : wrap(Line{{"", hint}}, width(), Line{{"", "  "}}, Line{{"", "  "}})) lines.push_back(std::move(line));
    if (!detail.empty()) {
        std::size_t start = 0;
        // The detail splits on newlines, each piece an indented dim row: "a\nb" gives two rows.
        while (start <= detail.size()) {
            const std::size_t end = detail.find('\n', start);
            lines.push_back(Line{{"", "  "}, {"dim", detail.substr(start, end == std::string::npos ? std::string::npos : end - start)}});
            if (end == std::string::npos) break;
            start = end + 1;
        }
        // A note follows when the detail was shortened.
        if (cut) lines.push_back(Line{{"dim", "  " + std::string(DETAIL_CUT_NOTE)}});
    }
    print_block(lines);
}

void TerminalView::banner(const BannerDetails& banner) {
    refresh_size();
    const auto clean = [](std::string_view text) { return util::trim(util::strip_controls(text)); };
    const std::string user = banner.user_id ? clean(*banner.user_id) : std::string();
    const std::string thread = clean(banner.thread_id);
    const std::string language = banner.language ? clean(*banner.language) : std::string();
    std::vector<std::pair<std::string, std::string>> rows;
    // Hiding session details drops the endpoint, user and thread rows; the language row always
    // shows.
    if (!banner.hide_session_details) {
        // Empty values read "-", and an empty thread reads "(awaiting metadata)".
        rows.emplace_back("endpoint", clean(banner.endpoint).empty() ? "-" : clean(banner.endpoint));
        rows.emplace_back("user", user.empty() ? "-" : user);
        rows.emplace_back("thread", thread.empty() ? "(awaiting metadata)" : thread);
    }
    rows.emplace_back("language", language.empty() ? "-" : language);
    std::vector<Line> content;
    content.push_back(Line{{"cyan", "✻ "}, {"bold", std::string(APP_NAME)}});
    content.push_back(Line{});
    for (const auto& [label, value] : rows) {
        std::string padded = label;
        // Labels are padded to 10 columns, so values line up.
        padded.resize(10, ' ');
        content.push_back(Line{{"dim", padded}, {"", value}});
    }
    if (banner.hide_session_details) content.push_back(Line{{"dim", "session details hidden"}});
    content.push_back(Line{});
    content.push_back(Line{{"dim", "/help lists the commands · Ctrl+C interrupts a turn"}});
    int inner = 0;
    for (const auto& line : content) inner = std::max(inner, line_width(line));
    // The inner width is the widest line, capped at the screen width minus 4 but never below 10:
    // 80 columns with a 90-wide line gives 76.
    inner = std::min(inner, std::max(width() - 4, 10));
    std::string rule;
    // The rule spans the inner width plus the one space on each side of the box.
    for (int i = 0; i < inner + 2; ++i) rule += "─";
    std::vector<Line> lines{Line{{"dim", "╭" + rule + "╮"}}};
    for (const auto& line : content) {
        Line row{{"dim", "│ "}};
        Line body = truncate(line, inner);
        for (const auto& fragment : body) term::append_fragment(row, fragment.style, fragment.text);
        // Rows are padded on the right to the inner width, so the right border lines up.
        term::append_fragment(row, "", std::string(static_cast<std::size_t>(inner - line_width(body)), ' '));
        term::append_fragment(row, "dim", " │");
        lines.push_back(std::move(row));
    }
    lines.push_back(Line{{"dim", "╰" + rule + "╯"}});
    print_block(lines);
}

void TerminalView::help(const std::vector<HelpEntry>& entries) {
    refresh_size();
    int column = 0;
    std::vector<HelpEntry> clean;
    for (const auto& entry : entries) {
        clean.push_back({util::strip_controls(entry.command), util::strip_controls(entry.description)});
        // The command column is as wide as the widest command after control characters are
        // stripped.
        column = std::max(column, util::display_width(clean.back().command));
    }
    std::vector<Line> lines{Line{{"bold", "Commands"}}};
    for (const auto& entry : clean) {
        const std::string padded =
            entry.command + std::string(static_cast<std::size_t>(column - util::display_width(entry.command)), ' ');
        Line first{{"", "  "}, {"cyan", padded}, {"", "  "}};
        // Continuation rows are indented by the column width plus 4, matching the two spaces on
        // each side of the command.
        Line rest{{"", std::string(static_cast<std::size_t>(column) + 4, ' ')}};
        for (auto& line : wrap(Line{{"dim", entry.description}}, width(), first, rest)) lines.push_back(std::move(line));
    }
    print_block(lines);
}

void TerminalView::thinking_history(const std::optional<std::string>& selector) {
    refresh_size();
    // The selector is trimmed and lowercased before matching, so "LAST" matches like "last".
    const std::string choice = selector ? util::ascii_lower(util::trim(*selector)) : std::string();
    const auto& thinking = model_.thinking();
    const std::size_t count = thinking.size();
    if (count == 0) {
        print_block({Line{{"dim", "No thinking blocks in this turn."}}});
        return;
    }
    if (choice.empty()) {
        std::vector<Line> lines{Line{{"bold", "Thinking blocks"}, {"dim", " (" + std::to_string(count) + ")"}}};
        for (std::size_t i = 0; i < count; ++i) {
            const std::string number = std::to_string(i + 1) + ". ";
            // The size counts decoded characters, not bytes.
            const std::string size = "  (" + std::to_string(util::decode_utf8(thinking[i].text).size()) + " chars)";
            const std::string summary =
                truncate_text(first_line(thinking[i].text), std::max(width() - 6 - static_cast<int>(size.size()), 10));
            lines.push_back(Line{{"cyan", "  " + number}, {"", summary}, {"dim", size}});
        }
        lines.push_back(Line{{"dim", "/thinking <n> shows one block, /thinking all shows every block."}});
        print_block(lines);
        return;
    }
    // An unmatched selector prints the accepted range, for example "(1-5, -1, last or all)".
    const auto picked = pick_thinking_blocks(choice, count);
    if (picked.empty()) {
        // The selector echoes back with control characters stripped.
        const std::string text = "No thinking block matches \"" + util::strip_controls(*selector) + "\"";
        const std::string range = " (1-" + std::to_string(count) + ", -1, last or all)";
        print_block({Line{{"red", text}, {"dim", range}}});
        return;
    }
    std::vector<Line> lines;
    for (const auto i : picked) {
        // Blocks are separated by a blank line and headed "Thinking 2/5".
        if (!lines.empty()) lines.push_back(Line{});
        lines.push_back(Line{{"bold", "Thinking " + std::to_string(i + 1) + "/" + std::to_string(count)}});
        auto body = render_markdown(thinking[i].text, width());
        // Block bodies render as Markdown and are dimmed throughout.
        style_all(body, "dim");
        for (auto& line : body) lines.push_back(std::move(line));
    }
    print_block(lines);
}

}  // namespace mirvel::renderer
