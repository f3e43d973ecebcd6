/*
 * Builds the agent websocket URL and the client's outgoing JSON messages, and turns received
 * frames into AgentMessage objects without doing any I/O. A binary frame goes through
 * detect_encoding and then a UTF-8 check or decode_utf16/decode_utf32 before it is parsed. A frame
 * that cannot be decoded, parsed, or that holds no JSON object becomes a "_raw" message carrying
 * the frame's original bytes with invalid UTF-8 replaced. trace_line and session_block format the
 * debug trace, escaping control characters, and invalid bytes in binary frames.
 */
#include "pellow/wire.hpp"

#include "util/text.hpp"
#include "util/utf8.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace mirvel::pellow {

bool non_empty(const std::optional<std::string>& text) { return text && !text->empty(); }

namespace {

using util::Json;

// A missing user id is written in its text form, as the rest of the program
// writes an absent value.
std::string text_or_none(const std::optional<std::string>& text) { return text ? *text : util::text_form(nullptr); }

}  // namespace

bool is_valid_utf8(std::string_view s) { return util::is_valid_utf8(s); }

namespace {

// The plain utf16 and utf32 values mean a byte-order mark was found; the _be and _le values are
// guessed from where the zero bytes fall.
enum class Encoding { utf8, utf8_bom, utf16, utf16_be, utf16_le, utf32, utf32_be, utf32_le };

// Returns false when the input is shorter than the prefix, so callers can test short frames
// without checking their length first.
bool starts_with_bytes(std::string_view s, std::initializer_list<unsigned char> prefix) {
    if (s.size() < prefix.size()) return false;
    std::size_t i = 0;
    for (const unsigned char b : prefix)
        if (static_cast<unsigned char>(s[i++]) != b) return false;
    return true;
}

// The encoding of JSON bytes as RFC 4627 tells it: a byte-order mark, or the
// pattern of zero bytes among the first four.
Encoding detect_encoding(std::string_view b) {
    // UTF-32 marks are tested before UTF-16 ones because FF FE 00 00 also begins with the UTF-16LE
    // mark FF FE; in the other order, UTF-32LE text would be read as UTF-16.
    if (starts_with_bytes(b, {0x00, 0x00, 0xFE, 0xFF}) || starts_with_bytes(b, {0xFF, 0xFE, 0x00, 0x00}))
        return Encoding::utf32;
    if (starts_with_bytes(b, {0xFE, 0xFF}) || starts_with_bytes(b, {0xFF, 0xFE})) return Encoding::utf16;
    if (starts_with_bytes(b, {0xEF, 0xBB, 0xBF})) return Encoding::utf8_bom;
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
    // With no mark, the first character of JSON is ASCII, so zero bytes give the width. For "{",
    // UTF-16BE gives 00 7B, UTF-32BE gives 00 00 00 7B, UTF-32LE gives 7B 00 00 00 (bytes 2 and 3
    // zero), and UTF-16LE "{}" gives 7B 00 7D 00 (byte 2 nonzero).
    if (b.size() >= 4) {
        if (byte(0) == 0) return byte(1) ? Encoding::utf16_be : Encoding::utf32_be;
        if (byte(1) == 0) return (byte(2) || byte(3)) ? Encoding::utf16_le : Encoding::utf32_le;
    } else if (b.size() == 2) {
        // A two-byte frame can hold only one UTF-16 unit. Frames of one or three bytes, and frames
        // with no telling zero, are read as UTF-8.
        if (byte(0) == 0) return Encoding::utf16_be;
        if (byte(1) == 0) return Encoding::utf16_le;
    }
    return Encoding::utf8;
}

// Fails on an odd byte count, on a high surrogate with no low one after it, and on a lone low
// surrogate.
std::optional<std::string> decode_utf16(std::string_view b, bool big_endian) {
    if (b.size() % 2 != 0) return std::nullopt;
    std::string out;
    auto unit = [&](std::size_t i) -> char32_t {
        const auto hi = static_cast<unsigned char>(b[big_endian ? i : i + 1]);
        const auto lo = static_cast<unsigned char>(b[big_endian ? i + 1 : i]);
        return static_cast<char32_t>((hi << 8) | lo);
    };
    for (std::size_t i = 0; i < b.size(); i += 2) {
        char32_t cp = unit(i);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // The length is even here, so i + 2 equal to the size means there is no room left for
            // the low unit.
            if (i + 2 >= b.size()) return std::nullopt;
            const char32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            // Skips the low unit; the loop's own step then moves past it.
            i += 2;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return std::nullopt;
        }
        util::append_utf8(out, cp);
    }
    return out;
}

// Builds each value most significant byte first, taking the four bytes from the end of the group
// for little-endian input. Values beyond U+10FFFF and surrogates are rejected because UTF-8 cannot
// carry them.
std::optional<std::string> decode_utf32(std::string_view b, bool big_endian) {
    if (b.size() % 4 != 0) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < b.size(); i += 4) {
        char32_t cp = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const auto byte = static_cast<unsigned char>(b[big_endian ? i + k : i + 3 - k]);
            cp = (cp << 8) | byte;
        }
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
        util::append_utf8(out, cp);
    }
    return out;
}

// The text of a binary frame, or no value when its bytes cannot be decoded.
std::optional<std::string> decode_bytes(std::string_view b) {
    switch (detect_encoding(b)) {
        case Encoding::utf8:
            if (util::is_valid_utf8(b)) return std::string(b);
            return std::nullopt;
        case Encoding::utf8_bom: {
            const auto rest = b.substr(3);
            if (util::is_valid_utf8(rest)) return std::string(rest);
            return std::nullopt;
        }
        case Encoding::utf16: {
            // FE FF marks big-endian; the two mark bytes are dropped before decoding.
            const bool be = static_cast<unsigned char>(b[0]) == 0xFE;
            return decode_utf16(b.substr(2), be);
        }
        case Encoding::utf16_be: return decode_utf16(b, true);
        case Encoding::utf16_le: return decode_utf16(b, false);
        case Encoding::utf32: {
            // 00 00 FE FF marks big-endian; the four mark bytes are dropped.
            const bool be = static_cast<unsigned char>(b[0]) == 0x00;
            return decode_utf32(b.substr(4), be);
        }
        case Encoding::utf32_be: return decode_utf32(b, true);
        case Encoding::utf32_le: return decode_utf32(b, false);
    }
    return std::nullopt;
}

// Keeps the frame as received, not its decoded text.
AgentMessage raw_message(std::string_view frame) {
    AgentMessage msg = Json::object();
    msg["type"] = "_raw";
    // Bytes that are not UTF-8 cannot live in a JSON text: they are replaced.
    msg["raw"] = util::valid_utf8(frame);
    return msg;
}

// Invalid UTF-8 bytes as "\xNN", everything else through escape_controls.
std::string escape_bytes(std::string_view data) {
    // Runs of valid code points pile up from start and go to escape_controls in one piece. Each
    // byte of an invalid sequence, from at to where next_code_point left i, becomes "\xNN". The
    // loop ends only if next_code_point advances i even when it fails.
    std::string out;
    std::size_t start = 0, i = 0;
    while (i < data.size()) {
        const std::size_t at = i;
        if (util::next_code_point(data, i)) continue;
        out += util::escape_controls(data.substr(start, at - start));
        for (std::size_t k = at; k < i; ++k) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(static_cast<unsigned char>(data[k])));
            out += buf;
        }
        start = i;
    }
    out += util::escape_controls(data.substr(start));
    return out;
}

}  // namespace

std::string quote_plus(std::string_view text) { return util::percent_encode(text, "", "+"); }
std::string quote_path_segment(std::string_view text) { return util::percent_encode(text); }

std::string build_ws_url(const PellowConfig& config) {
    std::vector<std::pair<std::string, std::string>> params;
    params.emplace_back("userToken", config.user_token);
    if (non_empty(config.thread_id)) params.emplace_back("thread_id", *config.thread_id);
    if (non_empty(config.user_language)) params.emplace_back("User_language", *config.user_language);

    std::string base = config.base_url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    const bool query_form = util::ends_with(base, "/v3");
    // The user id always comes after the token, thread and language parameters; an absent id is
    // written in its text form.
    if (query_form) params.emplace_back("user_id", text_or_none(config.user_id));

    std::string query;
    for (const auto& [key, value] : params) {
        if (!query.empty()) query += '&';
        query += quote_plus(key) + '=' + quote_plus(value);
    }
    if (query_form) return base + '?' + query;
    // The id is encoded so that "/", "?", "#" or "&" in it cannot change the URL.
    return base + '/' + quote_path_segment(text_or_none(config.user_id)) + '?' + query;
}

// "attachments" is always present and is an empty array when the option is missing, null or empty.
// The other optional fields appear only when they are set. Unlike in the URL, an absent user id is
// sent as JSON null.
AgentMessage query_message(const std::optional<std::string>& user_id, const std::string& query,
                           const QueryOptions& options) {
    AgentMessage msg = Json::object();
    msg["type"] = "query";
    msg["query"] = query;
    msg["user_id"] = user_id ? Json(*user_id) : Json(nullptr);
    msg["attachments"] = (options.attachments && !options.attachments->is_null() && !options.attachments->empty())
                             ? *options.attachments
                             : Json::array();
    if (non_empty(options.scenario)) msg["scenario"] = *options.scenario;
    if (options.config && !options.config->is_null()) msg["config"] = *options.config;
    if (non_empty(options.system_prompt)) msg["system_prompt"] = *options.system_prompt;
    if (non_empty(options.language)) msg["language"] = *options.language;
    return msg;
}

AgentMessage answer_message(const std::string& message_id, const util::Json& answers, const std::string& as_type) {
    AgentMessage msg = Json::object();
    msg["type"] = as_type;
    msg["message_id"] = message_id;
    msg["answers"] = answers;
    return msg;
}

AgentMessage interrupt_message() { return AgentMessage{{"type", "interrupt"}}; }
AgentMessage terminate_message() { return AgentMessage{{"type", "terminate"}}; }

std::string encode_message(const AgentMessage& message) { return util::to_json_text(message); }

// The view passed in must stay valid until this returns. For a binary frame, the decoded copy is
// what gets parsed.
AgentMessage decode_frame(std::string_view data, bool binary) {
    // Text frames are parsed where they lie; only binary ones need decoding first.
    std::optional<std::string> decoded;
    if (binary) {
        decoded = decode_bytes(data);
        if (!decoded) return raw_message(data);
    }
    // Parsing has no depth limit, so deeply nested frames are accepted.
    auto parsed = util::parse_json(binary ? std::string_view(*decoded) : data, nullptr, util::UNLIMITED_JSON_DEPTH);
    // The session loop only understands objects: anything else is shown raw.
    if (!parsed || !parsed->is_object()) return raw_message(data);
    return std::move(*parsed);
}

// The text is made valid UTF-8 so it can be stored in a JSON value.
AgentMessage connection_error_message(const std::string& text) {
    AgentMessage msg = Json::object();
    msg["type"] = "_connection_error";
    msg["error_message"] = util::valid_utf8(text);
    return msg;
}

std::string trace_line(std::string_view direction, std::string_view data, bool binary) {
    std::string line = "[DEBUG][";
    line += direction;
    line += "] ";
    line += binary ? escape_bytes(data) : util::escape_controls(data);
    line += '\n';
    return line;
}

// Absent values are written in the text form of null, as build_ws_url writes a missing user id.
std::string session_block(const PellowConfig& config) {
    auto value = [](const std::optional<std::string>& v) {
        return util::escape_controls(v ? *v : util::text_form(nullptr));
    };
    std::string out = "[DEBUG][SESSION]\n";
    out += "  endpoint: " + util::escape_controls(config.base_url) + "\n";
    out += "  user_id: " + value(config.user_id) + "\n";
    out += "  session_id: " + value(config.thread_id) + "\n";
    out += "  language: " + value(config.user_language) + "\n";
    out += "  explicit_thread_id: " + util::text_form(config.explicit_thread_id) + "\n";
    return out;
}

}  // namespace mirvel::pellow
