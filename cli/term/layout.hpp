#pragma once
// What an inline application shows: containers that lay out (style, text)
// fragments into terminal rows. Pure: nothing here touches the terminal.

#include "term/style.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirvel::term {

// One terminal row: runs of styled text, `width` columns wide in all.
struct Row {
    Fragments runs;
    int width = 0;

    void append(std::string_view style, std::string_view text, int text_width);
    bool operator==(const Row&) const = default;
};

struct CursorPoint {
    int row = 0;
    int column = 0;
    bool operator==(const CursorPoint&) const = default;
};

// A laid-out image: rows of at most the width it was rendered for, and where
// the cursor is shown (hidden without one).
struct Screen {
    std::vector<Row> rows;
    std::optional<CursorPoint> cursor;

    // Puts `below` under our rows (its cursor wins when it has one).
    void append(Screen below);
    // The rows as plain text, one line each (for tests and traces).
    std::string text() const;
};

struct RenderContext {
    int width = 80;      // terminal columns
    int height = 24;     // rows the container may take: what the application gives the root, less what encloses it
    bool done = false;   // the final image, drawn once the application has ended
};

class Container {
public:
    virtual ~Container() = default;
    // Lays the content out into rows of at most `width` columns.
    virtual Screen render(const RenderContext& context, int width) const = 0;
};
using ContainerPtr = std::shared_ptr<const Container>;

// Asked for the fragments again at every redraw.
using FragmentSource = std::function<Fragments()>;
// The same, told the columns and rows the window has, for content that may
// not fit and chooses what to show.
using SizedFragmentSource = std::function<Fragments(int width, int height)>;

struct WindowOptions {
    bool wrap_lines = true;           // long lines go on in the next row; otherwise they are cut
    bool always_hide_cursor = false;  // ignore a cursor marker in the fragments
};

// A window showing the fragments of `content`.
ContainerPtr make_window(FragmentSource content, WindowOptions options = {});
ContainerPtr make_window(SizedFragmentSource content, WindowOptions options = {});
// A border around `body` with `title` in its top edge; the border has the
// style class "frame.border", the title "frame.label". The body has two rows
// fewer; where that leaves it none (or the width is too small for a border),
// the body is shown alone.
ContainerPtr make_frame(ContainerPtr body, std::string title);
// The children one below the other, each given the rows that those above it
// left.
ContainerPtr make_vstack(std::vector<ContainerPtr> children);

// Columns a character takes as this layer shows it: control characters are
// shown in caret form ("^C", two columns), wide characters take two,
// combining marks none.
int cell_width(char32_t cp);
int cell_width(std::string_view text);

// Lays fragments out into rows of at most `width` columns. "\n" starts a new
// row; with `wrap` a row that is full goes on in the next, otherwise the rest
// of the line is cut. A wide character that does not fit goes to the next row.
Screen layout_fragments(const Fragments& fragments, int width, bool wrap);

}  // namespace mirvel::term
