/*
 * Lays out lines of styled fragments in terminal columns, measuring ASCII by byte count and other
 * text through util::char_width or util::display_width. wrap() feeds every fragment of a line into
 * one Wrapper, so words and break rules carry across style changes, and its break points come from
 * break_class() and break_between(). widest_word() runs the same Wrapper with no width limit, only
 * to measure the pieces it never breaks. wrap_verbatim() and truncate() cut between characters
 * instead, and to_markup() escapes text only when a line becomes console markup.
 */
#include "renderer/layout.hpp"

#include "util/text.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cctype>

namespace mirvel::renderer {
namespace {

// Gives the byte length of the UTF-8 sequence led by text[i], judged from the lead byte alone: a
// stray continuation byte counts as one, and a sequence cut off at the end is clamped to the bytes
// left, e.g. a three-byte lead two bytes before the end gives 2.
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
        // Stops before the first character that would overflow; e.g. room 3 over "abcd" returns 3.
        if (used + w > room && i > 0) break;
        used += w;
        i += len;
    }
    return i;
}


char32_t decode_at(std::string_view text, std::size_t i, std::size_t len) {
    const auto b = static_cast<unsigned char>(text[i]);
    // ASCII is returned without calling utf8proc, and a sequence that utf8proc rejects decodes to
    // U+FFFD.
    if (b < 0x80) return b;
    utf8proc_int32_t cp = 0;
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                                     static_cast<utf8proc_ssize_t>(len), &cp);
    return n <= 0 ? char32_t{0xFFFD} : static_cast<char32_t>(cp);
}

bool is_plain_ascii(char c) {
    const auto b = static_cast<unsigned char>(c);
    // Space is excluded along with controls and DEL, so a run of these bytes never holds a blank.
    return b > 0x20 && b < 0x7F;
}

int char_columns(std::string_view text, std::size_t i, std::size_t len) {
    const auto b = static_cast<unsigned char>(text[i]);
    // ASCII controls and DEL take no columns and other ASCII takes one; non-ASCII goes through
    // util::char_width.
    if (b < 0x80) return b < 0x20 || b == 0x7F ? 0 : 1;
    return util::char_width(decode_at(text, i, len));
}

// Line breaking, a small part of the Unicode line-breaking rules: besides
// blanks, a line may break before or after an ideograph (CJK, kana, Hangul,
// emoji: the wide characters), but not before closing punctuation or small
// kana, not after opening punctuation, and never before a combining mark or
// a joiner.
enum class BreakClass { other, ideograph, open, close, glue };

// Characters listed here must not start a line; break_class() makes them close, so no break lands
// before them.
bool no_break_before(char32_t cp) {
    switch (cp) {
        case U'、': case U'。': case U'，': case U'．': case U'：': case U'；': case U'！': case U'？':
        case U'ー': case U'々': case U'〻': case U'ゝ': case U'ゞ': case U'ヽ': case U'ヾ': case U'・':
        case U'゛': case U'゜': case U'…': case U'‥': case U'〜': case U'～': case U'‼': case U'⁇': case U'⁈':
        case U'⁉': case U'ぁ': case U'ぃ': case U'ぅ': case U'ぇ': case U'ぉ': case U'っ': case U'ゃ':
        case U'ゅ': case U'ょ': case U'ゎ': case U'ゕ': case U'ゖ': case U'ァ': case U'ィ': case U'ゥ':
        case U'ェ': case U'ォ': case U'ッ': case U'ャ': case U'ュ': case U'ョ': case U'ヮ': case U'ヵ':
        case U'ヶ':
            return true;
        default:
            return cp >= 0x31F0 && cp <= 0x31FF;  // small katakana for Ainu
    }
}

BreakClass break_class(char32_t cp, int columns) {
    // ASCII opening brackets refuse a break after them, closing punctuation refuses one before it,
    // and other ASCII is plain.
    if (cp < 0x80) {
        switch (cp) {
            case '(': case '[': case '{':
                return BreakClass::open;
            case ')': case ']': case '}': case ',': case '.': case ':': case ';': case '!': case '?': case '%':
                return BreakClass::close;
            default:
                return BreakClass::other;
        }
    }
    // The joiner and these ranges count as glue, which never takes a break before it.
    if (cp == 0x200D || (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xE0100 && cp <= 0xE01EF) ||
        (cp >= 0x1F3FB && cp <= 0x1F3FF) || (cp >= 0xE0020 && cp <= 0xE007F))
        return BreakClass::glue;
    // This check comes before the category switch, so every listed character becomes close
    // whatever its category; e.g. a small kana, two columns wide, would otherwise become an
    // ideograph.
    if (no_break_before(cp)) return BreakClass::close;
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
        case UTF8PROC_CATEGORY_MN: case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ME:
            return BreakClass::glue;
        case UTF8PROC_CATEGORY_PS: case UTF8PROC_CATEGORY_PI:
            return BreakClass::open;
        case UTF8PROC_CATEGORY_PE: case UTF8PROC_CATEGORY_PF:
            return BreakClass::close;
        default:
            break;
    }
    // Half-width katakana breaks as its full-width form does.
    if (columns == 2 || (cp >= 0xFF66 && cp <= 0xFF9D)) return BreakClass::ideograph;
    return BreakClass::other;
}

bool break_between(BreakClass before, BreakClass after) {
    // After the refusals, only an ideograph on either side allows a break; e.g. an ideograph
    // followed by "a" may break, but "a" followed by "b" may not.
    if (after == BreakClass::glue || after == BreakClass::close || before == BreakClass::open) return false;
    return before == BreakClass::ideograph || after == BreakClass::ideograph;
}

// An address (scheme "://", "www.", "mailto:") at the start of a word, after
// any opening brackets or quotes. Looks at a few bytes only.
bool starts_address(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && i < 4 && (text[i] == '(' || text[i] == '<' || text[i] == '[' || text[i] == '"' ||
                                         text[i] == '\''))
        ++i;
    text.remove_prefix(i);
    auto starts_ci = [&](std::string_view prefix) {
        if (text.size() < prefix.size()) return false;
        for (std::size_t k = 0; k < prefix.size(); ++k)
            if (std::tolower(static_cast<unsigned char>(text[k])) != prefix[k]) return false;
        return true;
    };
    if (starts_ci("www.") || starts_ci("mailto:")) return true;
    // scheme = letter *( letter / digit / "+" / "-" / "." )
    std::size_t n = 0;
    while (n < text.size() && n < 32) {
        const auto c = static_cast<unsigned char>(text[n]);
        const bool ok = std::isalpha(c) || (n > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
        if (!ok) break;
        ++n;
    }
    return n > 0 && text.substr(n).substr(0, 3) == "://";
}

// Fills lines greedily, one character at a time, so that the cost is linear
// in the text whatever its shape. The word being read is held until it is
// known to fit; one wider than a whole line is cut between characters as it
// arrives, except an address, which stays one unbroken run (the terminal
// wraps it, and it stays clickable).
class Wrapper {
public:
    // current_ starts as the first prefix; every later line starts as rest_prefix_, whose width is
    // measured once here.
    Wrapper(int width, const Line& first_prefix, const Line& rest_prefix)
        : width_(width), current_(first_prefix), rest_prefix_(rest_prefix),
          prefix_width_(line_width(first_prefix)), rest_prefix_width_(line_width(rest_prefix)) {}

    void add(std::string_view text, const std::string& style) {
        std::size_t i = 0;
        while (i < text.size()) {
            const char c = text[i];
            // A newline closes the word and forces a new line, even when the current line is
            // empty.
            if (c == '\n') {
                end_word();
                new_line();
                ++i;
                continue;
            }
            if (c == ' ' || c == '\t') {
                end_word();
                // A blank only records that one space is owed, so a run of blanks becomes one
                // space and blanks at the start of a line are dropped; space_style_ points at the
                // caller's style string, which must outlive the owed space.
                if (used_ > 0) {
                    pending_space_ = true;
                    space_style_ = &style;
                }
                ++i;
                continue;
            }
            const std::size_t len = char_length(text, i);
            const char32_t cp = decode_at(text, i, len);
            const int w = char_columns(text, i, len);
            const BreakClass cls = break_class(cp, w);
            // An address breaks only at blanks.
            const bool breakable = mode_ == Mode::gathering || mode_ == Mode::cutting;
            // Inside a word, a break allowed by the class pair ends the word, except right after a
            // joiner.
            if (in_word_ && breakable && !after_joiner_ && break_between(previous_, cls)) end_word();
            if (!in_word_) {
                in_word_ = true;
                // Whether a word is an address is decided once, at its first character, by looking
                // only at the rest of this fragment.
                mode_ = starts_address(text.substr(i)) ? Mode::address_candidate : Mode::gathering;
            }
            add_char(text.substr(i, len), w, style);
            // Glue leaves previous_ alone, so a combining mark after an ideograph still lets a
            // break follow.
            if (cls != BreakClass::glue) previous_ = cls;
            after_joiner_ = cp == 0x200D;
            i += len;
            // Printable ASCII after ASCII holds no break: it goes in at once.
            std::size_t end = i;
            // No pair of ASCII classes allows a break, so skipping the per-character checks
            // changes nothing; the run is taken only after an ASCII character, because a break may
            // follow a non-ASCII one.
            if (cp < 0x80)
                while (end < text.size() && is_plain_ascii(text[end])) ++end;
            if (end > i) {
                add_ascii(text.substr(i, end - i), style);
                // previous_ takes the class of the run's last byte, so a trailing "(" still
                // refuses a break before a following ideograph.
                previous_ = break_class(static_cast<unsigned char>(text[end - 1]), 1);
                after_joiner_ = false;
                i = end;
            }
        }
    }

    std::vector<Line> finish() {
        // The held word is placed before the last line is pushed, so even empty content yields one
        // line holding the first prefix.
        end_word();
        lines_.push_back(std::move(current_));
        return std::move(lines_);
    }

    int widest_word() const { return widest_word_; }

private:
    enum class Mode { gathering, address_candidate, cutting, address };

    // Content room never drops below 8 columns, however wide the prefix; e.g. width 10 with a
    // 4-column prefix still gives 8.
    int room(int prefix_width) const { return std::max(width_ - prefix_width, 8); }

    void new_line() {
        // Starting a line drops any owed space, so no line starts with a blank.
        lines_.push_back(std::move(current_));
        current_ = rest_prefix_;
        prefix_width_ = rest_prefix_width_;
        used_ = 0;
        pending_space_ = false;
    }

    // The word does not fit on any line: it starts a line of its own and is
    // cut as it goes on (an address is not).
    void overflow() {
        // The word moves to a line of its own only when the current line has content, and the mode
        // switch sends the word's later characters straight to the line.
        if (used_ > 0) new_line();
        pending_space_ = false;
        for (const auto& fragment : word_) term::append_fragment(current_, fragment.style, fragment.text);
        for (const auto& fragment : word_) used_ += columns(fragment.text);
        word_.clear();
        mode_ = mode_ == Mode::address_candidate ? Mode::address : Mode::cutting;
    }

    // Room on the line the word being gathered would start: this one when it
    // is empty, else the next.
    int fresh_room() const { return room(used_ > 0 ? rest_prefix_width_ : prefix_width_); }

    void add_char(std::string_view bytes, int w, const std::string& style) {
        if (mode_ == Mode::gathering || mode_ == Mode::address_candidate) {
            // A character joins the held word while the word still fits fresh_room(); otherwise
            // overflow() places the word and this character falls through to be placed directly.
            if (width_ <= 0 || word_width_ + w <= fresh_room()) {
                term::append_fragment(word_, style, bytes);
                word_width_ += w;
                return;
            }
            overflow();
        }
        // word_width_ keeps counting after overflow, so widest_word() sees the full width; only
        // cutting mode breaks here, while an address keeps growing past the width.
        word_width_ += w;
        if (mode_ == Mode::cutting && used_ > 0 && used_ + w > room(prefix_width_)) new_line();
        term::append_fragment(current_, style, bytes);
        used_ += w;
    }

    // Printable ASCII without blanks: one column a character, no break inside.
    void add_ascii(std::string_view run, const std::string& style) {
        while (!run.empty()) {
            const int size = static_cast<int>(run.size());
            if (mode_ == Mode::gathering || mode_ == Mode::address_candidate) {
                // fit is the number of columns left in fresh_room(); trace with room 10: a
                // 25-character run holds 10, overflow() places them, and cutting then gives lines
                // of 10, 10 and 5.
                const int fit = width_ <= 0 ? size : std::max(fresh_room() - word_width_, 0);
                if (size <= fit) {
                    term::append_fragment(word_, style, run);
                    word_width_ += size;
                    return;
                }
                term::append_fragment(word_, style, run.substr(0, static_cast<std::size_t>(fit)));
                word_width_ += fit;
                run.remove_prefix(static_cast<std::size_t>(fit));
                overflow();
                continue;
            }
            int take = size;
            if (mode_ == Mode::cutting) {
                const int space = room(prefix_width_) - used_;
                // A full line is broken before anything more is taken; address mode skips this and
                // takes the whole run.
                if (space <= 0) {
                    new_line();
                    continue;
                }
                take = std::min(space, size);
            }
            term::append_fragment(current_, style, run.substr(0, static_cast<std::size_t>(take)));
            used_ += take;
            word_width_ += take;
            run.remove_prefix(static_cast<std::size_t>(take));
        }
    }

    void end_word() {
        if (!in_word_) return;
        widest_word_ = std::max(widest_word_, word_width_);
        if (mode_ == Mode::gathering || mode_ == Mode::address_candidate) {
            // The owed space counts only on a line with content; a word that would overflow moves
            // to a new line, and the space is dropped.
            const int gap = pending_space_ && used_ > 0 ? 1 : 0;
            if (width_ > 0 && used_ > 0 && used_ + gap + word_width_ > room(prefix_width_)) {
                new_line();
            } else if (gap > 0) {
                term::append_fragment(current_, *space_style_, " ");
                used_ += 1;
            }
            // Words in cutting or address mode are already on the line, so only a held word is
            // appended here.
            for (const auto& fragment : word_) term::append_fragment(current_, fragment.style, fragment.text);
            used_ += word_width_;
            word_.clear();
        }
        pending_space_ = false;
        word_width_ = 0;
        in_word_ = false;
        previous_ = BreakClass::other;
        after_joiner_ = false;
    }

    int width_;
    std::vector<Line> lines_;
    Line current_;
    const Line rest_prefix_;
    int prefix_width_;
    const int rest_prefix_width_;
    int used_ = 0;  // columns of content on the current line
    // One blank is owed before the next word.
    bool pending_space_ = false;
    const std::string* space_style_ = nullptr;

    bool in_word_ = false;
    Mode mode_ = Mode::gathering;
    Line word_;  // the word while it may still move to the next line
    // Columns of the whole current word, including any parts already placed on the line after
    // overflow.
    int word_width_ = 0;
    int widest_word_ = 0;
    BreakClass previous_ = BreakClass::other;
    bool after_joiner_ = false;
};

}  // namespace

int columns(std::string_view text) {
    // Any non-ASCII byte sends the whole text to util::display_width; pure ASCII counts one column
    // per byte.
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return util::display_width(text);
    return static_cast<int>(text.size());
}

bool is_blank(std::string_view text) { return trim_blanks(text).empty(); }

std::string_view trim_blanks(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const std::size_t start = text.find_first_not_of(blanks);
    // Empty or all-blank text gives an empty view; e.g. " a b\n" gives "a b".
    if (start == std::string_view::npos) return {};
    return text.substr(start, text.find_last_not_of(blanks) - start + 1);
}

std::string to_markup(std::string_view style, std::string_view text) {
    // Empty text gives nothing even when it has a style, so no empty tag pair is emitted.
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
    for (const auto& fragment : line) out += to_markup(fragment.style, fragment.text);
    return out;
}

int line_width(const Line& line) {
    int w = 0;
    for (const auto& fragment : line) w += columns(fragment.text);
    return w;
}

std::string join_styles(std::string_view outer, std::string_view inner) {
    // An empty side returns the other unchanged, so no stray space appears.
    if (outer.empty()) return std::string(inner);
    if (inner.empty()) return std::string(outer);
    std::string out(outer);
    out += ' ';
    out += inner;
    return out;
}

std::vector<Line> wrap(const Line& content, int width, const Line& first_prefix, const Line& rest_prefix) {
    // One Wrapper takes every fragment, so a word may span fragments of different styles.
    Wrapper wrapper(width, first_prefix, rest_prefix);
    for (const auto& fragment : content) wrapper.add(fragment.text, fragment.style);
    return wrapper.finish();
}

std::vector<Line> wrap_verbatim(const Line& content, int width, const Line& first_prefix, const Line& rest_prefix) {
    std::vector<Line> lines;
    Line current = first_prefix;
    // room is at least 1 column; with width <= 0 it goes unused, and lines break only at newlines.
    int room = width > 0 ? std::max(width - line_width(first_prefix), 1) : 0;
    int used = 0;
    for (const auto& fragment : content) {
        std::string_view text = fragment.text;
        std::size_t i = 0;
        std::size_t run = 0;  // start of the bytes not yet appended
        while (i < text.size()) {
            const std::size_t len = char_length(text, i);
            // A newline flushes the pending bytes into the current line and starts the next line
            // with rest_prefix.
            if (text[i] == '\n') {
                term::append_fragment(current, fragment.style, text.substr(run, i - run));
                lines.push_back(std::move(current));
                current = rest_prefix;
                room = width > 0 ? std::max(width - line_width(rest_prefix), 1) : 0;
                used = 0;
                i += 1;
                run = i;
                continue;
            }
            const int w = char_columns(text, i, len);
            // A character that would overflow starts a new line unless the line is still empty, so
            // a character wider than room still gets placed; used counts content only, not the
            // prefix.
            if (width > 0 && used > 0 && used + w > room) {
                term::append_fragment(current, fragment.style, text.substr(run, i - run));
                lines.push_back(std::move(current));
                current = rest_prefix;
                room = std::max(width - line_width(rest_prefix), 1);
                used = 0;
                run = i;
            }
            used += w;
            i += len;
        }
        // Bytes left at the end of each fragment are appended in that fragment's style, and used
        // carries over into the next fragment.
        term::append_fragment(current, fragment.style, text.substr(run));
    }
    lines.push_back(std::move(current));
    return lines;
}

int widest_word(const Line& content) {
    // With width 0 the Wrapper never breaks a line, so here it only measures words.
    Wrapper wrapper(0, {}, {});
    for (const auto& fragment : content) wrapper.add(fragment.text, fragment.style);
    wrapper.finish();
    return wrapper.widest_word();
}

Line truncate(const Line& line, int width) {
    // A line that fits, or any line when width is 0 or less, is returned unchanged.
    if (width <= 0 || line_width(line) <= width) return line;
    Line out;
    int used = 0;
    // One column is kept for the ellipsis; e.g. width 5 on "hello world" keeps "hell" and then
    // adds "…".
    const int room = std::max(width - 1, 0);
    for (const auto& fragment : line) {
        const int w = columns(fragment.text);
        if (used + w <= room) {
            out.push_back(fragment);
            used += w;
            continue;
        }
        // fit_prefix always takes at least one character, so a part wider than the space left,
        // such as a wide character with one column to spare, is dropped and only the ellipsis is
        // added.
        const std::size_t cut = room - used > 0 ? fit_prefix(fragment.text, room - used) : 0;
        std::string part = fragment.text.substr(0, cut);
        if (columns(part) > room - used) part.clear();
        term::append_fragment(out, fragment.style, part);
        term::append_fragment(out, fragment.style, "…");
        return out;
    }
    term::append_fragment(out, "", "…");
    return out;
}

std::string truncate_text(std::string_view text, int width) {
    // Works on a single unstyled fragment and returns its plain text.
    return term::fragments_text(truncate(Line{{"", std::string(text)}}, width));
}

std::string first_line(std::string_view text) {
    std::size_t start = 0;
    // start may equal the size after a final newline, which gives one empty line that is checked
    // before the loop ends.
    while (start <= text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string line = util::trim(text.substr(start, end == std::string_view::npos ? text.npos : end - start));
        // Returns the first line whose util::trim result is non-empty; all-blank text gives an
        // empty string.
        if (!line.empty()) return line;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return {};
}

}  // namespace mirvel::renderer
