/*
 * Decodes raw terminal input into KeyPress values. feed appends to buffer_ and decodes as far as
 * the bytes allow, leaving an unfinished Escape sequence or UTF-8 character at the end of buffer_
 * for the next feed; flush decodes with at_timeout set, so that tail is given out as it stands.
 * in_paste_ and paste_ carry a bracketed paste across feeds until its end marker, when it becomes
 * one Paste key.
 */
#include "term/keys.hpp"

#include "util/text.hpp"

#include <utf8proc.h>

namespace mirvel::term {
namespace {

constexpr char ESC = '\x1b';
constexpr std::string_view PASTE_START = "\x1b[200~";
constexpr std::string_view PASTE_END = "\x1b[201~";
// A control sequence longer than this is garbage, not a key.
constexpr std::size_t MAX_SEQUENCE = 32;

// Both CR and LF are Enter, both 0x08 and 0x7f are Backspace; bytes without a case, such as 0x00
// or 0x1c to 0x1f, are Unknown.
Key control_key(unsigned char byte) {
    switch (byte) {
        case '\r':
        case '\n':
            return Key::Enter;
        case '\t':
            return Key::Tab;
        case 0x08:
        case 0x7f:
            return Key::Backspace;
        case 0x01: return Key::ControlA;
        case 0x02: return Key::ControlB;
        case 0x03: return Key::ControlC;
        case 0x04: return Key::ControlD;
        case 0x05: return Key::ControlE;
        case 0x06: return Key::ControlF;
        case 0x07: return Key::ControlG;
        case 0x0b: return Key::ControlK;
        case 0x0c: return Key::ControlL;
        case 0x0e: return Key::ControlN;
        case 0x0f: return Key::ControlO;
        case 0x10: return Key::ControlP;
        case 0x11: return Key::ControlQ;
        case 0x12: return Key::ControlR;
        case 0x13: return Key::ControlS;
        case 0x14: return Key::ControlT;
        case 0x15: return Key::ControlU;
        case 0x16: return Key::ControlV;
        case 0x17: return Key::ControlW;
        case 0x18: return Key::ControlX;
        case 0x19: return Key::ControlY;
        case 0x1a: return Key::ControlZ;
        default: return Key::Unknown;
    }
}

// The key of a complete CSI sequence "ESC [ params final".
Key csi_key(std::string_view params, char final_byte) {
    // Only the final byte decides these keys, so "ESC [ 1 ; 5 A" is plain Up.
    switch (final_byte) {
        case 'A': return Key::Up;
        case 'B': return Key::Down;
        case 'C': return Key::Right;
        case 'D': return Key::Left;
        case 'H': return Key::Home;
        case 'F': return Key::End;
        case 'Z': return Key::BackTab;
        case '~': {
            // "3~" or, with modifiers, "3;5~": the first number names the key.
            const auto semi = params.find(';');
            // Without ';' the whole string is the number; "3;5" gives "3", Delete, and the
            // modifier is dropped.
            const std::string_view number = params.substr(0, semi);
            if (number == "1" || number == "7") return Key::Home;
            if (number == "4" || number == "8") return Key::End;
            if (number == "2") return Key::Insert;
            if (number == "3") return Key::Delete;
            if (number == "5") return Key::PageUp;
            if (number == "6") return Key::PageDown;
            return Key::Unknown;
        }
        default:
            return Key::Unknown;
    }
}

// The byte after "ESC O", as cursor keys send it in application mode; "ESC O M" is the keypad
// Enter.
Key ss3_key(char byte) {
    switch (byte) {
        case 'A': return Key::Up;
        case 'B': return Key::Down;
        case 'C': return Key::Right;
        case 'D': return Key::Left;
        case 'H': return Key::Home;
        case 'F': return Key::End;
        case 'M': return Key::Enter;
        default: return Key::Unknown;
    }
}

// Bytes a UTF-8 sequence starting with `lead` should have (1 for a byte that
// cannot start one: it decodes alone, as U+FFFD).
std::size_t utf8_length(unsigned char lead) {
    if (lead >= 0xc2 && lead <= 0xdf) return 2;
    if (lead >= 0xe0 && lead <= 0xef) return 3;
    if (lead >= 0xf0 && lead <= 0xf4) return 4;
    return 1;
}

std::string normalize_paste(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // CR LF and a lone CR both become LF: "a\r\nb\rc" gives "a\nb\nc".
        if (raw[i] == '\r') {
            out += '\n';
            if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
        } else {
            out += raw[i];
        }
    }
    return util::valid_utf8(out);
}

}  // namespace

std::vector<KeyPress> KeyDecoder::feed(std::string_view bytes) {
    buffer_.append(bytes);
    std::vector<KeyPress> out;
    decode(out, false);
    return out;
}

// Only outside a paste does a pause mean the bytes will not be completed, so only then should the
// reader flush.
bool KeyDecoder::pending() const { return !in_paste_ && !buffer_.empty(); }

std::vector<KeyPress> KeyDecoder::flush() {
    std::vector<KeyPress> out;
    decode(out, true);
    return out;
}

void KeyDecoder::decode(std::vector<KeyPress>& out, bool at_timeout) {
    std::size_t i = 0;
    const std::string& b = buffer_;
    while (i < b.size()) {
        if (in_paste_) {
            const auto end = b.find(PASTE_END, i);
            if (end == std::string::npos) {
                // Keep a tail that may be the start of the end marker.
                std::size_t keep = 0;
                // Keeps the longest tail matching the start of the end marker: a buffer ending in
                // "\x1b[20" keeps those 4 bytes for the next feed and the bytes before them go to
                // paste_. The bound on k stops the tail reaching back before i.
                for (std::size_t k = 1; k < PASTE_END.size() && k <= b.size() - i; ++k)
                    if (std::string_view(b).substr(b.size() - k) == PASTE_END.substr(0, k)) keep = k;
                paste_.append(b, i, b.size() - i - keep);
                i = b.size() - keep;
                break;
            }
            paste_.append(b, i, end - i);
            i = end + PASTE_END.size();
            // Bytes after the end marker are decoded as keys in the same loop.
            in_paste_ = false;
            out.push_back({Key::Paste, normalize_paste(paste_)});
            paste_.clear();
            continue;
        }
        const auto byte = static_cast<unsigned char>(b[i]);
        if (byte == static_cast<unsigned char>(ESC)) {
            const std::string_view rest = std::string_view(b).substr(i);
            if (rest.size() == 1) {
                if (!at_timeout) break;  // a lone Escape, or the start of a sequence
                out.push_back({Key::Escape, std::string(1, ESC)});
                ++i;
                continue;
            }
            const char second = rest[1];
            if (second == '[') {
                // CSI: parameter bytes 0x30-0x3f, intermediates 0x20-0x2f, one final byte.
                std::size_t j = 2;
                // Parameter and intermediate bytes are scanned as one range; "ESC [ A" stops at j
                // = 2 with final byte 'A' and empty parameters.
                while (j < rest.size() && static_cast<unsigned char>(rest[j]) >= 0x20 &&
                       static_cast<unsigned char>(rest[j]) <= 0x3f)
                    ++j;
                if (j < rest.size() && static_cast<unsigned char>(rest[j]) >= 0x40 &&
                    static_cast<unsigned char>(rest[j]) <= 0x7e) {
                    const std::string_view seq = rest.substr(0, j + 1);
                    i += j + 1;
                    // The start marker gives no key; the next bytes go to the paste branch.
                    if (seq == PASTE_START) {
                        in_paste_ = true;
                        continue;
                    }
                    if (seq == PASTE_END) continue;  // an end marker without a start
                    out.push_back({csi_key(seq.substr(2, j - 2), rest[j]), std::string(seq)});
                    continue;
                }
                // j == rest.size() means the bytes ran out before a final byte. A sequence broken
                // by another byte, grown to MAX_SEQUENCE, or cut off at timeout gives a lone
                // Escape, and '[' and what follows are decoded as typed keys.
                if (j == rest.size() && j < MAX_SEQUENCE && !at_timeout) break;  // wait for the rest
                // Not a sequence after all (or cut off): Escape, then the bytes as they come.
                out.push_back({Key::Escape, std::string(1, ESC)});
                ++i;
                continue;
            }
            if (second == 'O') {
                if (rest.size() == 2) {
                    if (!at_timeout) break;
                    out.push_back({Key::Escape, std::string(1, ESC)});
                    ++i;
                    continue;
                }
                // An SS3 sequence always takes three bytes; an unknown third byte gives Unknown.
                out.push_back({ss3_key(rest[2]), std::string(rest.substr(0, 3))});
                i += 3;
                continue;
            }
            // Escape before any other byte (Alt+key, or Escape typed quickly
            // before another key): the Escape key, then that key.
            out.push_back({Key::Escape, std::string(1, ESC)});
            ++i;
            continue;
        }
        if (byte < 0x20 || byte == 0x7f) {
            out.push_back({control_key(byte), std::string(1, static_cast<char>(byte))});
            ++i;
            continue;
        }
        const std::size_t need = utf8_length(byte);
        // A short character waits only while every byte after its lead is a continuation byte
        // (10xxxxxx): "\xe2\x82" waits, "\xe2a" does not.
        if (i + need > b.size()) {
            bool could_complete = true;
            for (std::size_t k = i + 1; k < b.size(); ++k)
                if ((static_cast<unsigned char>(b[k]) & 0xc0) != 0x80) could_complete = false;
            if (could_complete && !at_timeout) break;
        }
        const std::size_t take = std::min(need, b.size() - i);
        std::u32string cps = util::decode_utf8(std::string_view(b).substr(i, take));
        // An invalid sequence decodes one byte at a time: give out the first
        // character and go on after the bytes it used.
        const std::string first = util::encode_utf8(std::u32string_view(cps).substr(0, 1));
        // One code point means all taken bytes formed the character; more means they were invalid
        // and only the first byte is used, so for "\xe2a" the 'a' is decoded alone next.
        const std::size_t used = (cps.size() == 1) ? take : 1;
        out.push_back({Key::Text, first});
        i += used;
    }
    // What remains is an unfinished sequence, character or paste-marker tail, kept for the next
    // feed or flush.
    buffer_.erase(0, i);
}

bool is_printable(std::string_view text) {
    if (text.empty()) return false;
    for (char32_t cp : util::decode_utf8(text)) {
        // The plain space skips the check because its category, Zs, rejects every other space
        // character, such as U+00A0.
        if (cp == U' ') continue;
        switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
            case UTF8PROC_CATEGORY_CC:
            case UTF8PROC_CATEGORY_CF:
            case UTF8PROC_CATEGORY_CS:
            case UTF8PROC_CATEGORY_CO:
            case UTF8PROC_CATEGORY_CN:
            case UTF8PROC_CATEGORY_ZS:
            case UTF8PROC_CATEGORY_ZL:
            case UTF8PROC_CATEGORY_ZP:
                return false;
            default:
                break;
        }
    }
    return true;
}

}  // namespace mirvel::term
