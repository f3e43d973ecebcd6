#include "renderer/layout.hpp"

#include "util/text.hpp"

namespace mirvel::renderer {
namespace {

// One piece of wrapped content: a word fragment, a blank or a hard break.
struct Atom {
    std::string text;
    const std::string* style;
    enum Kind { word, space, brk } kind;
};

std::vector<Atom> split_atoms(const Line& content) {
    std::vector<Atom> atoms;
    for (const auto& span : content) {
        std::size_t i = 0;
        const std::string& t = span.text;
        while (i < t.size()) {
            const char c = t[i];
            if (c == '\n') {
                atoms.push_back({"", &span.style, Atom::brk});
                ++i;
            } else if (c == ' ' || c == '\t') {
                while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
                atoms.push_back({" ", &span.style, Atom::space});
            } else {
                const std::size_t start = i;
                while (i < t.size() && t[i] != ' ' && t[i] != '\t' && t[i] != '\n') ++i;
                atoms.push_back({t.substr(start, i - start), &span.style, Atom::word});
            }
        }
    }
    return atoms;
}

std::size_t char_length(std::string_view text, std::size_t i) {
    const auto b = static_cast<unsigned char>(text[i]);
    const std::size_t len = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    return std::min(len, text.size() - i);
}

// Bytes of the longest start of `text` that fits in `room` columns (at least one character).
std::size_t fit_prefix(std::string_view text, int room) {
    std::size_t i = 0;
    int used = 0;
    while (i < text.size()) {
        const std::size_t len = char_length(text, i);
        const int w = columns(text.substr(i, len));
        if (used + w > room && i > 0) break;
        used += w;
        i += len;
    }
    return i;
}

}  // namespace

int columns(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return util::display_width(text);
    return static_cast<int>(text.size());
}

bool is_blank(std::string_view text) { return trim_blanks(text).empty(); }

std::string_view trim_blanks(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const std::size_t start = text.find_first_not_of(blanks);
    if (start == std::string_view::npos) return {};
    return text.substr(start, text.find_last_not_of(blanks) - start + 1);
}

std::string to_markup(std::string_view text, std::string_view style) {
    if (text.empty()) return {};
    if (style.empty()) return util::escape_markup(text);
    std::string out;
    out.reserve(text.size() + style.size() * 2 + 6);
    out += '[';
    out += style;
    out += ']';
    out += util::escape_markup(text);
    out += "[/";
    out += style;
    out += ']';
    return out;
}

std::string to_markup(const Line& line) {
    std::string out;
    for (const auto& span : line) out += to_markup(span.text, span.style);
    return out;
}

int line_width(const Line& line) {
    int w = 0;
    for (const auto& span : line) w += columns(span.text);
    return w;
}

std::string plain_text(const Line& line) {
    std::string out;
    for (const auto& span : line) out += span.text;
    return out;
}

void append_span(Line& line, std::string_view text, std::string_view style) {
    if (text.empty()) return;
    if (!line.empty() && line.back().style == style) {
        line.back().text += text;
        return;
    }
    line.push_back({std::string(text), std::string(style)});
}

std::string join_styles(std::string_view outer, std::string_view inner) {
    if (outer.empty()) return std::string(inner);
    if (inner.empty()) return std::string(outer);
    std::string out(outer);
    out += ' ';
    out += inner;
    return out;
}

std::vector<Line> wrap(const Line& content, int width, const Line& first_prefix, const Line& rest_prefix) {
    std::vector<Line> lines;
    Line current = first_prefix;
    int prefix_width = line_width(first_prefix);
    int used = 0;             // columns of content on the current line
    bool pending_space = false;
    const std::string* space_style = nullptr;

    auto new_line = [&] {
        lines.push_back(std::move(current));
        current = rest_prefix;
        prefix_width = line_width(rest_prefix);
        used = 0;
        pending_space = false;
    };
    auto available = [&] { return width > 0 ? std::max(width - prefix_width, 8) : 0; };

    for (const auto& atom : split_atoms(content)) {
        if (atom.kind == Atom::brk) {
            new_line();
            continue;
        }
        if (atom.kind == Atom::space) {
            if (used > 0) {
                pending_space = true;
                space_style = atom.style;
            }
            continue;
        }
        std::string_view word = atom.text;
        const int w = columns(word);
        const int gap = pending_space ? 1 : 0;
        if (width > 0 && used > 0 && used + gap + w > available()) new_line();
        if (pending_space && used > 0) {
            append_span(current, " ", *space_style);
            used += 1;
        }
        pending_space = false;
        // A word wider than a whole line is cut between characters.
        while (width > 0 && used + columns(word) > available()) {
            const int room = available() - used;
            if (room <= 0) {
                new_line();
                continue;
            }
            const std::size_t cut = fit_prefix(word, room);
            append_span(current, word.substr(0, cut), *atom.style);
            word.remove_prefix(cut);
            new_line();
        }
        append_span(current, word, *atom.style);
        used += columns(word);
    }
    lines.push_back(std::move(current));
    return lines;
}

Line truncate(const Line& line, int width) {
    if (width <= 0 || line_width(line) <= width) return line;
    Line out;
    int used = 0;
    const int room = std::max(width - 1, 0);
    for (const auto& span : line) {
        const int w = columns(span.text);
        if (used + w <= room) {
            out.push_back(span);
            used += w;
            continue;
        }
        const std::size_t cut = room - used > 0 ? fit_prefix(span.text, room - used) : 0;
        std::string part = span.text.substr(0, cut);
        if (columns(part) > room - used) part.clear();
        append_span(out, part, span.style);
        append_span(out, "…", span.style);
        return out;
    }
    append_span(out, "…", "");
    return out;
}

std::string truncate_text(std::string_view text, int width) {
    return plain_text(truncate(Line{{std::string(text), ""}}, width));
}

std::string first_line(std::string_view text) {
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string line = util::trim(text.substr(start, end == std::string_view::npos ? text.npos : end - start));
        if (!line.empty()) return line;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return {};
}

}  // namespace mirvel::renderer
