/*
 * Lays (style, text) fragments out into rows of terminal cells and builds containers on top of
 * that layout. layout_fragments does the core work. It decodes each fragment into code points,
 * shows control characters in caret form, measures the columns of each character, and wraps or
 * cuts rows at the given width. It also records where a fragment whose style carries the cursor
 * marker begins. Window passes its source's fragments through it, Frame draws a border around a
 * body rendered two columns narrower and two rows shorter, and VStack stacks children so each sees
 * the rows left by those above.
 */
#include "term/layout.hpp"

#include "util/text.hpp"

#include <algorithm>

namespace mirvel::term {
namespace {

constexpr std::string_view FRAME_BORDER_STYLE = "class:frame.border";
constexpr std::string_view FRAME_LABEL_STYLE = "class:frame.label";

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7f && cp < 0xa0); }

// Control characters are shown in caret form, so that no byte of the
// content can act on the terminal.
std::string shown_control(char32_t cp) {
    if (cp == 0x7f) return "^?";
    // Adding 0x40 maps 0x00–0x1f onto '@'..'_', so 0x03 shows as "^C". Both characters make up the
    // two columns that cell_width reports for these code points.
    if (cp < 0x20) return std::string{'^', static_cast<char>(cp + 0x40)};
    // Reached only for 0x80–0x9f, the rest of what is_control covers. The replacement character is
    // counted as one column.
    return "\xef\xbf\xbd";  // C1 controls: U+FFFD
}

// The style is a space-separated list of classes, and the marker matches only as a whole token, so
// a class that merely contains its text does not count. Runs of spaces produce empty tokens, which
// compare unequal and are passed over.
bool has_cursor_marker(std::string_view style) {
    std::size_t i = 0;
    while (i < style.size()) {
        while (i < style.size() && style[i] == ' ') ++i;
        const std::size_t start = i;
        while (i < style.size() && style[i] != ' ') ++i;
        if (style.substr(start, i - start) == CURSOR_POSITION) return true;
    }
    return false;
}

class Window final : public Container {
public:
    Window(SizedFragmentSource content, WindowOptions options) : content_(std::move(content)), options_(options) {}

    Screen render(const RenderContext& context, int width) const override {
        // An empty source renders as an empty fragment list, which layout_fragments still turns
        // into one empty row.
        Screen screen =
            layout_fragments(content_ ? content_(width, context.height) : Fragments{}, width, options_.wrap_lines);
        if (options_.always_hide_cursor) screen.cursor.reset();
        return screen;
    }

private:
    SizedFragmentSource content_;
    WindowOptions options_;
};

std::string repeat(std::string_view unit, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += unit;
    return out;
}

class Frame final : public Container {
public:
    Frame(ContainerPtr body, std::string title) : body_(std::move(body)), title_(std::move(title)) {}

    Screen render(const RenderContext& context, int width) const override {
        // With fewer than four columns or three rows there is no room for both borders plus at
        // least one cell of body, so the body takes the whole area unframed.
        if (width < 4 || context.height < 3) return body_ ? body_->render(context, width) : Screen{};
        const int inner = width - 2;
        RenderContext inside = context;
        inside.height = context.height - 2;
        // The body gets the inner width and two fewer rows, so none of its rows is wider than
        // inner.
        Screen body = body_ ? body_->render(inside, inner) : Screen{};
        Screen out;

        Row top;
        top.append(FRAME_BORDER_STYLE, "┌─", 2);
        int used = 2;
        if (!title_.empty()) {
            // " title " cut to what fits between the corners.
            Screen label = layout_fragments({{std::string(FRAME_LABEL_STYLE), " " + title_ + " "}}, width - 3, false);
            if (!label.rows.empty()) {
                for (const auto& run : label.rows[0].runs) top.append(run.style, run.text, cell_width(run.text));
                used += label.rows[0].width;
            }
        }
        // Fills the gap after the label and closes the corner. For width 20 and title "Log", the
        // label " Log " is 5 wide, so used is 7, 12 dashes follow, and the row totals 2+5+12+1 =
        // 20.
        top.append(FRAME_BORDER_STYLE, repeat("─", width - 1 - used) + "┐", width - used);
        out.rows.push_back(std::move(top));

        for (auto& row : body.rows) {
            Row r;
            r.append(FRAME_BORDER_STYLE, "│", 1);
            for (auto& run : row.runs) r.runs.push_back(std::move(run));
            r.width += row.width;
            // Pads short body rows so that the right border lines up in the last column.
            if (row.width < inner) r.append("", std::string(static_cast<std::size_t>(inner - row.width), ' '), inner - row.width);
            r.append(FRAME_BORDER_STYLE, "│", 1);
            out.rows.push_back(std::move(r));
        }

        Row bottom;
        bottom.append(FRAME_BORDER_STYLE, "└" + repeat("─", inner) + "┘", width);
        out.rows.push_back(std::move(bottom));
        // The cursor moves one row down for the top border and one column right for the left
        // border.
        if (body.cursor) out.cursor = CursorPoint{body.cursor->row + 1, body.cursor->column + 1};
        return out;
    }

private:
    ContainerPtr body_;
    std::string title_;
};

class VStack final : public Container {
public:
    explicit VStack(std::vector<ContainerPtr> children) : children_(std::move(children)) {}

    Screen render(const RenderContext& context, int width) const override {
        Screen out;
        for (const auto& child : children_) {
            if (!child) continue;
            RenderContext below = context;
            // Clamped at 0, so children below one that used up all the height still render, with
            // no rows to spare.
            below.height = std::max(context.height - static_cast<int>(out.rows.size()), 0);
            // Screen::append lets a later child's cursor replace an earlier one's.
            out.append(child->render(below, width));
        }
        return out;
    }

private:
    std::vector<ContainerPtr> children_;
};

}  // namespace

void Row::append(std::string_view style, std::string_view text, int text_width) {
    // Consecutive text in the same style merges into one run. The width is not measured here; it
    // is the caller's text_width.
    if (!runs.empty() && runs.back().style == style)
        runs.back().text += text;
    else
        runs.push_back({std::string(style), std::string(text)});
    width += text_width;
}

void Screen::append(Screen below) {
    const int offset = static_cast<int>(rows.size());
    for (auto& row : below.rows) rows.push_back(std::move(row));
    // The cursor row is shifted by the rows already present. A cursor at row 1 of `below`,
    // appended under 3 rows, lands at row 4.
    if (below.cursor) cursor = CursorPoint{below.cursor->row + offset, below.cursor->column};
}

std::string Screen::text() const {
    std::string out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i) out += '\n';
        out += fragments_text(rows[i].runs);
    }
    return out;
}

ContainerPtr make_window(FragmentSource content, WindowOptions options) {
    SizedFragmentSource sized;
    // The adapter ignores the size it is given. An empty source stays an empty function, so Window
    // renders no content for it.
    if (content) sized = [content = std::move(content)](int, int) { return content(); };
    return std::make_shared<Window>(std::move(sized), options);
}

ContainerPtr make_window(SizedFragmentSource content, WindowOptions options) {
    return std::make_shared<Window>(std::move(content), options);
}

ContainerPtr make_frame(ContainerPtr body, std::string title) {
    return std::make_shared<Frame>(std::move(body), std::move(title));
}

ContainerPtr make_vstack(std::vector<ContainerPtr> children) {
    return std::make_shared<VStack>(std::move(children));
}

int cell_width(char32_t cp) {
    // Agrees with shown_control: two columns for the caret form of C0 controls and DEL, one for
    // the replacement character shown for C1 controls.
    if (is_control(cp)) return cp == 0x7f || cp < 0x20 ? 2 : 1;
    return util::char_width(cp);
}

int cell_width(std::string_view text) {
    int width = 0;
    for (char32_t cp : util::decode_utf8(text)) width += cell_width(cp);
    return width;
}

Screen layout_fragments(const Fragments& fragments, int width, bool wrap) {
    // A width below 1 is raised to 1 so that every row can hold at least a narrow character.
    width = std::max(width, 1);
    Screen screen;
    // The screen always has at least one row, even when there are no fragments or all are empty.
    screen.rows.emplace_back();
    bool cut = false;  // the rest of this line does not fit (no wrapping)
    bool cursor_pending = false;

    auto new_row = [&] {
        screen.rows.emplace_back();
        cut = false;
    };
    auto place_cursor = [&] {
        Row& row = screen.rows.back();
        // A full row leaves no column after its text. With wrapping the cursor starts the next row
        // at column 0; without it the cursor sits on the last column. For width 5 and row "abcde",
        // that gives (1,0) or (0,4).
        if (row.width >= width) {
            if (wrap) {
                new_row();
                screen.cursor = CursorPoint{static_cast<int>(screen.rows.size()) - 1, 0};
            } else {
                screen.cursor = CursorPoint{static_cast<int>(screen.rows.size()) - 1, width - 1};
            }
        } else {
            screen.cursor = CursorPoint{static_cast<int>(screen.rows.size()) - 1, row.width};
        }
        cursor_pending = false;
    };

    for (const auto& fragment : fragments) {
        // A marker puts the cursor before the first code point of its fragment. A marker fragment
        // with no text places it right away, at the current end of text.
        if (has_cursor_marker(fragment.style)) {
            cursor_pending = true;
            if (fragment.text.empty()) {
                place_cursor();
                continue;
            }
        }
        for (char32_t cp : util::decode_utf8(fragment.text)) {
            // Placing the cursor before the newline check means a marker fragment starting with
            // "\n" leaves the cursor at the end of the current row.
            if (cursor_pending) place_cursor();
            if (cp == U'\n') {
                new_row();
                continue;
            }
            // Once a row is cut, characters are dropped until the next "\n", which clears `cut`
            // through new_row.
            if (cut) continue;
            std::string shown;
            int w;
            if (is_control(cp)) {
                shown = shown_control(cp);
                w = cell_width(cp);
            } else {
                util::append_utf8(shown, cp);
                w = util::char_width(cp);
            }
            // For width 5 and "abcdefg" with wrapping, 'f' finds the row at 5 and starts row 1,
            // which ends as "fg". Without wrapping, "fg" is dropped.
            if (screen.rows.back().width + w > width) {
                if (!wrap) {
                    cut = true;
                    continue;
                }
                new_row();
                // A width-2 character can exceed the whole row only when width is 1. It is skipped
                // after the new row is started.
                if (w > width) continue;  // wider than the whole row: cannot be shown
            }
            screen.rows.back().append(fragment.style, shown, w);
        }
    }
    if (cursor_pending) place_cursor();
    return screen;
}

}  // namespace mirvel::term
