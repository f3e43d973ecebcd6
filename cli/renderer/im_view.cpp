/*
 * Renders turn events as plain Markdown text for a chat relay. show() sends streamed text chunks
 * to write_text() and every other event it prints to block(), and the shared written_ flag sets
 * each block apart from earlier output by one blank line. block() calls settle() first, so any
 * text the model still holds is written before the block that follows it. Streamed text is tracked
 * across chunks by line_open_ and held_newlines_, so line ends at the end of a chunk are written
 * only when more text follows. A plan change waits in pending_plan_ until finish_plan() runs when
 * a turn finishes or the next one starts.
 */
#include "renderer/im_view.hpp"

#include "renderer/layout.hpp"
#include "util/text.hpp"

namespace mirvel::renderer {
namespace {

// Builds a checklist whose header counts done items against all items; e.g. two of five done under
// the title "Build" gives "**Plan: Build** (2/5)", and an empty title leaves out the colon part.
std::string plan_markdown(const CollectionPlan& plan) {
    std::size_t done = 0;
    for (const auto& item : plan.items)
        if (item.state == ItemState::done) ++done;
    std::string out = "**Plan" + (plan.title.empty() ? std::string() : ": " + plan.title) + "** (" + std::to_string(done) +
                      "/" + std::to_string(plan.items.size()) + ")";
    for (const auto& item : plan.items) {
        out += '\n';
        // Only done items are ticked; the other states keep an empty box and are told apart by a
        // suffix or, for skipped, by strike-through.
        switch (item.state) {
            case ItemState::done: out += "- [x] " + item.title; break;
            case ItemState::active: out += "- [ ] " + item.title + " (in progress)"; break;
            case ItemState::failed: out += "- [ ] " + item.title + " (failed)"; break;
            case ItemState::skipped: out += "- [ ] ~~" + item.title + "~~ (skipped)"; break;
            case ItemState::pending: out += "- [ ] " + item.title; break;
        }
    }
    return out;
}

}  // namespace

void ImView::write(std::string_view text) const {
    // Empty pieces are dropped here, so callers may pass empty text without writing anything.
    if (!text.empty()) console_->write(text);
}

void ImView::block(const std::vector<std::string>& lines) {
    // Settling first writes any text the model still holds, so it appears before this block and
    // counts for the blank-line rule below.
    settle();
    std::string text;
    for (const auto& line : lines) {
        // Lines are joined with single newlines; empty lines before the first non-empty one add
        // nothing.
        if (!text.empty()) text += '\n';
        text += line;
    }
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (text.empty()) return;
    if (written_) write("\n");
    written_ = true;
    write(util::strip_controls(text));
    write("\n");
}

// Streamed text is written in the pieces the model hands out, as they are:
// no joined or cleaned copy of a long answer is ever made.
void ImView::write_text(const TextChunk& chunk) {
    // A chat shows neither the agent's commentary nor replayed history; a
    // repeat or a copy of either is news to it, and what goes on live after
    // history starts a text of its own.
    if (chunk.role == TextRole::commentary || chunk.historical || (chunk.copy && !chunk.after_history)) return;
    // A chunk that follows replayed history is handled as the start of a new text.
    const bool first = chunk.first || chunk.after_history;
    std::string_view text = chunk.text;
    std::size_t newlines = 0;
    while (newlines < text.size() && text[text.size() - 1 - newlines] == '\n') ++newlines;
    const std::string_view body = text.substr(0, text.size() - newlines);
    // A new text resets the carried line state, and the separating blank line is written only once
    // the text has a body to show.
    if (first) {
        line_open_ = false;
        held_newlines_ = 0;
        if (!body.empty()) {
            if (written_) write("\n");
            written_ = true;
        }
    }
    if (!body.empty()) {
        // Newlines held from the previous chunk are written only now that more body follows;
        // trace: "Hello\n\n" and then a last chunk "World" write "Hello", then "\n\n" and "World",
        // then one closing "\n".
        if (line_open_ || !first) write(std::string(held_newlines_, '\n'));
        write(body);
        line_open_ = true;
        held_newlines_ = newlines;
    } else if (line_open_) {
        held_newlines_ += newlines;
    }
    // The last chunk closes an open line with exactly one newline, however many were held.
    if (chunk.last && line_open_) {
        write("\n");
        line_open_ = false;
        held_newlines_ = 0;
    }
}

void ImView::settle() {
    // Only the text chunks among the settled events are written; the other settled events are
    // ignored here.
    for (const auto& event : model_.settle())
        if (const auto* chunk = std::get_if<TextChunk>(&event)) write_text(*chunk);
}

void ImView::finish_plan() {
    if (!pending_plan_) return;
    // The plan is moved out and cleared before printing, so a second call prints nothing.
    const CollectionPlan plan = std::move(*pending_plan_);
    pending_plan_.reset();
    block({plan_markdown(plan)});
}

void ImView::turn_finished() {
    // Text is settled before the plan, so the plan comes after the turn's final answer.
    settle();
    finish_plan();
}

void ImView::show(const std::vector<Event>& events, bool historical) {
    for (const auto& event : events) {
        // Text chunks reach write_text() even in a historical batch, because it filters each chunk
        // on the chunk's own flags.
        if (const auto* chunk = std::get_if<TextChunk>(&event)) {
            write_text(*chunk);
            continue;
        }
        // Nothing of a replayed message but the live text it settles.
        if (historical) continue;
        // Event kinds not named below produce no output.
        std::visit(
            [&](const auto& e) {
                using T = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<T, DelegatedReported>) {
                    // Only failures of delegated work count as output for a chat reader.
                    if (!e.failed) return;
                    // The report's text is preferred and the error is used only when the text is
                    // empty; e.g. label "task", name "lint" and error "timeout" give "task lint
                    // failed: timeout".
                    const std::string text = util::trim(e.text.empty() ? e.error : e.text);
                    std::string out = e.label + (e.name.empty() ? "" : " " + e.name) + " failed";
                    if (!text.empty()) out += ": " + text;
                    block({out});
                } else if constexpr (std::is_same_v<T, QuestionAsked>) {
                    // Only a question that was called is shown.
                    if (!e.called) return;
                    std::vector<std::string> lines;
                    for (const auto& q : e.questions) {
                        // When the trimmed text found by first_text under these keys is empty, the
                        // question is skipped along with its options.
                        const std::string text = util::trim(first_text(q, {"question", "text", "prompt", "title"}));
                        if (text.empty()) continue;
                        lines.push_back("**Question:** " + text);
                        for (const auto& label : option_labels(q)) lines.push_back("- " + label);
                    }
                    // If every question was skipped, lines is empty and block() prints nothing.
                    block(lines);
                } else if constexpr (std::is_same_v<T, QuestionOutcome>) {
                    using K = QuestionOutcome::Kind;
                    if (e.kind == K::cancelled) return;
                    std::vector<std::string> lines;
                    // A failure lists each question, or one generic line when none is named,
                    // followed by the error if there is one.
                    if (e.kind == K::failed) {
                        for (const auto& t : e.questions) lines.push_back("**Question failed:** " + t);
                        if (e.questions.empty()) lines.push_back("**Question failed.**");
                        if (!e.error.empty()) lines.push_back(e.error);
                    } else if (!e.answers.empty()) {
                        // Question and answer pairs take precedence over the bare list of
                        // questions.
                        for (const auto& [q, a] : e.answers) lines.push_back("**Answered:** " + q + " → " + a);
                    } else {
                        for (const auto& t : e.questions) lines.push_back("**Answered:** " + t);
                        if (e.questions.empty()) lines.push_back("**Question answered.**");
                    }
                    block(lines);
                } else if constexpr (std::is_same_v<T, PlanChanged>) {
                    // Printed once, in its final state, when the turn ends.
                    if (!e.historical) pending_plan_ = e.plan;
                } else if constexpr (std::is_same_v<T, TurnEnded>) {
                    // Only a live turn end flushes text and the plan; a replayed one prints
                    // nothing.
                    if (!e.historical) turn_finished();
                } else if constexpr (std::is_same_v<T, NoteShown>) {
                    block({e.text});
                }
            },
            event);
    }
}

void ImView::notice(std::string_view message, bool warning) {
    const std::string text = util::strip_controls(message);
    // A message that is blank after its controls are stripped prints nothing.
    if (is_blank(text)) return;
    block({warning ? "Warning: " + text : text});
}

void ImView::invocation_error(const InvocationErrorDetails& error) {
    const std::string summary = util::strip_controls(error.summary);
    const std::string hint = util::strip_controls(error.hint);
    bool cut = false;
    std::string detail;
    // Detail is rendered only when it is non-blank; error_detail_text sets cut, which adds the
    // DETAIL_CUT_NOTE line at the end.
    if (error.detail && !util::trim(*error.detail).empty())
        detail = error_detail_text(util::strip_controls(*error.detail), error.debug, cut);
    // The summary line is always present, even when the summary is empty.
    std::vector<std::string> lines{"Error: " + summary};
    if (!util::trim(hint).empty()) lines.push_back(hint);
    if (!detail.empty()) lines.push_back("Detail: " + detail);
    if (cut) lines.push_back(std::string(DETAIL_CUT_NOTE));
    block(lines);
}

void ImView::banner(const BannerDetails& banner) {
    const auto clean = [](std::string_view text) { return util::trim(util::strip_controls(text)); };
    std::vector<std::string> lines{std::string(APP_NAME)};
    // Hiding session details leaves only the app name, the language and a line saying the details
    // are hidden.
    if (!banner.hide_session_details) {
        lines.push_back("endpoint: " + (clean(banner.endpoint).empty() ? "-" : clean(banner.endpoint)));
        const std::string user = banner.user_id ? clean(*banner.user_id) : std::string();
        lines.push_back("user: " + (user.empty() ? "-" : user));
        const std::string thread = clean(banner.thread_id);
        lines.push_back("thread: " + (thread.empty() ? "(awaiting metadata)" : thread));
    }
    const std::string language = banner.language ? clean(*banner.language) : std::string();
    lines.push_back("language: " + (language.empty() ? "-" : language));
    if (banner.hide_session_details) lines.push_back("session details hidden");
    block(lines);
}

void ImView::help(const std::vector<HelpEntry>& entries) {
    // column ends up as the widest stripped command, so the padding below is never negative; e.g.
    // the commands "/help" and "/quit-all" pad "/help" with four spaces.
    int column = 0;
    std::vector<HelpEntry> clean;
    for (const auto& entry : entries) {
        clean.push_back({util::strip_controls(entry.command), util::strip_controls(entry.description)});
        column = std::max(column, util::display_width(clean.back().command));
    }
    std::vector<std::string> lines{"Commands:"};
    for (const auto& entry : clean)
        lines.push_back("  " + entry.command +
                        std::string(static_cast<std::size_t>(column - util::display_width(entry.command)), ' ') + "  " +
                        entry.description);
    block(lines);
}

void ImView::thinking_history(const std::optional<std::string>& selector) {
    // The selector is trimmed and lowercased before matching; an empty choice lists the blocks.
    const std::string choice = selector ? util::ascii_lower(util::trim(*selector)) : std::string();
    // Replayed history was never shown here: only the blocks' live text, in
    // the order it began.
    std::vector<std::string_view> thinking;
    // The local named block hides the member function only inside this loop body; each entry views
    // the block's text from its live_from offset onward.
    for (const auto i : model_.live_thinking()) {
        const ThinkingBlock& block = model_.thinking()[i];
        thinking.push_back(std::string_view(block.text).substr(*block.live_from));
    }
    const std::size_t count = thinking.size();
    if (count == 0) {
        block({"No thinking blocks in this turn."});
        return;
    }
    if (choice.empty()) {
        std::vector<std::string> lines{"Thinking blocks (" + std::to_string(count) + "):"};
        for (std::size_t i = 0; i < count; ++i) {
            // The size counts decoded UTF-8 code points, not bytes; room keeps at least 10
            // columns, so e.g. width 80 with the 13-byte size "  (123 chars)" leaves 61 columns
            // for the first line.
            const std::string size = "  (" + std::to_string(util::decode_utf8(thinking[i]).size()) + " chars)";
            const int room = std::max(width_ - 6 - static_cast<int>(size.size()), 10);
            lines.push_back("  " + std::to_string(i + 1) + ". " + truncate_text(first_line(thinking[i]), room) + size);
        }
        block(lines);
        return;
    }
    // The picked values are indices into thinking, shown below counted from one.
    const auto picked = pick_thinking_blocks(choice, count);
    if (picked.empty()) {
        // The echoed selector is the raw one with its controls stripped, not the lowercased form.
        block({"No thinking block matches \"" + util::strip_controls(*selector) + "\" (1-" + std::to_string(count) +
               ", -1, last or all)"});
        return;
    }
    std::vector<std::string> lines;
    for (const auto i : picked) {
        lines.push_back("Thinking " + std::to_string(i + 1) + "/" + std::to_string(count) + ":");
        lines.emplace_back(thinking[i]);
    }
    block(lines);
}

}  // namespace mirvel::renderer
