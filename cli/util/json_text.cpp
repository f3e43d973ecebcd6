/*
 * Writes nlohmann JSON values as text and reads them back, with two extras the library lacks. NaN
 * and the infinities travel as the bare words NaN, Infinity and -Infinity, and on output any
 * nesting at MAX_JSON_DEPTH or deeper is cut to the text "…". to_json_text and text_form walk
 * values recursively through write_value and text_form_at. parse_json first scans the raw text for
 * its depth and non-finite words, then swaps those words for tagged strings the library can parse,
 * and puts the numbers back afterwards. The member helpers read object fields and give no value
 * for a missing key or a non-object.
 */
#include "util/json_text.hpp"

#include "util/text.hpp"
#include "util/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <vector>
#include <cmath>
#include <cstdio>

namespace mirvel::util {
namespace {

void append_hex4(std::string& out, unsigned value) {
    static constexpr char digits[] = "0123456789abcdef";
    out += "\\u";
    out += digits[(value >> 12) & 0xf];
    out += digits[(value >> 8) & 0xf];
    out += digits[(value >> 4) & 0xf];
    out += digits[value & 0xf];
}


void write_string(std::string& out, std::string_view s, bool ensure_ascii) {
    out += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        const auto byte = static_cast<unsigned char>(s[i]);
        // Printable ASCII other than the quote and backslash is copied byte by byte. Everything
        // else, including multi-byte UTF-8, is decoded as one code point, with i moved past it.
        if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
            out += static_cast<char>(byte);
            ++i;
            continue;
        }
        const char32_t cp = next_code_point_or_replacement(s, i);
        switch (cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                // Control characters are always escaped, and with ensure_ascii so are DEL and
                // everything above it; any other code point is written back as UTF-8.
                if (cp < 0x20 || (ensure_ascii && cp >= 0x7F)) {
                    if (cp >= 0x10000) {
                        // Above the 16-bit range, a UTF-16 surrogate pair is written: U+1F600
                        // gives v = 0xF600, so the escapes are 0xD83D and then 0xDE00.
                        const char32_t v = cp - 0x10000;
                        append_hex4(out, 0xD800 | (v >> 10));
                        append_hex4(out, 0xDC00 | (v & 0x3FF));
                    } else {
                        append_hex4(out, cp);
                    }
                } else {
                    append_utf8(out, cp);
                }
        }
    }
    out += '"';
}

constexpr std::string_view CUT = "\u2026";  // …

void write_value(std::string& out, const Json& v, const JsonTextOptions& opt, int depth) {
    // This check comes before the type switch, so scalars are still written in full at any depth.
    if (depth >= MAX_JSON_DEPTH && v.is_structured()) {
        // Still JSON: the cut part is a text.
        out += '"';
        out += CUT;
        out += '"';
        return;
    }
    // A negative indent puts everything on one line, with ", " between items. Zero or more puts
    // each item on its own line, indented by indent times its depth.
    const bool pretty = opt.indent >= 0;
    auto newline = [&](int d) {
        out += '\n';
        out.append(static_cast<std::size_t>(opt.indent) * static_cast<std::size_t>(d), ' ');
    };
    switch (v.type()) {
        case Json::value_t::object: {
            if (v.empty()) {
                out += "{}";
                return;
            }
            out += '{';
            bool first = true;
            for (const auto& [key, item] : v.items()) {
                if (!first) out += pretty ? "," : ", ";
                first = false;
                if (pretty) newline(depth + 1);
                write_string(out, key, opt.ensure_ascii);
                out += ": ";
                write_value(out, item, opt, depth + 1);
            }
            if (pretty) newline(depth);
            out += '}';
            return;
        }
        case Json::value_t::array: {
            if (v.empty()) {
                out += "[]";
                return;
            }
            out += '[';
            bool first = true;
            for (const auto& item : v) {
                if (!first) out += pretty ? "," : ", ";
                first = false;
                if (pretty) newline(depth + 1);
                write_value(out, item, opt, depth + 1);
            }
            if (pretty) newline(depth);
            out += ']';
            return;
        }
        case Json::value_t::string:
            write_string(out, v.get_ref<const std::string&>(), opt.ensure_ascii);
            return;
        case Json::value_t::number_float: {
            // NaN and the infinities are written as bare words, which parse_json reads back.
            // Finite numbers go through float_text, so 100.0 stays "100.0".
            const double d = v.get<double>();
            if (std::isnan(d)) out += "NaN";
            else if (std::isinf(d)) out += d > 0 ? "Infinity" : "-Infinity";
            else out += float_text(d);
            return;
        }
        // Binary data has no JSON form, so it is written as null.
        case Json::value_t::binary:
            out += "null";
            return;
        default:
            // Booleans, null and integers use the library's own output.
            out += v.dump();
    }
}

std::string quote_literal(std::string_view s) {
    // The quoting of a text literal: single quotes unless the text holds a
    // single quote and no double quote.
    const bool has_single = s.find('\'') != std::string_view::npos;
    const bool has_double = s.find('"') != std::string_view::npos;
    // For example, it's is written as "it's", while a'b"c stays in single quotes as 'a\'b"c'.
    const char q = (has_single && !has_double) ? '"' : '\'';
    std::string out(1, q);
    std::size_t i = 0;
    while (i < s.size()) {
        const char32_t cp = next_code_point_or_replacement(s, i);
        switch (cp) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (cp == static_cast<char32_t>(q)) {
                    out += '\\';
                    out += q;
                } else if (cp < 0x20 || cp == 0x7F) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
                    out += buf;
                } else {
                    append_utf8(out, cp);
                }
        }
    }
    out += q;
    return out;
}

}  // namespace

std::string float_text(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // Shortest digits that read back to the same double, then laid out with the
    // exponent rule of the reference format: plain for 1e-4 <= |x| < 1e16.
    char buf[64];
    // With no precision given, to_chars in scientific format gives the shortest digits that read
    // back to the same double, such as "1.2345e+03".
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    const auto epos = sci.find('e');
    std::string mantissa = sci.substr(0, epos);
    const int exp10 = std::stoi(sci.substr(epos + 1));
    const bool negative = !mantissa.empty() && mantissa[0] == '-';
    if (negative) mantissa.erase(0, 1);
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;
    std::string out = negative ? "-" : "";
    // Traced examples: 1234.5 gives digits "12345" and exponent 3, so four integer digits and
    // "1234.5". 100.0 gives "1" and 2, padded to "100.0". 0.00012 gives "12" and -4, so "0.00012".
    if (exp10 >= -4 && exp10 < 16) {
        if (exp10 < 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-exp10 - 1), '0');
            out += digits;
        } else {
            const auto int_len = static_cast<std::size_t>(exp10 + 1);
            if (digits.size() <= int_len) {
                out += digits;
                out.append(int_len - digits.size(), '0');
                out += ".0";
            } else {
                out += digits.substr(0, int_len);
                out += '.';
                out += digits.substr(int_len);
            }
        }
        return out;
    }
    // Outside that range, 1e16 gives "1e+16" and 1.5e-5 gives "1.5e-05"; the exponent always has
    // at least two digits.
    out += digits.substr(0, 1);
    if (digits.size() > 1) {
        out += '.';
        out += digits.substr(1);
    }
    char ebuf[16];
    std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exp10 < 0 ? '-' : '+', exp10 < 0 ? -exp10 : exp10);
    out += ebuf;
    return out;
}

std::string to_json_text(const Json& value, const JsonTextOptions& options) {
    std::string out;
    write_value(out, value, options, 0);
    return out;
}

namespace {

// What a look over JSON text outside its strings finds: how deep lists and
// objects nest, and where the words NaN, Infinity and -Infinity stand.
struct JsonTextScan {
    // The deepest nesting seen, where each "[" or "{" outside a string opens one level.
    int depth = 0;
    std::vector<std::pair<std::size_t, std::size_t>> non_finite;  // offset, length
};

JsonTextScan scan_json_text(std::string_view text) {
    JsonTextScan scan;
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Skips the escaped character, so \" does not end the string.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
            continue;
        }
        switch (c) {
            case '"': in_string = true; break;
            case '[':
            case '{': scan.depth = std::max(scan.depth, ++depth); break;
            case ']':
            case '}': --depth; break;
            case 'N':
            case 'I':
            case '-':
                for (const std::string_view word : {"NaN", "Infinity", "-Infinity"}) {
                    if (text.substr(i, word.size()) == word) {
                        scan.non_finite.emplace_back(i, word.size());
                        i += word.size() - 1;
                        break;
                    }
                }
                break;
            default: break;
        }
    }
    return scan;
}

// Puts the numbers back where the parser was handed a stand-in text. Walks
// with a stack of its own: an incoming frame may nest very deep.
void restore_non_finite(Json& root, const std::string& stand_in) {
    std::vector<Json*> pending{&root};
    while (!pending.empty()) {
        Json* v = pending.back();
        pending.pop_back();
        if (v->is_structured()) {
            for (auto& item : *v) pending.push_back(&item);
        } else if (v->is_string()) {
            const auto& s = v->get_ref<const std::string&>();
            if (s.size() == stand_in.size() + 1 && s.starts_with(stand_in)) {
                const char kind = s.back();
                *v = kind == 'n' ? std::numeric_limits<double>::quiet_NaN()
                                 : (kind == 'i' ? 1.0 : -1.0) * std::numeric_limits<double>::infinity();
            }
        }
    }
}

// Sixteen hex digits from a per-thread generator that is seeded once.
std::string random_tag() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(rng()));
    return buf;
}

}  // namespace

std::optional<Json> parse_json(std::string_view text, std::string* error, int max_depth) {
    const JsonTextScan scan = scan_json_text(text);
    // The depth comes from the raw scan, so a text nested too deeply is refused before it is
    // parsed at all.
    if (max_depth != UNLIMITED_JSON_DEPTH && scan.depth > max_depth) {
        if (error) *error = "nesting too deep: more than " + std::to_string(max_depth) + " levels of lists and objects";
        return std::nullopt;
    }
    // The parser knows no NaN or infinities: each is handed over as a text
    // that no input can hold (it starts with a NUL and a random tag), and put
    // back as a number afterwards.
    std::string substituted;
    std::string stand_in;
    if (!scan.non_finite.empty()) {
        stand_in.append(1, '\0').append(random_tag());
        std::size_t from = 0;
        for (const auto& [at, length] : scan.non_finite) {
            substituted.append(text.substr(from, at - from));
            const char kind = text[at] == 'N' ? 'n' : (text[at] == 'I' ? 'i' : 'm');
            substituted.append("\"\\u0000").append(stand_in, 1).append(1, kind).append(1, '"');
            from = at + length;
        }
        substituted.append(text.substr(from));
        // From here, text views substituted, which lives until the function returns and so
        // outlasts the parse.
        text = substituted;
    }
    try {
        Json parsed = Json::parse(text.begin(), text.end());
        // This is skipped when nothing was swapped, so ordinary strings are never examined.
        if (!stand_in.empty()) restore_non_finite(parsed, stand_in);
        return parsed;
    } catch (const nlohmann::json::exception& e) {
        if (error) {
            std::string msg = e.what();
            // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
            if (!msg.empty() && msg[0] == '[') {
                const auto close = msg.find("] ");
                if (close != std::string::npos) msg.erase(0, close + 2);
            }
            *error = msg;
        }
        return std::nullopt;
    }
}

namespace {

std::string text_form_at(const Json& value, int depth);

std::string literal_form_at(const Json& value, int depth) {
    // Inside a list or object a string is quoted as a literal; only a string at the top level
    // comes back bare.
    if (value.is_string()) return quote_literal(value.get_ref<const std::string&>());
    return text_form_at(value, depth);
}

// Renders a value in literal style: ["a", 1, null, true] gives ['a', 1, None, True], and {"k":
// "v"} gives {'k': 'v'}.
std::string text_form_at(const Json& value, int depth) {
    // Only lists and objects at MAX_JSON_DEPTH or deeper are cut, to a bare "…" with no quotes.
    if (depth >= MAX_JSON_DEPTH && value.is_structured()) return std::string(CUT);
    switch (value.type()) {
        case Json::value_t::string: return value.get<std::string>();
        case Json::value_t::boolean: return value.get<bool>() ? "True" : "False";
        case Json::value_t::null:
        case Json::value_t::discarded: return "None";
        case Json::value_t::number_float: return float_text(value.get<double>());
        case Json::value_t::number_integer: return std::to_string(value.get<std::int64_t>());
        case Json::value_t::number_unsigned: return std::to_string(value.get<std::uint64_t>());
        case Json::value_t::array: {
            std::string out = "[";
            bool first = true;
            for (const auto& item : value) {
                if (!first) out += ", ";
                first = false;
                out += literal_form_at(item, depth + 1);
            }
            return out + "]";
        }
        case Json::value_t::object: {
            std::string out = "{";
            bool first = true;
            for (const auto& [key, item] : value.items()) {
                if (!first) out += ", ";
                first = false;
                out += quote_literal(key);
                out += ": ";
                out += literal_form_at(item, depth + 1);
            }
            return out + "}";
        }
        case Json::value_t::binary: return "b''";
    }
    // Every value_t case returns above, so this line only ends the function.
    return {};
}

// Copies a value with every list or object at depth max_depth cut to the text "…". With max_depth
// 1, {"a": {"b": 1}} becomes {"a": "…"}, and max_depth 0 turns any list or object into "…";
// scalars are kept at any depth.
Json bounded_copy_at(const Json& value, int depth, int max_depth) {
    if (!value.is_structured()) return value;
    if (depth >= max_depth) return std::string(CUT);
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& item : value) out.push_back(bounded_copy_at(item, depth + 1, max_depth));
        return out;
    }
    Json out = Json::object();
    for (const auto& [key, item] : value.items()) out[key] = bounded_copy_at(item, depth + 1, max_depth);
    return out;
}

}  // namespace

std::string text_form(const Json& value) { return text_form_at(value, 0); }
Json bounded_copy(const Json& value, int max_depth) { return bounded_copy_at(value, 0, max_depth); }

// Null, false, zero and an empty text, list, object or binary value are false; every other value
// is true.
bool is_truthy(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded: return false;
        case Json::value_t::boolean: return value.get<bool>();
        case Json::value_t::number_integer: return value.get<std::int64_t>() != 0;
        case Json::value_t::number_unsigned: return value.get<std::uint64_t>() != 0;
        case Json::value_t::number_float: return value.get<double>() != 0.0;
        case Json::value_t::string: return !value.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object: return !value.empty();
        case Json::value_t::binary: return !value.get_binary().empty();
    }
    return false;
}

const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    // Gives no value for a non-object or a missing key; otherwise it points to the element inside
    // object.
    return it == object.end() ? nullptr : &*it;
}

const Json& member_or_null(const Json& object, std::string_view key) {
    // A single shared null, so the returned reference stays valid after the call.
    static const Json null_value;
    const Json* m = member(object, key);
    return m ? *m : null_value;
}

bool is_truthy_member(const Json& object, std::string_view key) {
    const Json* m = member(object, key);
    return m && is_truthy(*m);
}

std::string truthy_text(const Json& object, std::string_view key) {
    const Json* m = member(object, key);
    // A missing, null, false, zero or empty member gives the empty text; any other member gives
    // its text form, so 42 gives "42".
    return (m && is_truthy(*m)) ? text_form(*m) : std::string{};
}

}  // namespace mirvel::util
