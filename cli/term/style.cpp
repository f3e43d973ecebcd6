/*
 * Turns fragment styles into terminal attributes and SGR escape sequences. parse_style and the
 * StyleSheet constructor reject unknown words, while resolve() ignores them. resolve() walks a
 * style's words left to right, merging class rules through TextAttributes::apply and plain words
 * through apply_word into one attribute set, so whatever comes later wins. sgr_sequence then
 * renders that set, starting from a reset.
 */
#include "term/style.hpp"

#include "term/colours.hpp"

#include <stdexcept>

namespace mirvel::term {
namespace {

// Returns -1 for a non-hex character so the caller can reject the whole colour.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// SGR parameters of a colour word, for the text (or the background).
std::optional<std::string> colour_sgr(std::string_view word, bool background) {
    // A named colour gives its code for text and that code plus 10 for the background.
    if (const auto code = colour_code(word, ColourNames::style_sheet))
        return std::to_string(*code + (background ? 10 : 0));
    // Only exactly "#" plus six hex digits is accepted; "#ff8000" as text gives "38;2;255;128;0"
    // (15*16+15, 8*16+0, 0).
    if (word.size() == 7 && word[0] == '#') {
        int rgb[3];
        for (int k = 0; k < 3; ++k) {
            const int hi = hex_digit(word[1 + 2 * k]);
            const int lo = hex_digit(word[2 + 2 * k]);
            if (hi < 0 || lo < 0) return std::nullopt;
            rgb[k] = hi * 16 + lo;
        }
        return std::string(background ? "48;2;" : "38;2;") + std::to_string(rgb[0]) + ";" +
               std::to_string(rgb[1]) + ";" + std::to_string(rgb[2]);
    }
    return std::nullopt;
}

// A pointer to member lets one lookup serve both a flag word and its "no" form; nullptr marks an
// unknown name.
std::optional<bool> TextAttributes::*flag_member(std::string_view name) {
    if (name == "bold") return &TextAttributes::bold;
    if (name == "italic") return &TextAttributes::italic;
    if (name == "underline") return &TextAttributes::underline;
    if (name == "blink") return &TextAttributes::blink;
    if (name == "reverse") return &TextAttributes::reverse;
    if (name == "hidden") return &TextAttributes::hidden;
    if (name == "strike") return &TextAttributes::strike;
    return nullptr;
}

// Applies one style word; false when it is not known.
bool apply_word(TextAttributes& attrs, std::string_view word) {
    if (auto member = flag_member(word)) {
        attrs.*member = true;
        return true;
    }
    // The size check keeps a bare "no" from being looked up as an empty flag name; "nobold" stores
    // an explicit false.
    if (word.size() > 2 && word.substr(0, 2) == "no") {
        if (auto member = flag_member(word.substr(2))) {
            attrs.*member = false;
            return true;
        }
    }
    // A "bg:" word with a bad colour fails here instead of falling through to be tried as a text
    // colour.
    if (word.substr(0, 3) == "bg:") {
        if (auto sgr = colour_sgr(word.substr(3), true)) {
            attrs.background = *sgr;
            return true;
        }
        return false;
    }
    const std::string_view colour = word.substr(0, 3) == "fg:" ? word.substr(3) : word;
    if (auto sgr = colour_sgr(colour, false)) {
        attrs.foreground = *sgr;
        return true;
    }
    return false;
}

// Splits on runs of spaces only; empty or all-space text never calls f.
template <typename F>
void for_each_word(std::string_view text, F&& f) {
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        const std::size_t start = i;
        while (i < text.size() && text[i] != ' ') ++i;
        if (i > start) f(text.substr(start, i - start));
    }
}

}  // namespace

// Only values that are set are copied, so an explicit false from a "no" word overrides an earlier
// true, while unset fields keep ours.
void TextAttributes::apply(const TextAttributes& over) {
    if (over.foreground) foreground = over.foreground;
    if (over.background) background = over.background;
    if (over.bold) bold = over.bold;
    if (over.italic) italic = over.italic;
    if (over.underline) underline = over.underline;
    if (over.blink) blink = over.blink;
    if (over.reverse) reverse = over.reverse;
    if (over.hidden) hidden = over.hidden;
    if (over.strike) strike = over.strike;
}

TextAttributes parse_style(std::string_view style) {
    TextAttributes attrs;
    for_each_word(style, [&](std::string_view word) {
        if (!apply_word(attrs, word)) throw std::invalid_argument("unknown style word: " + std::string(word));
    });
    return attrs;
}

// The leading 0 resets, so attributes of the previous fragment never leak; bold with foreground
// "96" gives "\x1b[0;1;96m".
std::string sgr_sequence(const TextAttributes& a) {
    std::string out = "\x1b[0";
    auto add = [&](const std::optional<bool>& flag, std::string_view code) {
        if (flag.value_or(false)) {
            out += ';';
            out += code;
        }
    };
    add(a.bold, "1");
    add(a.italic, "3");
    add(a.underline, "4");
    add(a.blink, "5");
    add(a.reverse, "7");
    add(a.hidden, "8");
    add(a.strike, "9");
    if (a.foreground) out += ";" + *a.foreground;
    if (a.background) out += ";" + *a.background;
    out += 'm';
    return out;
}

StyleSheet::StyleSheet(std::initializer_list<std::pair<std::string, std::string>> rules) {
    rules_.reserve(rules.size());
    // Styles are parsed here, so an unknown word throws when the sheet is built, not when it is
    // drawn.
    for (const auto& [name, style] : rules) rules_.emplace_back(name, parse_style(style));
}

void StyleSheet::add(const StyleSheet& other) {
    rules_.insert(rules_.end(), other.rules_.begin(), other.rules_.end());
}

TextAttributes StyleSheet::resolve(std::string_view style) const {
    TextAttributes attrs;
    // Every rule with that name is applied in order, so a later duplicate, such as one appended by
    // add(), wins.
    auto apply_class = [&](std::string_view name) {
        for (const auto& [rule, rule_attrs] : rules_)
            if (rule == name) attrs.apply(rule_attrs);
    };
    for_each_word(style, [&](std::string_view word) {
        if (word.substr(0, 6) == "class:") {
            std::string_view names = word.substr(6);
            std::size_t i = 0;
            // The <= also visits an empty name after a trailing comma; it is skipped below.
            // "class:a.b.c" applies "a", then "a.b", then "a.b.c".
            while (i <= names.size()) {
                const auto comma = names.find(',', i);
                const std::string_view name =
                    names.substr(i, comma == std::string_view::npos ? std::string_view::npos : comma - i);
                // "a.b" is "a" refined: the rules of "a" first, then of "a.b".
                for (std::size_t dot = name.find('.'); dot != std::string_view::npos; dot = name.find('.', dot + 1))
                    apply_class(name.substr(0, dot));
                if (!name.empty()) apply_class(name);
                if (comma == std::string_view::npos) break;
                i = comma + 1;
            }
            return;
        }
        // The cursor marker is not a style word and must not reach apply_word.
        if (word == CURSOR_POSITION) return;
        // The result is ignored, so unknown words are dropped here rather than thrown.
        apply_word(attrs, word);
    });
    return attrs;
}

}  // namespace mirvel::term
