/*
 * Runs one interactive line prompt. PromptSession::prompt builds a PromptState, shows it through a
 * PromptLayout in an Application, and binds keys that edit the LineBuffer, step the CompletionMenu
 * or recall history. The layout reads the state by reference on every render, so key handlers only
 * change the state and invalidate the application to get it redrawn. Editing keys ask the
 * completer again, while cursor moves close the menu. Once the application's run ends, the
 * buffer's text is returned and may join the session history.
 */
#include "term/prompt.hpp"

#include "term/application.hpp"
#include "term/layout.hpp"
#include "util/errors.hpp"
#include "util/text.hpp"

#include <algorithm>

namespace mirvel::term {
namespace {

// The menu never grows taller than this, however many completions there are.
constexpr int MENU_MAX_ROWS = 16;

// The layer's own look of the menu; the caller's sheet is applied after it.
StyleSheet default_prompt_style() {
    return StyleSheet({
        {"completion-menu", "bg:ansigray ansiblack"},
        {"completion-menu.meta", "bg:ansigray ansibrightblack"},
        {"completion-menu.current", "bg:ansibrightcyan ansiblack"},
    });
}

struct PromptState {
    PromptOptions options;
    LineBuffer buffer;
    CompletionMenu menu;
    // The columns of the message. Used to indent continuation lines and to place the menu under
    // the text it completes.
    int message_width = 0;

    void refresh_completions() {
        // Without a completer, the menu is never opened, and Tab finds nothing to do.
        if (!options.completer) return;
        const Document doc = buffer.document();
        menu.update(options.completer(doc), doc);
    }
};

std::string spaces(int count) { return std::string(static_cast<std::size_t>(std::max(count, 0)), ' '); }

// Text of the line with continuation lines indented under the first.
std::string indented(std::u32string_view text, int indent) {
    std::string out;
    for (char32_t cp : text) {
        util::append_utf8(out, cp);
        // Each continuation line starts with spaces as wide as the message. With message "> ", the
        // text "a\nb" shows "b" two columns in, under "a".
        if (cp == U'\n') out += spaces(indent);
    }
    return out;
}

class PromptLayout final : public Container {
public:
    explicit PromptLayout(const PromptState& state) : state_(state) {}

    Screen render(const RenderContext& context, int width) const override {
        const PromptOptions& options = state_.options;
        Fragments input = options.message;
        const std::u32string& text = state_.buffer.text();
        // The marker goes before the placeholder, so the cursor stands at the placeholder's first
        // column.
        if (text.empty() && !context.done) {
            input.push_back({std::string(CURSOR_POSITION), ""});
            for (const auto& f : options.placeholder) input.push_back(f);
        } else {
            const std::size_t cursor = state_.buffer.cursor();
            // The text is split at the cursor, with the marker between the halves placing the
            // cursor there.
            input.push_back({"", indented(std::u32string_view(text).substr(0, cursor), state_.message_width)});
            if (!context.done) input.push_back({std::string(CURSOR_POSITION), ""});
            input.push_back({"", indented(std::u32string_view(text).substr(cursor), state_.message_width)});
        }
        Screen screen = layout_fragments(input, width, true);
        // The final image keeps only the message and input, with no cursor, menu or toolbar.
        if (context.done) {
            screen.cursor.reset();
            return screen;
        }

        const bool has_toolbar = !options.bottom_toolbar.empty();
        const int input_rows = static_cast<int>(screen.rows.size());
        // For height 10, with 3 input rows and a toolbar, room is 6, and the menu gets at most 6
        // rows (never more than 16).
        const int room = std::max(context.height - input_rows - (has_toolbar ? 1 : 0), 0);
        Screen menu = render_menu(width, std::min(room, MENU_MAX_ROWS));
        // Empty rows pad the menu to the reserved height, capped at room. For a reserve of 8 and a
        // room of 6, the menu part is 6 rows even when closed.
        const int reserved = std::min(std::max(options.reserve_space_for_menu, 0), room);
        while (static_cast<int>(menu.rows.size()) < reserved) menu.rows.emplace_back();
        screen.append(std::move(menu));

        if (has_toolbar) {
            Screen toolbar = layout_fragments(options.bottom_toolbar, width, false);
            Row row = toolbar.rows.empty() ? Row{} : std::move(toolbar.rows[0]);
            if (row.width < width) {
                // has_toolbar guarantees that back() has a fragment. The fill takes the style of
                // the toolbar's last fragment.
                const std::string& fill_style = options.bottom_toolbar.back().style;
                row.append(fill_style, spaces(width - row.width), width - row.width);
            }
            screen.rows.push_back(std::move(row));
        }
        return screen;
    }

private:
    Screen render_menu(int width, int max_rows) const {
        const CompletionMenu& menu = state_.menu;
        Screen out;
        if (!menu.visible() || max_rows <= 0) return out;
        const auto& items = menu.completions();

        int display_width = 0;
        int meta_width = 0;
        for (const auto& item : items) {
            // Both columns are as wide as their widest entry, so the rows line up.
            display_width = std::max(display_width, cell_width(item.display.empty() ? item.text : item.display));
            meta_width = std::max(meta_width, cell_width(item.display_meta));
        }
        // Each column has one space of padding on both sides. The meta column is left out when no
        // completion has a note.
        const int menu_width = display_width + 2 + (meta_width > 0 ? meta_width + 2 : 0);

        // Under the start of the text the completions replace, as far as it fits.
        const Document& typed = menu.typed();
        const std::u32string typed_text = util::decode_utf8(typed.text);
        const std::size_t start = std::min(items.front().start, typed_text.size());
        const auto line_begin = start == 0 ? std::u32string::npos : typed_text.rfind(U'\n', start - 1);
        const std::size_t from = line_begin == std::u32string::npos ? 0 : line_begin + 1;
        // Starts at the text the first completion replaces, measured from the start of its line.
        // With message "> " and typed "git st" where start is 4, the column is 2 + 4 = 6.
        int column = state_.message_width + cell_width(util::encode_utf8(typed_text.substr(from, start - from)));
        // Shifted left so that the menu ends inside the width, but never before column 0.
        column = std::max(0, std::min(column, width - menu_width));

        const int count = static_cast<int>(items.size());
        const int rows = std::min(count, max_rows);
        const int selected = menu.selected() ? static_cast<int>(*menu.selected()) : 0;
        // Scrolls just enough to keep the highlight in view. With 20 completions, 16 rows and row
        // 18 highlighted, rows 3 to 18 show. With none highlighted, the view starts at the top.
        const int first = std::clamp(selected - rows + 1, 0, count - rows);
        for (int i = first; i < first + rows; ++i) {
            const Completion& item = items[static_cast<std::size_t>(i)];
            const bool current = menu.selected() && static_cast<int>(*menu.selected()) == i;
            const std::string& shown = item.display.empty() ? item.text : item.display;
            Fragments row{{"", spaces(column)},
                          {current ? MENU_CURRENT_STYLE : MENU_STYLE,
                           " " + shown + spaces(display_width - cell_width(shown)) + " "}};
            if (meta_width > 0)
                row.push_back({current ? MENU_CURRENT_STYLE : MENU_META_STYLE,
                               " " + item.display_meta + spaces(meta_width - cell_width(item.display_meta)) + " "});
            // Laid out without wrapping, so a menu wider than the terminal is cut at the right
            // edge.
            Screen laid = layout_fragments(row, width, false);
            out.rows.push_back(laid.rows.empty() ? Row{} : std::move(laid.rows[0]));
        }
        return out;
    }

    // The state is a local of prompt declared before the application, so it outlives every render.
    const PromptState& state_;
};

}  // namespace

boost::asio::awaitable<std::string> PromptSession::prompt(PromptOptions options) {
    PromptState state;
    state.options = std::move(options);
    state.message_width = cell_width(fragments_text(state.options.message));
    StyleSheet style = default_prompt_style();
    style.add(state.options.style);

    // history_index equals history_.size() while the line being typed is shown rather than a
    // history entry.
    std::size_t history_index = history_.size();
    std::string draft;

    Application app({.layout = std::make_shared<PromptLayout>(state), .key_bindings = {}, .style = std::move(style)});
    KeyBindings& keys = app.key_bindings();

    auto edited = [&](KeyEvent& e) {
        state.refresh_completions();
        e.app.invalidate();
    };
    auto moved = [&](KeyEvent& e) {
        state.menu.close();
        e.app.invalidate();
    };
    auto recall = [&](KeyEvent& e, std::size_t index) {
        // Leaving the typed line saves it as the draft. With history {"a","b"}, Up shows "b" and
        // saves the draft, and Down from "b" brings the draft back.
        if (history_index == history_.size()) draft = state.buffer.utf8();
        history_index = index;
        const std::string& line = index == history_.size() ? draft : history_[index];
        // The cursor goes to the end of the recalled line, counted in code points.
        state.buffer.set({line, util::decode_utf8(line).size()});
        moved(e);
    };
    auto move_in_menu = [&](KeyEvent& e, int step) {
        state.buffer.set(state.menu.move(step));
        e.app.invalidate();
    };

    keys.add_any([&](KeyEvent& e) {
        // Only text and paste presses are inserted; any other key passed here is ignored.
        if (e.press.key != Key::Text && e.press.key != Key::Paste) return;
        state.buffer.insert(e.data());
        edited(e);
    });
    keys.add(Key::Enter, [&](KeyEvent& e) {
        state.menu.close();
        e.app.exit();
    });
    // Ends the application with a KeyboardInterrupt exception instead of a line.
    keys.add(Key::ControlC, [&](KeyEvent& e) { e.app.exit(std::make_exception_ptr(util::KeyboardInterrupt())); });
    keys.add(Key::ControlD, [&](KeyEvent& e) {
        // On an empty line, Ctrl+D ends input with EndOfInput; otherwise it deletes forward like
        // Delete.
        if (state.buffer.empty()) {
            e.app.exit(std::make_exception_ptr(util::EndOfInput()));
            return;
        }
        state.buffer.delete_after();
        edited(e);
    });
    keys.add(Key::Backspace, [&](KeyEvent& e) {
        state.buffer.delete_before();
        edited(e);
    });
    keys.add(Key::Delete, [&](KeyEvent& e) {
        state.buffer.delete_after();
        edited(e);
    });
    keys.add(Key::ControlK, [&](KeyEvent& e) {
        state.buffer.kill_to_end();
        edited(e);
    });
    keys.add(Key::ControlU, [&](KeyEvent& e) {
        state.buffer.kill_to_start();
        edited(e);
    });
    keys.add(Key::ControlW, [&](KeyEvent& e) {
        state.buffer.delete_word_before();
        edited(e);
    });
    keys.add(Key::Left, [&](KeyEvent& e) {
        state.buffer.move_left();
        moved(e);
    });
    keys.add(Key::Right, [&](KeyEvent& e) {
        state.buffer.move_right();
        moved(e);
    });
    auto home = [&](KeyEvent& e) {
        state.buffer.move_home();
        moved(e);
    };
    auto end = [&](KeyEvent& e) {
        state.buffer.move_end();
        moved(e);
    };
    keys.add(Key::Home, home);
    keys.add(Key::ControlA, home);
    keys.add(Key::End, end);
    keys.add(Key::ControlE, end);
    keys.add(Key::Escape, moved);
    keys.add(Key::Tab, [&](KeyEvent& e) {
        if (!state.menu.visible()) state.refresh_completions();
        if (!state.menu.visible()) return;  // nothing to complete
        const auto& items = state.menu.completions();
        // A single completion not yet highlighted is applied at once and the menu closes.
        // Otherwise Tab steps the highlight down, starting at the first row.
        if (items.size() == 1 && !state.menu.selected()) {
            // The only completion: take it at once.
            state.buffer.set(apply_completion(state.buffer.document(), items.front()));
            moved(e);
            return;
        }
        move_in_menu(e, 1);
    });
    keys.add(Key::BackTab, [&](KeyEvent& e) {
        // With the menu closed, BackTab does nothing.
        if (state.menu.visible()) move_in_menu(e, -1);
    });
    // The menu comes first, then moving between lines of a multi-line buffer, and only on the
    // first line, history.
    keys.add(Key::Up, [&](KeyEvent& e) {
        if (state.menu.visible()) {
            move_in_menu(e, -1);
        } else if (state.buffer.move_up()) {
            e.app.invalidate();
        } else if (history_index > 0) {
            recall(e, history_index - 1);
        }
    });
    keys.add(Key::Down, [&](KeyEvent& e) {
        if (state.menu.visible()) {
            move_in_menu(e, 1);
        } else if (state.buffer.move_down()) {
            e.app.invalidate();
        } else if (history_index < history_.size()) {
            recall(e, history_index + 1);
        }
    });

    co_await app.run();
    std::string line = state.buffer.utf8();
    // Empty lines and an exact repeat of the latest entry are not added to history.
    if (!line.empty() && (history_.empty() || history_.back() != line)) history_.push_back(line);
    co_return line;
}

}  // namespace mirvel::term
