#include "util/json_text.hpp"

#include <charconv>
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

// Decodes one UTF-8 sequence at `i`; invalid bytes decode as U+FFFD, one byte each.
char32_t decode_utf8(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    auto cont = [&](std::size_t k) -> int {
        if (i + k >= s.size()) return -1;
        const auto b = static_cast<unsigned char>(s[i + k]);
        return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
    };
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        const int c1 = cont(1);
        if (c1 >= 0) {
            i += 2;
            return static_cast<char32_t>(((b0 & 0x1F) << 6) | c1);
        }
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        const int c1 = cont(1), c2 = c1 >= 0 ? cont(2) : -1;
        if (c1 >= 0 && c2 >= 0) {
            const char32_t cp = ((b0 & 0x0F) << 12) | (c1 << 6) | c2;
            if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) {
                i += 3;
                return cp;
            }
        }
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        const int c1 = cont(1), c2 = c1 >= 0 ? cont(2) : -1, c3 = c2 >= 0 ? cont(3) : -1;
        if (c1 >= 0 && c2 >= 0 && c3 >= 0) {
            const char32_t cp = ((b0 & 0x07) << 18) | (c1 << 12) | (c2 << 6) | c3;
            if (cp >= 0x10000 && cp <= 0x10FFFF) {
                i += 4;
                return cp;
            }
        }
    }
    ++i;
    return 0xFFFD;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void write_string(std::string& out, std::string_view s, bool ensure_ascii) {
    out += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        const auto byte = static_cast<unsigned char>(s[i]);
        if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
            out += static_cast<char>(byte);
            ++i;
            continue;
        }
        const char32_t cp = decode_utf8(s, i);
        switch (cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (cp < 0x20 || (ensure_ascii && cp >= 0x7F)) {
                    if (cp >= 0x10000) {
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

void write_value(std::string& out, const Json& v, const JsonTextOptions& opt, int depth) {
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
            const double d = v.get<double>();
            if (std::isnan(d)) out += "NaN";
            else if (std::isinf(d)) out += d > 0 ? "Infinity" : "-Infinity";
            else out += float_text(d);
            return;
        }
        case Json::value_t::binary:
            out += "null";
            return;
        default:
            out += v.dump();
    }
}

std::string quote_literal(std::string_view s) {
    // The quoting of a text literal: single quotes unless the text holds a
    // single quote and no double quote.
    const bool has_single = s.find('\'') != std::string_view::npos;
    const bool has_double = s.find('"') != std::string_view::npos;
    const char q = (has_single && !has_double) ? '"' : '\'';
    std::string out(1, q);
    std::size_t i = 0;
    while (i < s.size()) {
        const char32_t cp = decode_utf8(s, i);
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

std::optional<Json> parse_json(std::string_view text, std::string* error) {
    try {
        return Json::parse(text.begin(), text.end());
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

std::string literal_form(const Json& value) {
    if (value.is_string()) return quote_literal(value.get_ref<const std::string&>());
    return text_form(value);
}

std::string text_form(const Json& value) {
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
                out += literal_form(item);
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
                out += literal_form(item);
            }
            return out + "}";
        }
        case Json::value_t::binary: return "b''";
    }
    return {};
}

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
    return it == object.end() ? nullptr : &*it;
}

bool is_truthy_member(const Json& object, std::string_view key) {
    const Json* m = member(object, key);
    return m && is_truthy(*m);
}

std::string truthy_text(const Json& object, std::string_view key) {
    const Json* m = member(object, key);
    return (m && is_truthy(*m)) ? text_form(*m) : std::string{};
}

std::string string_member(const Json& object, std::string_view key) {
    const Json* m = member(object, key);
    return (m && m->is_string()) ? m->get<std::string>() : std::string{};
}

}  // namespace mirvel::util
