/*
 * Text helpers built on one UTF-8 decoder. Each walker reads one code point at a time through
 * decode_one, which moves the index past that code point or past one invalid run, so bad bytes
 * come out as U+FFFD. Several functions copy printable or ASCII bytes directly and decode only the
 * rest. utf8proc supplies encoding, lower-case mapping and character widths, which feed trimming,
 * padding, terminal widths and the escaping of outside text.
 */
#include "util/text.hpp"

#include "util/utf8.hpp"

#include <utf8proc.h>

#include <cstdio>

namespace mirvel::util {

// The run U+2000..U+200A is checked in the default branch instead of being listed case by case.
bool is_unicode_space(char32_t cp) {
    switch (cp) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
        case 0x1C: case 0x1D: case 0x1E: case 0x1F: case 0x20:
        case 0x85: case 0xA0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

namespace {

// The index always advances by at least one byte, so every loop over it ends.
char32_t decode_one(std::string_view s, std::size_t& i) { return next_code_point_or_replacement(s, i); }

}  // namespace

std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    // Each code point takes at least one byte, so the byte count bounds the number of code points.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) out += decode_one(text, i);
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    utf8proc_uint8_t buf[4];
    const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
    // A value utf8proc cannot encode (n <= 0) is written as U+FFFD instead; the recursion stops
    // there because U+FFFD encodes.
    if (n <= 0) {
        append_utf8(out, 0xFFFD);
        return;
    }
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

std::string encode_utf8(std::u32string_view text) {
    std::string out;
    // A lower bound: every code point needs at least one byte.
    out.reserve(text.size());
    for (char32_t cp : text) append_utf8(out, cp);
    return out;
}

std::string valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        // A non-ASCII lead is decoded and re-encoded, so an invalid run becomes the three bytes of
        // U+FFFD.
        append_utf8(out, decode_one(text, i));
    }
    return out;
}

std::string trim_left(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t next = i;
        // The decoder works on a copy of the index, so a non-space code point leaves `i` at its
        // own start.
        if (!is_unicode_space(decode_one(text, next))) break;
        i = next;
    }
    return std::string(text.substr(i));
}

std::string trim_right(std::string_view text) {
    // Walk forward, remembering where the last non-space character ended.
    std::size_t end = 0, i = 0;
    while (i < text.size()) {
        const char32_t cp = decode_one(text, i);
        // `end` moves past each non-space code point, so "ab  " gives 2 and all-space text gives
        // 0, the empty string.
        if (!is_unicode_space(cp)) end = i;
    }
    return std::string(text.substr(0, end));
}

std::string trim(std::string_view text) { return trim_right(trim_left(text)); }

std::optional<std::string> clean_optional(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string t = trim(*text);
    // Text of white space only is treated like no value.
    if (t.empty()) return std::nullopt;
    return t;
}

std::string to_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            // ASCII 'A'..'Z' is 65..90; adding 32 gives 'a'..'z'.
            out += static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
            ++i;
            continue;
        }
        const char32_t cp = decode_one(text, i);
        // The lower-case form may take a different number of bytes than the input.
        append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
    }
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }
bool ends_with(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }
bool contains(std::string_view text, std::string_view needle) {
    return text.find(needle) != std::string_view::npos;
}

// n separators give n+1 parts: "a,,b" gives "a", "", "b", and empty text gives one empty part.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const auto pos = text.find(separator, start);
        if (pos == std::string_view::npos) {
            parts.emplace_back(text.substr(start));
            return parts;
        }
        parts.emplace_back(text.substr(start, pos - start));
        start = pos + 1;
    }
}

int char_width(char32_t cp) {
    if (cp == 0) return 0;
    // C0 controls, DEL and C1 controls take no columns; a negative width from utf8proc is also
    // clamped to 0.
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return 0;
    const int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
    return w < 0 ? 0 : w;
}

int display_width(std::string_view text) {
    int width = 0;
    std::size_t i = 0;
    while (i < text.size()) width += char_width(decode_one(text, i));
    return width;
}

namespace {
bool is_removed_control(char32_t cp) {
    if (cp == '\n' || cp == '\t') return false;
    return cp < 0x20 || (cp >= 0x7F && cp < 0xA0);
}
}  // namespace

std::string strip_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        // ESC (0x1B) is not in this printable range, so it reaches the control check below and is
        // dropped.
        if (b >= 0x20 && b < 0x7F) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        const char32_t cp = decode_one(text, i);
        if (!is_removed_control(cp)) append_utf8(out, cp);
    }
    return out;
}

std::string percent_encode(std::string_view text, std::string_view safe, std::string_view space) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        // A blank in `safe` is ignored, so blanks always become `space`.
        if (unreserved || (c != ' ' && safe.find(ch) != std::string_view::npos)) {
            out += ch;
        } else if (c == ' ') {
            out += space;
        } else {
            out += '%';
            // High nibble first: byte 0x2F becomes "%2F".
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

std::string pad_right(const std::string& text, std::size_t width) {
    // Counts code points, not display columns; each invalid run counts as one.
    const std::size_t length = decode_utf8(text).size();
    return length >= width ? text : text + std::string(width - length, ' ');
}

std::string escape_markup(std::string_view text) {
    // The console reads "\\[" as a literal bracket and "\\\\" as a literal backslash.
    std::string out;
    out.reserve(text.size() + 8);
    for (const char c : text) {
        // A backslash is doubled too, so one that comes just before "[" cannot turn it into an
        // escape.
        if (c == '[' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::string safe_text(std::string_view text) { return escape_markup(strip_controls(text)); }

std::string escape_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b >= 0x20 && b < 0x7F) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        const char32_t cp = decode_one(text, i);
        if (cp == '\n') out += "\\n";
        else if (cp == '\r') out += "\\r";
        else if (cp == '\t') out += "\\t";
        else if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
            char buf[8];
            // `cp` is below 0xA0 here, so two hex digits suffice and "\x1b" plus NUL fits in 8
            // bytes.
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
            out += buf;
        } else {
            append_utf8(out, cp);
        }
    }
    return out;
}

}  // namespace mirvel::util
