/*
 * Turns Markdown into styled terminal lines, and cuts streamed Markdown into pieces that can be
 * drawn on their own. render_markdown hands the text to a TerminalMarkdown, which gives md4c a
 * padded copy and builds output from its enter, leave and text callbacks. Quotes, lists and items
 * sit on a container stack that gives each line its prefix; inline text gathers in inline_ (cell_
 * inside tables) until its block ends; code blocks and tables are buffered whole and drawn when
 * they close. MarkdownSplitter collects text through append or replace and scans each finished
 * line to move cut_ to the end of complete blocks. Its take_ methods hand out the text; text
 * already taken is dropped in large steps, with a digest kept so replace can still check a new
 * text's start, and a code fence that a piece cut through is reopened in the next piece.
 */
#include "renderer/markdown.hpp"

#include "util/text.hpp"

#include <md4c.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace mirvel::renderer {
namespace {

// Style names that travel with each fragment; the frame style draws quote bars, code frames, rules
// and table separators alike.
constexpr std::string_view STYLE_FRAME = "dim";
constexpr std::string_view STYLE_INLINE_CODE = "cyan";
constexpr std::string_view STYLE_LINK = "link";
constexpr std::string_view STYLE_URL = "dim";
constexpr std::string_view STYLE_TABLE_HEADER = "bold";
// Item bullets by list nesting: the first level takes the first, and the fourth level starts over
// at the first.
constexpr std::string_view BULLETS[] = {"•", "◦", "▪"};
// Deeper nesting than this draws no further indentation: the text stays readable.
constexpr std::size_t MAX_DRAWN_DEPTH = 12;
// Length of a horizontal rule when width_ is not positive, i.e. when no width limits the output.
constexpr int DEFAULT_RULE_WIDTH = 40;
constexpr int CODE_TAB_STOP = 4;
// Table columns narrower than this would hold a word or two per line.
constexpr int MIN_TABLE_COLUMN = 8;
// fit_columns charges this for each gap between columns: three columns take 6.
constexpr int TABLE_SEPARATOR_WIDTH = 3;  // " │ "
// Continuation lines of a record's cell stand in by this beyond the container prefix, apart from
// the next "header:" line.
constexpr std::string_view RECORD_INDENT = "  ";

// Level 1 (and anything lower) is bold underline, level 2 bold, levels 3 to 6 bold italic.
std::string heading_style(unsigned level) {
    if (level <= 1) return "bold underline";
    if (level == 2) return "bold";
    return "bold italic";
}

// "&amp;", "&#39;", "&#x1F600;" and the common named entities; anything else stays as written.
std::string decode_entity(std::string_view entity) {
    // Numeric references. The digits run from index 2 (or 3 after "x") up to, not including, the
    // last byte, which is taken as the ";". E.g. "&#x41;" reads the digits "41" in base 16, giving
    // 0x41.
    if (entity.size() >= 4 && entity[1] == '#') {
        const bool hex = entity[2] == 'x' || entity[2] == 'X';
        std::uint32_t cp = 0;
        bool ok = true;
        for (std::size_t i = hex ? 3 : 2; i + 1 < entity.size(); ++i) {
            const char c = entity[i];
            int digit;
            if (c >= '0' && c <= '9') digit = c - '0';
            else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            else {
                ok = false;
                break;
            }
            // The value is checked after every digit, so a long run of digits fails at once past
            // 0x10FFFF instead of overflowing 32 bits; "&#9999999;" comes back as written.
            cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
            if (cp > 0x10FFFF) {
                ok = false;
                break;
            }
        }
        if (!ok) return std::string(entity);
        // Zero and UTF-16 surrogate values are not Unicode scalar values; they become U+FFFD, the
        // replacement character.
        if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
        std::string out;
        util::append_utf8(out, static_cast<char32_t>(cp));
        return out;
    }
    struct Named {
        std::string_view name;
        std::string_view text;
    };
    // Named entities match the whole entity exactly, ";" and case included: "&AMP;" stays as
    // written.
    static constexpr Named table[] = {
        {"&amp;", "&"},     {"&lt;", "<"},      {"&gt;", ">"},      {"&quot;", "\""},   {"&apos;", "'"},
        {"&nbsp;", "\u00A0"}, {"&copy;", "©"},  {"&reg;", "®"},     {"&trade;", "™"},   {"&hellip;", "…"},
        {"&mdash;", "—"},   {"&ndash;", "–"},   {"&lsquo;", "‘"},   {"&rsquo;", "’"},   {"&ldquo;", "“"},
        {"&rdquo;", "”"},   {"&bull;", "•"},    {"&middot;", "·"},  {"&times;", "×"},   {"&divide;", "÷"},
        {"&deg;", "°"},     {"&euro;", "€"},    {"&pound;", "£"},   {"&yen;", "¥"},     {"&cent;", "¢"},
        {"&sect;", "§"},    {"&para;", "¶"},    {"&laquo;", "«"},   {"&raquo;", "»"},   {"&larr;", "←"},
        {"&rarr;", "→"},    {"&uarr;", "↑"},    {"&darr;", "↓"},    {"&check;", "✓"},
    };
    for (const auto& e : table)
        if (e.name == entity) return std::string(e.text);
    return std::string(entity);
}

// Decodes the entities of an attribute (a link's URL) as the parser marked them.
std::string attribute_text(const MD_ATTRIBUTE& attr) {
    std::string out;
    // No attribute text gives an empty string, e.g. a code block without an info string leaves
    // code_lang_ empty.
    if (attr.text == nullptr) return out;
    // Without the parser's substring table, the raw text is taken as it is, with controls
    // stripped.
    if (attr.substr_types == nullptr || attr.substr_offsets == nullptr)
        return util::strip_controls(std::string_view(attr.text, attr.size));
    // md4c ends the offsets with one equal to attr.size; that entry stops the loop and is the end
    // of the last part, since each part runs from its offset to the next.
    for (int i = 0; attr.substr_offsets[i] < attr.size; ++i) {
        const MD_OFFSET begin = attr.substr_offsets[i];
        const MD_OFFSET end = attr.substr_offsets[i + 1];
        const std::string_view part(attr.text + begin, end - begin);
        // Entity parts are decoded, NUL parts become U+FFFD, any other part is copied as it
        // stands.
        if (attr.substr_types[i] == MD_TEXT_ENTITY) out += decode_entity(part);
        else if (attr.substr_types[i] == MD_TEXT_NULLCHAR) out += "\uFFFD";
        else out += part;
    }
    // strip_controls runs on the decoded result, so characters produced by entities pass through
    // it as well.
    return util::strip_controls(out);
}

// Tabs in code become blanks up to the next stop, so that its width is known.
std::string expand_tabs(std::string_view line) {
    // No tab: the line is returned unchanged without measuring it.
    if (line.find('\t') == std::string_view::npos) return std::string(line);
    std::string out;
    int column = 0;
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == '\t') {
            // The next multiple of CODE_TAB_STOP after the column: at column 5 the stop is 8 and
            // three blanks are added; at column 8 the stop is 12 and four are added.
            const int stop = (column / CODE_TAB_STOP + 1) * CODE_TAB_STOP;
            out.append(static_cast<std::size_t>(stop - column), ' ');
            column = stop;
            ++i;
            continue;
        }
        std::size_t len = 1;
        const auto b = static_cast<unsigned char>(line[i]);
        // A byte of 0xC0 or more leads a multi-byte UTF-8 sequence whose length its top bits give;
        // the length is capped at the bytes left so a sequence cut short at the line end is not
        // read past. ASCII and stray continuation bytes go one at a time.
        if (b >= 0xC0) len = std::min<std::size_t>(b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2, line.size() - i);
        // The column grows by what columns() reports for the whole sequence, so wide characters
        // before a tab move its stop.
        column += columns(line.substr(i, len));
        out.append(line.substr(i, len));
        i += len;
    }
    return out;
}

// One instance serves one render call: the md4c callbacks fill its fields, and render returns the
// collected lines.
class TerminalMarkdown {
public:
    // A width_ of zero or less means no limit: rules take DEFAULT_RULE_WIDTH and tables keep their
    // natural column widths.
    explicit TerminalMarkdown(int width) : width_(width) {}

    std::vector<Line> render(std::string_view source) {
        MD_PARSER parser{};
        parser.abi_version = 0;
        // With MD_FLAG_NOHTML, md4c does not recognise raw HTML, so tags reach on_text as plain
        // text rather than as HTML runs.
        parser.flags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_TASKLISTS | MD_FLAG_PERMISSIVEAUTOLINKS |
                       MD_FLAG_NOHTML;
        parser.enter_block = &TerminalMarkdown::on_enter_block;
        parser.leave_block = &TerminalMarkdown::on_leave_block;
        parser.enter_span = &TerminalMarkdown::on_enter_span;
        parser.leave_span = &TerminalMarkdown::on_leave_span;
        parser.text = &TerminalMarkdown::on_text;
        // md4c 0.4 can report a text run that reaches past the end of its
        // input (a link late in a malformed table). It parses a copy followed
        // by NUL bytes, never the caller's buffer, and each run is cut at the
        // end of the text.
        source_.reserve(source.size() + SOURCE_PADDING);
        // The capacity reserved above holds text and padding, so appending the padding keeps
        // data() where it is and source_end_ stays valid.
        source_.assign(source);
        source_.append(SOURCE_PADDING, '\0');
        source_end_ = source_.data() + source.size();
        // Only the text's own length is passed, so the parser never treats the padding as input;
        // `this` comes back as userdata in every callback.
        if (md_parse(source_.data(), static_cast<MD_SIZE>(source.size()), &parser, this) != 0) {
            // The parser gave up (out of memory): show the text as it is.
            std::vector<Line> plain;
            for (const auto& part : util::split(util::strip_controls(source), '\n')) plain.push_back({{"", part}});
            return plain;
        }
        // Draws whatever inline text is still pending when the parser returns.
        flush_inline();
        return std::move(out_);
    }

private:
    // quote draws a bar on every line; list draws nothing but holds tightness and numbering; item
    // draws its marker on its first line and a hanging indent after it.
    enum class Kind { quote, list, item };
    struct Container {
        Kind kind;
        Line first;  // prefix of the container's first line
        Line rest;   // prefix of its other lines
        // Set by mark_used once any line is drawn inside; from then on prefix uses rest instead of
        // first.
        bool used = false;
        bool tight = false;
        bool ordered = false;
        // Ordered lists only: the number the next item shows, starting from the list's own start
        // number.
        unsigned next_number = 1;
    };
    struct Link {
        std::string href;
        std::string text;
        bool image = false;
    };

    // userdata is the pointer render passed to md_parse.
    static TerminalMarkdown& self(void* userdata) { return *static_cast<TerminalMarkdown*>(userdata); }

    // Every callback returns 0, so a callback never stops the parse.
    static int on_enter_block(MD_BLOCKTYPE type, void* detail, void* userdata) {
        self(userdata).enter_block(type, detail);
        return 0;
    }
    static int on_leave_block(MD_BLOCKTYPE type, void* detail, void* userdata) {
        self(userdata).leave_block(type, detail);
        return 0;
    }
    static int on_enter_span(MD_SPANTYPE type, void* detail, void* userdata) {
        self(userdata).enter_span(type, detail);
        return 0;
    }
    static int on_leave_span(MD_SPANTYPE type, void* detail, void* userdata) {
        self(userdata).leave_span(type, detail);
        return 0;
    }
    static int on_text(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* userdata) {
        auto& me = self(userdata);
        // Runs inside the copy end with the text; others (line breaks) are
        // the parser's own constants.
        const std::less<const MD_CHAR*> before;
        // std::less gives a total order even between unrelated pointers, where a built-in < is
        // unspecified. E.g. with 100 bytes of text, a run at offset 95 of size 10 is cut to 5, and
        // one at offset 102 to 0.
        const bool in_copy = !before(text, me.source_.data()) && before(text, me.source_.data() + me.source_.size());
        if (in_copy && before(me.source_end_, text + size))
            size = before(text, me.source_end_) ? static_cast<MD_SIZE>(me.source_end_ - text) : 0;
        me.text(type, std::string_view(text, size));
        return 0;
    }

    // ---- containers and prefixes

    Line prefix(bool first_line) const {
        Line out;
        std::size_t depth = 0;
        for (const auto& c : containers_) {
            // Depth counts every container, lists included; those past MAX_DRAWN_DEPTH add
            // nothing.
            if (++depth > MAX_DRAWN_DEPTH) break;
            if (c.kind == Kind::list) continue;
            // Lists add nothing themselves; their items do. A quote holding an unused top-level
            // item draws "│ " then " • " on the first line and "│ " then three blanks on the next.
            for (const auto& fragment : (first_line && !c.used) ? c.first : c.rest) term::append_fragment(out, fragment.style, fragment.text);
        }
        return out;
    }

    void mark_used() {
        // Once one line is drawn, every open container has shown its first-line prefix, so all
        // later lines get the rest prefix.
        for (auto& c : containers_) c.used = true;
    }

    bool in_unused_item() const {
        // True until the current item has drawn a line, so its first block sits on the marker's
        // line with no gap above it.
        return !containers_.empty() && containers_.back().kind == Kind::item && !containers_.back().used;
    }

    const Container* nearest_list() const {
        for (auto it = containers_.rbegin(); it != containers_.rend(); ++it)
            if (it->kind == Kind::list) return &*it;
        return nullptr;
    }

    bool in_tight_list() const {
        // Only the innermost list decides tightness.
        const Container* list = nearest_list();
        return list != nullptr && list->tight;
    }

    void emit(Line line) { out_.push_back(std::move(line)); }

    void emit_gap() {
        Line line = prefix(false);
        // A blank line keeps the quote bars but not trailing blanks.
        while (!line.empty()) {
            std::string& t = line.back().text;
            while (!t.empty() && t.back() == ' ') t.pop_back();
            if (!t.empty()) break;
            line.pop_back();
        }
        emit(std::move(line));
    }

    // Before a block's first line: a blank line between blocks, except at the
    // start of a list item and between the items of a tight list.
    void begin_leaf() {
        // need_gap_ is cleared in every case, so a gap skipped here is not drawn before a later
        // block.
        if (need_gap_ && !out_.empty() && !in_unused_item() && !in_tight_list()) emit_gap();
        need_gap_ = false;
    }

    void emit_wrapped(const Line& content) {
        begin_leaf();
        // wrap starts its first line with the first-line prefix and the others with the rest
        // prefix; marking after each line switches unused containers to their rest prefix.
        for (auto& line : wrap(content, width_, prefix(true), prefix(false))) {
            emit(std::move(line));
            mark_used();
        }
        // Asks for a blank line before the next block; begin_leaf decides whether it is drawn.
        need_gap_ = true;
    }

    void flush_inline() {
        Line content;
        // Swapping leaves inline_ empty before drawing, so text of the next block starts fresh.
        content.swap(inline_);
        // Blank-only content (an item holding only a nested list) draws nothing.
        bool blank = true;
        for (const auto& fragment : content)
            if (!is_blank(fragment.text)) blank = false;
        // Nothing is drawn and need_gap_ is left as it was.
        if (blank) return;
        emit_wrapped(content);
    }

    // ---- blocks

    void enter_block(MD_BLOCKTYPE type, void* detail) {
        // Any other block first draws pending inline text so it does not merge into the new block;
        // row and cell blocks leave it, since their text collects in cell_.
        if (type != MD_BLOCK_TD && type != MD_BLOCK_TH && type != MD_BLOCK_TR && type != MD_BLOCK_THEAD &&
            type != MD_BLOCK_TBODY)
            flush_inline();
        switch (type) {
            case MD_BLOCK_QUOTE: {
                // The same test as begin_leaf, written out: a quote draws no line of its own, it
                // only pushes the bar used by the lines inside it.
                if (need_gap_ && !out_.empty() && !in_unused_item() && !in_tight_list()) emit_gap();
                need_gap_ = false;
                Line bar{{std::string(STYLE_FRAME), "│ "}};
                // Each line of a quote shows the same bar, its first line too.
                containers_.push_back({Kind::quote, bar, bar});
                break;
            }
            case MD_BLOCK_UL:
            case MD_BLOCK_OL: {
                if (need_gap_ && !out_.empty() && !in_unused_item() && !in_tight_list()) emit_gap();
                need_gap_ = false;
                Container list{Kind::list, {}, {}};
                if (type == MD_BLOCK_UL) {
                    list.tight = static_cast<MD_BLOCK_UL_DETAIL*>(detail)->is_tight != 0;
                } else {
                    const auto* d = static_cast<MD_BLOCK_OL_DETAIL*>(detail);
                    list.tight = d->is_tight != 0;
                    list.ordered = true;
                    // Numbering starts at the list's own start, e.g. items of a list beginning
                    // "3." show 3., 4., 5.
                    list.next_number = d->start;
                }
                containers_.push_back(std::move(list));
                break;
            }
            case MD_BLOCK_LI: {
                Container* list = nullptr;
                std::size_t list_depth = 0;
                // The last list on the stack is the innermost; list_depth counts all lists, so
                // nested lists pick deeper bullets.
                for (auto& c : containers_)
                    if (c.kind == Kind::list) {
                        list = &c;
                        ++list_depth;
                    }
                // Between items a blank line is drawn only in a loose list.
                if (need_gap_ && list != nullptr && !list->tight && !out_.empty()) emit_gap();
                need_gap_ = false;
                const auto* d = static_cast<MD_BLOCK_LI_DETAIL*>(detail);
                std::string marker;
                if (d != nullptr && d->is_task) marker = (d->task_mark == ' ') ? "☐" : "☑";
                else if (list != nullptr && list->ordered) marker = std::to_string(list->next_number++) + ".";
                else marker = std::string(BULLETS[(list_depth == 0 ? 0 : list_depth - 1) % 3]);
                // Checked tasks are green; unchecked boxes and bullets cyan, numbers unstyled.
                const std::string marker_style = (d != nullptr && d->is_task && d->task_mark != ' ') ? "green" : "";
                // Top-level items stand in by one column; nested ones line up with their parent's text.
                const std::string indent = list_depth <= 1 ? " " : "";
                Line first;
                term::append_fragment(first, "", indent);
                term::append_fragment(first, marker_style.empty() ? (list && list->ordered ? "" : "cyan") : marker_style, marker);
                term::append_fragment(first, "", " ");
                // The hanging indent matches the first-line prefix's width: " • " gives three
                // blanks, and " 10. " (width 5) gives five.
                Line rest{{"", std::string(indent.size() + static_cast<std::size_t>(util::display_width(marker)) + 1, ' ')}};
                containers_.push_back({Kind::item, std::move(first), std::move(rest)});
                break;
            }
            case MD_BLOCK_H:
                // Kept in block_style_, current_style gives it to every span in the heading.
                block_style_ = heading_style(static_cast<MD_BLOCK_H_DETAIL*>(detail)->level);
                break;
            case MD_BLOCK_CODE: {
                in_code_ = true;
                code_.clear();
                // The info string after the fence, shown in the code frame's top line.
                code_lang_ = attribute_text(static_cast<MD_BLOCK_CODE_DETAIL*>(detail)->lang);
                break;
            }
            case MD_BLOCK_TABLE:
                in_table_ = true;
                rows_.clear();
                aligns_.clear();
                header_rows_ = 0;
                break;
            case MD_BLOCK_TR:
                rows_.emplace_back();
                break;
            case MD_BLOCK_TH:
            case MD_BLOCK_TD:
                cell_.clear();
                // Alignments come from the cells of the first row only; later rows look them up by
                // column index.
                if (rows_.size() == 1) aligns_.push_back(static_cast<MD_BLOCK_TD_DETAIL*>(detail)->align);
                break;
            default:
                break;
        }
    }

    void leave_block(MD_BLOCKTYPE type, void*) {
        switch (type) {
            case MD_BLOCK_P:
                flush_inline();
                break;
            case MD_BLOCK_H:
                flush_inline();
                block_style_.clear();
                break;
            case MD_BLOCK_QUOTE:
                flush_inline();
                // Popping the container ends its prefix for every following line.
                if (!containers_.empty()) containers_.pop_back();
                need_gap_ = true;
                break;
            case MD_BLOCK_UL:
            case MD_BLOCK_OL:
                flush_inline();
                if (!containers_.empty()) containers_.pop_back();
                need_gap_ = true;
                break;
            case MD_BLOCK_LI:
                flush_inline();
                if (!containers_.empty()) {
                    // An empty item still shows its marker.
                    if (!containers_.back().used) {
                        // An item that never drew a line (an empty item) draws its marker alone.
                        begin_leaf();
                        emit(prefix(true));
                        need_gap_ = true;
                    }
                    containers_.pop_back();
                }
                break;
            case MD_BLOCK_HR: {
                begin_leaf();
                // E.g. width 80 inside a quote ("│ ", width 2) gives 78 dashes; never fewer than
                // 8.
                const int avail = width_ > 0 ? std::max(width_ - line_width(prefix(false)), 8) : DEFAULT_RULE_WIDTH;
                std::string rule;
                for (int i = 0; i < avail; ++i) rule += "─";
                Line line = prefix(true);
                term::append_fragment(line, STYLE_FRAME, rule);
                emit(std::move(line));
                mark_used();
                need_gap_ = true;
                break;
            }
            case MD_BLOCK_CODE:
                in_code_ = false;
                emit_code_block();
                break;
            case MD_BLOCK_TH:
            case MD_BLOCK_TD:
                // Moving the cell leaves cell_ in an unspecified state; clearing it makes sure the
                // next cell starts empty.
                if (!rows_.empty()) rows_.back().push_back(std::move(cell_));
                cell_.clear();
                break;
            case MD_BLOCK_THEAD:
                // Rows closed so far are the header rows; every row after the header section is
                // body.
                header_rows_ = rows_.size();
                break;
            case MD_BLOCK_TABLE:
                in_table_ = false;
                emit_table();
                break;
            default:
                break;
        }
    }

    void emit_code_block() {
        begin_leaf();
        Line top = prefix(true);
        // The top border shows the info string, e.g. "╭─ cpp"; without one it is just "╭─".
        term::append_fragment(top, STYLE_FRAME, code_lang_.empty() ? "╭─" : "╭─ " + code_lang_);
        emit(std::move(top));
        mark_used();
        std::string_view body = code_;
        // One trailing newline is dropped so the frame does not end with an empty row.
        if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
        std::size_t start = 0;
        while (true) {
            const std::size_t end = body.find('\n', start);
            const std::string_view part = body.substr(start, end == body.npos ? body.npos : end - start);
            Line line = prefix(false);
            // An empty code line draws the bar without a trailing blank.
            if (part.empty()) {
                term::append_fragment(line, STYLE_FRAME, "│");
                emit(std::move(line));
            } else {
                // A long line goes on inside the frame, never at the screen's edge.
                term::append_fragment(line, STYLE_FRAME, "│ ");
                // Tabs are expanded before wrapping so widths are counted in blanks; each wrapped
                // row repeats the container prefix and bar.
                for (auto& row : wrap_verbatim(Line{{"", expand_tabs(part)}}, width_, line, line))
                    emit(std::move(row));
            }
            if (end == body.npos) break;
            start = end + 1;
        }
        Line bottom = prefix(false);
        term::append_fragment(bottom, STYLE_FRAME, "╰─");
        emit(std::move(bottom));
        need_gap_ = true;
    }

    static Line pad(const Line& cell, int width, MD_ALIGN align) {
        // Room left over is split by alignment: width 10 and a cell of width 4 give 6 blanks, all
        // on the left for right alignment, 3 and 3 for centre, all on the right otherwise.
        const int room = std::max(width - line_width(cell), 0);
        int left = 0;
        if (align == MD_ALIGN_RIGHT) left = room;
        else if (align == MD_ALIGN_CENTER) left = room / 2;
        Line out;
        if (left > 0) term::append_fragment(out, "", std::string(static_cast<std::size_t>(left), ' '));
        for (const auto& fragment : cell) term::append_fragment(out, fragment.style, fragment.text);
        if (room - left > 0) term::append_fragment(out, "", std::string(static_cast<std::size_t>(room - left), ' '));
        return out;
    }

    // Column widths that fit `room`: each column's natural width, or, when
    // the table is too wide, narrower columns whose cells wrap. A column
    // keeps at least its widest word (or MIN_TABLE_COLUMN, when narrower);
    // none when even that does not fit.
    std::optional<std::vector<int>> fit_columns(std::size_t columns, int room) const {
        std::vector<int> natural(columns, 0);
        for (const auto& row : rows_)
            for (std::size_t c = 0; c < row.size(); ++c) natural[c] = std::max(natural[c], line_width(row[c]));
        const int separators = TABLE_SEPARATOR_WIDTH * static_cast<int>(columns - 1);
        int total = separators;
        for (const int w : natural) total += w;
        // Without a width limit the natural widths are kept, even past any screen.
        if (width_ <= 0 || total <= room) return natural;

        std::vector<int> least(columns, 0);
        int least_total = separators;
        for (std::size_t c = 0; c < columns; ++c) {
            int word = 0;
            for (const auto& row : rows_)
                if (c < row.size()) word = std::max(word, widest_word(row[c]));
            // A column's least width is its widest word, raised to MIN_TABLE_COLUMN but never
            // above its natural width: a column of width 5 stays 5, and one whose widest word is 3
            // but natural width 30 gets 8.
            least[c] = std::min(natural[c], std::max(word, MIN_TABLE_COLUMN));
            least_total += least[c];
        }
        if (least_total > room) return std::nullopt;

        // The room left goes to the columns in proportion to what they lack.
        const int spare = room - least_total;
        long long lacking = 0;
        for (std::size_t c = 0; c < columns; ++c) lacking += natural[c] - least[c];
        std::vector<int> widths = least;
        int given = 0;
        for (std::size_t c = 0; c < columns && lacking > 0; ++c) {
            // E.g. room 50 with naturals 40 and 30 and least 10 and 12: least_total 25, spare 25,
            // lacking 48; shares are 25·30/48 = 15 and 25·18/48 = 9.
            const int share = static_cast<int>(static_cast<long long>(spare) * (natural[c] - least[c]) / lacking);
            widths[c] += share;
            given += share;
        }
        // Rounding leaves up to one unit per column; each goes to the leftmost columns still below
        // natural. In the example the last unit gives widths 26 and 21, 50 with the separator.
        for (std::size_t c = 0; c < columns && given < spare; ++c)
            if (widths[c] < natural[c]) {
                ++widths[c];
                ++given;
            }
        return widths;
    }

    void emit_rule(const std::vector<int>& widths) {
        std::string rule;
        for (std::size_t c = 0; c < widths.size(); ++c) {
            // Joins match the " │ " separators of the rows, so the cross sits under each bar.
            if (c > 0) rule += "─┼─";
            for (int i = 0; i < widths[c]; ++i) rule += "─";
        }
        Line sep = prefix(false);
        term::append_fragment(sep, STYLE_FRAME, rule);
        emit(std::move(sep));
    }

    void emit_table() {
        std::size_t columns = 0;
        // The column count is the longest row's cell count.
        for (const auto& row : rows_) columns = std::max(columns, row.size());
        if (columns == 0) return;
        begin_leaf();
        // The room is what the first-line prefix leaves of width_.
        const int room = width_ - line_width(prefix(true));
        const auto widths = fit_columns(columns, room);
        if (!widths) {
            // When even the least widths do not fit, the rows are drawn as records.
            emit_records();
            rows_.clear();
            need_gap_ = true;
            return;
        }
        // Cells laid out in their columns; rows that take several lines are
        // set apart by rules.
        std::vector<std::vector<std::vector<Line>>> cells(rows_.size());
        bool tall = false;
        for (std::size_t r = 0; r < rows_.size(); ++r) {
            for (std::size_t c = 0; c < columns; ++c) {
                const Line empty;
                const Line& cell = c < rows_[r].size() ? rows_[r][c] : empty;
                // A cell that fits stays one line; a wider one wraps to its column width with no
                // prefixes.
                cells[r].push_back(line_width(cell) <= (*widths)[c] ? std::vector<Line>{cell}
                                                                      : wrap(cell, (*widths)[c], {}, {}));
                tall = tall || cells[r].back().size() > 1;
            }
        }
        for (std::size_t r = 0; r < rows_.size(); ++r) {
            // When any cell wraps, body rows after the first are set apart by rules; the row right
            // after the header already has one below the header.
            if (tall && r > header_rows_ && r > 0) emit_rule(*widths);
            std::size_t height = 1;
            for (const auto& cell : cells[r]) height = std::max(height, cell.size());
            for (std::size_t k = 0; k < height; ++k) {
                Line line = prefix(true);
                for (std::size_t c = 0; c < columns; ++c) {
                    if (c > 0) term::append_fragment(line, STYLE_FRAME, " │ ");
                    const Line empty;
                    const Line& part = k < cells[r][c].size() ? cells[r][c][k] : empty;
                    const MD_ALIGN align = c < aligns_.size() ? aligns_[c] : MD_ALIGN_DEFAULT;
                    Line padded = pad(part, (*widths)[c], align);
                    // Header rows add the header style to each fragment's own style.
                    if (r < header_rows_)
                        for (auto& fragment : padded) fragment.style = join_styles(STYLE_TABLE_HEADER, fragment.style);
                    for (const auto& fragment : padded) term::append_fragment(line, fragment.style, fragment.text);
                }
                // No blanks at the end of a row.
                while (!line.empty() && !line.back().text.empty() && line.back().text.back() == ' ') {
                    line.back().text.pop_back();
                    if (line.back().text.empty()) line.pop_back();
                }
                emit(std::move(line));
                mark_used();
            }
            // The rule goes after the last header row.
            if (r + 1 == header_rows_) emit_rule(*widths);
        }
        rows_.clear();
        need_gap_ = true;
    }

    // A table too wide for any columns: one record per row, a line
    // "header: value" for each cell, records apart by a blank line.
    void emit_records() {
        const std::vector<Line> none;
        // Header labels come from the first row, only when the table has a header.
        const std::vector<Line>& header = header_rows_ > 0 ? rows_.front() : none;
        bool first = true;
        // A table of header rows only draws each header cell on its own line.
        if (rows_.size() == header_rows_)
            for (const auto& cell : header)
                for (auto& line : wrap(cell, width_, prefix(true), prefix(false))) {
                    emit(std::move(line));
                    mark_used();
                }
        for (std::size_t r = header_rows_; r < rows_.size(); ++r) {
            if (!first) emit_gap();
            first = false;
            for (std::size_t c = 0; c < rows_[r].size(); ++c) {
                Line content;
                // A blank header cell gives no label; otherwise the cell reads "Size: 12", the
                // label in the header style.
                if (c < header.size() && !is_blank(term::fragments_text(header[c]))) {
                    for (const auto& fragment : header[c]) term::append_fragment(content, join_styles(STYLE_TABLE_HEADER, fragment.style), fragment.text);
                    term::append_fragment(content, STYLE_TABLE_HEADER, ":");
                    term::append_fragment(content, "", " ");
                }
                for (const auto& fragment : rows_[r][c]) term::append_fragment(content, fragment.style, fragment.text);
                Line rest = prefix(false);
                term::append_fragment(rest, "", RECORD_INDENT);
                // The first line carries the container prefix; continuation lines add
                // RECORD_INDENT.
                for (auto& line : wrap(content, width_, prefix(true), rest)) {
                    emit(std::move(line));
                    mark_used();
                }
            }
        }
    }

    // ---- spans and text

    std::string current_style() const {
        std::string style = block_style_;
        // Span styles join in nesting order after the block style, e.g. "bold" in a heading inside
        // emphasis.
        for (const auto& s : span_styles_) style = join_styles(style, s);
        return style;
    }

    // Inside a table, text goes into the open cell rather than the paragraph.
    Line& target() { return in_table_ ? cell_ : inline_; }

    void add_text(std::string_view text, std::string_view style) {
        if (text.empty()) return;
        term::append_fragment(target(), style, text);
        // Every open link gathers the text, so nested links each know their full shown text.
        for (auto& link : links_) link.text += text;
    }

    void enter_span(MD_SPANTYPE type, void* detail) {
        switch (type) {
            case MD_SPAN_EM:
                span_styles_.emplace_back("italic");
                break;
            case MD_SPAN_STRONG:
                span_styles_.emplace_back("bold");
                break;
            case MD_SPAN_DEL:
                span_styles_.emplace_back("strike");
                break;
            case MD_SPAN_U:
                span_styles_.emplace_back("underline");
                break;
            case MD_SPAN_CODE:
                span_styles_.emplace_back(STYLE_INLINE_CODE);
                break;
            case MD_SPAN_A:
                // The link's text starts empty and is filled by add_text until the span closes.
                links_.push_back({attribute_text(static_cast<MD_SPAN_A_DETAIL*>(detail)->href), {}, false});
                span_styles_.emplace_back(STYLE_LINK);
                break;
            case MD_SPAN_IMG: {
                // An image shows as "[image: alt text]", its source added after it as for a link.
                term::append_fragment(target(), STYLE_URL, "[image: ");
                links_.push_back({attribute_text(static_cast<MD_SPAN_IMG_DETAIL*>(detail)->src), {}, true});
                span_styles_.emplace_back("italic");
                break;
            }
            default:
                // Spans without a style still push an empty one, so each leave_span pops exactly
                // what its enter_span pushed.
                span_styles_.emplace_back();
                break;
        }
    }

    void leave_span(MD_SPANTYPE type, void*) {
        if (!span_styles_.empty()) span_styles_.pop_back();
        // Only link and image spans go on to handle a link; others have just popped their style.
        if ((type != MD_SPAN_A && type != MD_SPAN_IMG) || links_.empty()) return;
        Link link = std::move(links_.back());
        links_.pop_back();
        if (link.image) term::append_fragment(target(), STYLE_URL, "]");
        const std::string shown = util::trim(link.text);
        // An autolink already shows its address.
        const bool same = link.href == shown || link.href == "mailto:" + shown || link.href == "http://" + shown;
        if (!link.href.empty() && !same) {
            const std::string url = " (" + link.href + ")";
            term::append_fragment(target(), STYLE_URL, url);
            // The appended address also becomes part of the text of enclosing links.
            for (auto& outer : links_) outer.text += url;
        }
    }

    void text(MD_TEXTTYPE type, std::string_view text) {
        if (in_code_) {
            // Code keeps its line ends and tabs, which emit_code_block splits and expand_tabs
            // spaces; only controls are stripped.
            code_ += util::strip_controls(text);
            return;
        }
        switch (type) {
            case MD_TEXT_NULLCHAR:
                add_text("\uFFFD", current_style());
                break;
            case MD_TEXT_BR:
                // A hard break would end the cell's line, so in tables it becomes a blank.
                add_text(in_table_ ? " " : "\n", current_style());
                break;
            case MD_TEXT_SOFTBR:
                add_text(" ", current_style());
                break;
            case MD_TEXT_ENTITY:
                add_text(util::strip_controls(decode_entity(text)), current_style());
                break;
            default: {
                std::string clean = util::strip_controls(text);
                // A tab or line end inside running text is just a blank.
                for (auto& c : clean)
                    if (c == '\t' || c == '\n') c = ' ';
                add_text(clean, current_style());
                break;
            }
        }
    }

    static constexpr std::size_t SOURCE_PADDING = 64;

    int width_;
    // The parsed copy of the source, followed by SOURCE_PADDING NUL bytes.
    std::string source_;
    // End of the real text in source_; on_text cuts runs here.
    const char* source_end_ = nullptr;
    std::vector<Line> out_;
    std::vector<Container> containers_;
    std::vector<std::string> span_styles_;
    std::vector<Link> links_;
    std::string block_style_;
    Line inline_;
    // True when the last drawn block wants a blank line before the next one.
    bool need_gap_ = false;
    bool in_code_ = false;
    std::string code_;
    std::string code_lang_;
    bool in_table_ = false;
    std::vector<std::vector<Line>> rows_;
    std::vector<MD_ALIGN> aligns_;
    // Number of rows in the table header; rows at and after this index are body rows.
    std::size_t header_rows_ = 0;
    Line cell_;
};

// ---- line tests for the splitter

std::size_t leading_spaces(std::string_view line) {
    std::size_t n = 0;
    while (n < line.size() && line[n] == ' ') ++n;
    return n;
}

// A code fence: at most three blanks, then three or more "`" or "~".
bool fence_at(std::string_view line, char& fence_char, std::size_t& length) {
    // Four or more leading blanks make an indented code line, not a fence.
    const std::size_t indent = leading_spaces(line);
    if (indent > 3 || indent >= line.size()) return false;
    const char c = line[indent];
    if (c != '`' && c != '~') return false;
    std::size_t n = 0;
    while (indent + n < line.size() && line[indent + n] == c) ++n;
    if (n < 3) return false;
    // The info string of a backtick fence holds no backtick.
    if (c == '`' && line.find('`', indent + n) != std::string_view::npos) return false;
    fence_char = c;
    length = n;
    return true;
}

bool closes_fence(std::string_view line, char fence_char, std::size_t length) {
    const std::size_t indent = leading_spaces(line);
    if (indent > 3) return false;
    std::size_t n = 0;
    while (indent + n < line.size() && line[indent + n] == fence_char) ++n;
    // A closing fence needs at least the opening's run of the same character and nothing but
    // blanks after it: "````" closes a "```" fence, while "``" or "```x" does not.
    return n >= length && is_blank(line.substr(indent + n));
}

bool is_atx_heading(std::string_view line) {
    std::size_t n = 0;
    while (n < line.size() && line[n] == '#') ++n;
    // One to six "#" then the end, a blank, a tab or a CR: "## Title" and "#" match, while
    // "#hashtag" and "#######" do not.
    return n >= 1 && n <= 6 && (n == line.size() || line[n] == ' ' || line[n] == '\t' || line[n] == '\r');
}

}  // namespace

std::vector<Line> render_markdown(std::string_view source, int width) {
    // A fresh renderer per call, so no state carries over between documents.
    TerminalMarkdown renderer(width);
    return renderer.render(source);
}

namespace {

constexpr std::string_view BLANKS = " \t\n\r\f\v";

// A line longer than this is let go of once shown, its start kept: the start
// alone decides what the line means for the blocks around it.
constexpr std::size_t LINE_HEAD = 16;
// Shown text is let go of in steps of at least this much, so that moving the
// rest down costs little beside the text itself.
constexpr std::size_t LET_GO_STEP = 64 * 1024;

std::uint64_t fnv1a(std::uint64_t digest, std::string_view bytes) {
    for (unsigned char c : bytes) {
        // FNV-1a step: xor each byte in, then multiply by the 64-bit FNV prime. Passing the
        // previous digest back in continues the hash, so hashing "ab" then "c" gives the same
        // value as hashing "abc".
        digest ^= c;
        digest *= 0x100000001b3ULL;
    }
    return digest;
}

// Whether the start of a line gives what scan_line finds for the whole line:
// it holds a non-blank byte that can neither open nor close a code fence.
bool head_decides(std::string_view head, bool in_fence, char fence_char) {
    const std::size_t first = head.find_first_not_of(BLANKS);
    // An all-blank start could still become a fence line further on.
    if (first == std::string_view::npos) return false;
    const char c = head[first];
    // Inside a fence, a first character other than the fence character cannot close it; outside,
    // one other than "`" or "~" cannot open one.
    return in_fence ? c != fence_char : c != '`' && c != '~';
}

}  // namespace

// The same value the splitter keeps in trimmed_digest_ for its whole text, both over the text with
// outer blanks removed.
std::uint64_t text_digest(std::string_view text) { return fnv1a(DIGEST_START, trim_blanks(text)); }

void MarkdownSplitter::append(std::string_view text) {
    // Positions here count from the start of all appended text; text_ holds only the part from
    // base_ on.
    const std::size_t from = size();
    text_ += text;
    digest_from(from);
    scan();
}

void MarkdownSplitter::digest_from(std::size_t from) {
    const std::string_view added = view(from, size());
    const std::size_t last = added.find_last_not_of(BLANKS);
    if (last == std::string_view::npos) return;
    if (!lead_seen_) {
        lead_seen_ = true;
        // The digest starts at the first non-blank byte ever seen, so leading blanks never count.
        trimmed_end_ = from + added.find_first_not_of(BLANKS);
    }
    // Blanks after the last non-blank byte wait: they count only once more text follows.
    trimmed_digest_ = fnv1a(trimmed_digest_, view(trimmed_end_, from + last + 1));
    trimmed_end_ = from + last + 1;
}

bool MarkdownSplitter::starts_with_held(std::string_view text, std::size_t length) const {
    // A text shorter than length, or a length below base_, cannot be compared, since bytes before
    // base_ are known only by their digest.
    if (text.size() < length || length < base_) return false;
    // The part already let go is checked by digest against let_go_digest_, the rest byte by byte
    // against text_.
    return fnv1a(DIGEST_START, text.substr(0, base_)) == let_go_digest_ &&
           text.substr(base_, length - base_) == view(base_, length);
}

bool MarkdownSplitter::replace(std::string_view text) {
    // The new text must repeat everything already taken, or it is refused and nothing changes.
    if (!starts_with_held(text, taken_)) return false;
    // The new text only extends what is held: just the new bytes are added.
    if (starts_with_held(text, size())) {
        append(text.substr(size()));
        return true;
    }
    // The open tail changed: examine the new text again from its start.
    const std::size_t taken = taken_;
    const bool reopen = reopen_fence_;
    const std::string fence_line = fence_line_;
    *this = MarkdownSplitter{};
    append(text);
    taken_ = taken;
    // A cut may not lie before what was already handed out.
    cut_ = std::max(cut_, taken_);
    if (reopen) {
        reopen_fence_ = true;
        fence_line_ = fence_line;
    }
    let_go_of_taken();
    return true;
}

void MarkdownSplitter::let_go_of_taken() {
    // Blanks waiting at the end of the digest stay, and so does an open line
    // whose start does not decide it.
    std::size_t keep_from = std::min(taken_, lead_seen_ ? trimmed_end_ : base_);
    if (scanned_ < keep_from && line_head_.empty()) {
        const std::string_view head = view(scanned_, std::min(size(), scanned_ + LINE_HEAD));
        // An open line reaching back before keep_from keeps its first LINE_HEAD bytes in
        // line_head_ if they decide it; otherwise text is kept from the line's start.
        if (head.size() == LINE_HEAD && head_decides(head, in_fence_, fence_char_)) line_head_ = std::string(head);
        else keep_from = scanned_;
    }
    // Erasing only in steps of LET_GO_STEP or more keeps the cost of moving the rest of text_
    // small beside the text itself.
    if (keep_from < base_ + LET_GO_STEP) return;
    // Dropped bytes are added to let_go_digest_ before they go, so starts_with_held can still
    // check them.
    let_go_digest_ = fnv1a(let_go_digest_, view(base_, keep_from));
    text_.erase(0, keep_from - base_);
    base_ = keep_from;
}

void MarkdownSplitter::scan() {
    while (true) {
        // A long line arrives in many pieces: look for its end only in what is new.
        const std::size_t from = std::max({scanned_, searched_, base_});
        const std::size_t found = text_.find('\n', from - base_);
        if (found == std::string::npos) {
            searched_ = size();
            break;
        }
        const std::size_t end = base_ + found;
        scan_line(scanned_, end + 1);
        scanned_ = end + 1;
        // The next line is a new one; a kept head belonged to the line just scanned.
        line_head_.clear();
    }
    // A line that has begun at the margin after a blank line starts a new
    // block, whatever the rest of it turns out to be.
    if (blank_before_ && !in_fence_ && scanned_ < size()) {
        // If the open line's start was let go, its first byte is read from the kept head.
        const char first = scanned_ < base_ ? line_head_[0] : text_[scanned_ - base_];
        // E.g. "one\n\nTw" cuts before "Tw" at once, without waiting for that line to end.
        if (first != ' ' && first != '\t' && first != '\r') cut_ = std::max(cut_, scanned_);
    }
}

void MarkdownSplitter::scan_line(std::size_t start, std::size_t end) {
    // A line let go of is judged by its start (head_decides).
    std::string_view line = start < base_ ? std::string_view(line_head_) : view(start, end - 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (in_fence_) {
        if (closes_fence(line, fence_char_, fence_length_)) {
            in_fence_ = false;
            // A closing fence completes the code block, so the cut goes after the closing line.
            cut_ = end;
        }
        return;
    }
    // Blank lines only note the break; the cut comes with the next unindented line.
    if (is_blank(line)) {
        blank_before_ = true;
        return;
    }
    const bool indented = line.front() == ' ' || line.front() == '\t';
    // An unindented line after a blank line starts a new block, so the cut goes before it.
    if (blank_before_ && !indented) cut_ = start;
    blank_before_ = false;
    char fence_char = 0;
    std::size_t length = 0;
    if (fence_at(line, fence_char, length)) {
        // An unindented fence starts a code block even without a blank line before it.
        if (!indented) cut_ = start;
        in_fence_ = true;
        fence_char_ = fence_char;
        fence_length_ = length;
        // Kept so that a piece cut inside the fence can be reopened by with_reopened_fence.
        fence_line_ = std::string(line);
        return;
    }
    // A heading is a complete block on its own line, so the cut goes right after it.
    if (!indented && is_atx_heading(line)) cut_ = end;
}

std::string MarkdownSplitter::with_reopened_fence(std::string chunk) {
    if (!reopen_fence_ || chunk.empty()) return chunk;
    reopen_fence_ = false;
    // The fence's opening line is put before the next non-empty piece once, so that piece again
    // draws as code.
    return fence_line_ + "\n" + chunk;
}

std::string MarkdownSplitter::take_complete() {
    // Nothing is handed out until a cut lies past what was taken.
    if (cut_ <= taken_) return {};
    std::string chunk(view(taken_, cut_));
    taken_ = cut_;
    // The piece ends at a block boundary; take_all and take_long_tail set this false.
    boundary_ = true;
    let_go_of_taken();
    return with_reopened_fence(std::move(chunk));
}

std::string MarkdownSplitter::take_all() {
    if (taken_ >= size()) return {};
    std::string chunk(view(taken_, size()));
    taken_ = size();
    cut_ = taken_;
    boundary_ = false;
    chunk = with_reopened_fence(std::move(chunk));
    // When the text ended inside a fence, the next piece must reopen it.
    if (in_fence_) reopen_fence_ = true;
    let_go_of_taken();
    return chunk;
}

std::string MarkdownSplitter::take_long_tail(std::size_t limit) {
    if (size() - taken_ <= limit) return {};
    // When whole lines wait, the cut goes after the last scanned line, which may exceed the limit.
    std::size_t cut = scanned_ > taken_ ? scanned_ : std::string::npos;
    if (cut == std::string::npos) {
        // One long line: up to its last space within the limit, else the
        // limit itself. Only that window is searched, so an endless word
        // costs no more per piece, and no piece is larger than the limit.
        const std::string_view window = view(taken_, taken_ + limit);
        const std::size_t space = window.find_last_of(' ');
        if (space != std::string_view::npos) {
            // The space stays with this piece, so the next one starts with the word after it.
            cut = taken_ + space + 1;
        } else {
            cut = taken_ + limit;
            // Never half a UTF-8 sequence.
            while (cut > taken_ && (static_cast<unsigned char>(text_[cut - base_]) & 0xC0) == 0x80) --cut;
            if (cut == taken_) cut = taken_ + limit;
        }
    }
    std::string chunk(view(taken_, cut));
    taken_ = cut;
    // cut_ may not lie before what was handed out, so take_complete never returns text twice.
    cut_ = std::max(cut_, taken_);
    boundary_ = false;
    // What follows the cut lies in the block that was open at the last line end.
    chunk = with_reopened_fence(std::move(chunk));
    // A piece cut inside a fence leaves the fence open for the next one, which gets the fence line
    // again.
    if (in_fence_) reopen_fence_ = true;
    let_go_of_taken();
    return chunk;
}

}  // namespace mirvel::renderer
