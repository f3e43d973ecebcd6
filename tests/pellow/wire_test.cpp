// The wire format without a connection: endpoint URLs, the bytes of every
// client message, how frames become messages, and the debug trace.

#include "pellow/wire.hpp"
#include "util/text.hpp"

#include <gtest/gtest.h>

using mirvel::pellow::PellowConfig;
using mirvel::util::Json;

namespace {

// One row per URL case; a nullopt user_id, thread_id or language leaves that field unset in the
// config.
struct UrlCase {
    const char* name;
    std::string base_url;
    std::optional<std::string> user_id;
    std::string token;
    std::optional<std::string> thread_id;
    std::optional<std::string> language;
    std::string expected;
};

// The rows show the rule: once trailing slashes are dropped, a base ending in lowercase "/v3"
// keeps its path and sends user_id as the last query parameter, and any other base gets the user
// id as an extra path segment. Query values encode a space as '+' and path segments as %20. Empty
// thread and language values are omitted, but an empty token is still sent.
TEST(WsUrl, BuildsQueryAndPathForms) {
    const std::vector<UrlCase> cases = {
        {"query form with trailing slash", "wss://h/api/v2/agent/ws/v3/", "u1", "tok", "t1", "en",
         "wss://h/api/v2/agent/ws/v3?userToken=tok&thread_id=t1&User_language=en&user_id=u1"},
        {"path form", "wss://h/api/v2/agent/ws", "u1", "tok", "t1", "en",
         "wss://h/api/v2/agent/ws/u1?userToken=tok&thread_id=t1&User_language=en"},
        {"path form, doubled trailing slash", "ws://h/agent/ws//", "u1", "tok", std::nullopt, std::nullopt,
         "ws://h/agent/ws/u1?userToken=tok"},
        {"capital V3 is not the query form", "ws://h/agent/ws/V3", "u1", "tok", std::nullopt, std::nullopt,
         "ws://h/agent/ws/V3/u1?userToken=tok"},
        {"query form, nothing optional", "ws://h/v3", "u1", "tok", std::nullopt, std::nullopt,
         "ws://h/v3?userToken=tok&user_id=u1"},
        {"empty thread and language are left out", "ws://h/v3", "u1", "tok", "", "",
         "ws://h/v3?userToken=tok&user_id=u1"},
        {"empty token is still sent", "ws://h/v3", "u1", "", std::nullopt, std::nullopt,
         "ws://h/v3?userToken=&user_id=u1"},
        {"token with + / = and space", "ws://h/v3", "u1", "a+b/c=d e", std::nullopt, std::nullopt,
         "ws://h/v3?userToken=a%2Bb%2Fc%3Dd+e&user_id=u1"},
        {"unreserved characters stay, UTF-8 is encoded", "ws://h/v3", "u1", "A-z_0.9~", "线程", std::nullopt,
         "ws://h/v3?userToken=A-z_0.9~&thread_id=%E7%BA%BF%E7%A8%8B&user_id=u1"},
        {"query-form user id is encoded", "ws://h/v3", "a b&c", "t", std::nullopt, std::nullopt,
         "ws://h/v3?userToken=t&user_id=a+b%26c"},
        {"ordinary path-form id unchanged", "ws://h/ws", "user_01-x.y~z", "t", std::nullopt, std::nullopt,
         "ws://h/ws/user_01-x.y~z?userToken=t"},
        {"path-form id cannot rewrite the URL", "ws://h/ws", "a/b?c#d&e f", "t", std::nullopt, std::nullopt,
         "ws://h/ws/a%2Fb%3Fc%23d%26e%20f?userToken=t"},
        {"missing user id in its text form", "ws://h/ws", std::nullopt, "t", std::nullopt, std::nullopt,
         "ws://h/ws/None?userToken=t"},
    };
    // Each check carries the row's name, so a failure shows which case broke.
    for (const auto& c : cases) {
        PellowConfig config{.base_url = c.base_url, .user_id = c.user_id, .user_token = c.token};
        config.thread_id = c.thread_id;
        config.user_language = c.language;
        EXPECT_EQ(mirvel::pellow::build_ws_url(config), c.expected) << c.name;
    }
}

// Key order is type, query, user_id, attachments, then the optional fields, with ", " and ": " as
// separators. Non-ASCII text stays unescaped and a missing user id becomes null. Empty scenario
// and language are dropped, while an empty config object is kept.
TEST(WireMessages, ClientMessagesHaveTheExactBytes) {
    using namespace mirvel::pellow;
    const Json attachment = Json::parse(R"({"file_path": "up/a.txt", "type": "text/plain", "description": ""})");
    const std::vector<std::pair<AgentMessage, std::string>> cases = {
        {query_message("u1", "hi", {}), R"({"type": "query", "query": "hi", "user_id": "u1", "attachments": []})"},
        {query_message("u1", "q",
                       {.attachments = Json::array({attachment}),
                        .scenario = "general",
                        .config = Json::parse(R"({"tessaro_account": "e1", "depth": 2})"),
                        .system_prompt = "be brief",
                        .language = "zh"}),
         R"({"type": "query", "query": "q", "user_id": "u1", "attachments": [{"file_path": "up/a.txt", "type": )"
         R"("text/plain", "description": ""}], "scenario": "general", "config": {"tessaro_account": "e1", )"
         R"("depth": 2}, "system_prompt": "be brief", "language": "zh"})"},
        {query_message("u1", "q",
                       {.attachments = Json::array(), .scenario = "", .config = Json::object(), .language = ""}),
         R"({"type": "query", "query": "q", "user_id": "u1", "attachments": [], "config": {}})"},
        {query_message(std::nullopt, "你好 \"x\"\n", {}),
         "{\"type\": \"query\", \"query\": \"你好 \\\"x\\\"\\n\", \"user_id\": null, \"attachments\": []}"},
        {answer_message("m1", Json::parse(R"({"Which format?": "PDF", "备注": "稍后"})"), "ask_message"),
         R"({"type": "ask_message", "message_id": "m1", "answers": {"Which format?": "PDF", "备注": "稍后"}})"},
        {answer_message("m2", Json::object(), "ask_user_input"),
         R"({"type": "ask_user_input", "message_id": "m2", "answers": {}})"},
        {interrupt_message(), R"({"type": "interrupt"})"},
        {terminate_message(), R"({"type": "terminate"})"},
    };
    for (const auto& [message, expected] : cases) EXPECT_EQ(encode_message(message), expected);
}

// Widens ASCII text to UTF-16 by pairing each byte with a zero byte, placed before it for
// big-endian and after it for little-endian, optionally preceded by the matching byte-order mark;
// non-ASCII input would not give valid UTF-16.
std::string utf16(const std::string& ascii, bool big_endian, bool bom) {
    std::string out;
    if (bom) out += big_endian ? std::string("\xFE\xFF") : std::string("\xFF\xFE");
    for (char c : ascii) {
        if (big_endian) out += '\0', out += c;
        else out += c, out += '\0';
    }
    return out;
}

// The same widening to UTF-32 little-endian: each byte is followed by three zero bytes, with no
// byte-order mark.
std::string utf32_le(const std::string& ascii) {
    std::string out;
    for (char c : ascii) out += c, out += std::string(3, '\0');
    return out;
}

// Only a JSON object passes through unchanged. Any other text, even valid JSON such as a string,
// list, number or null, comes back as {"type": "_raw", "raw": text}. Binary frames in UTF-8,
// UTF-16 or UTF-32 decode to the same object with or without a byte-order mark. Bytes that are not
// text end up in raw with the bad byte replaced by U+FFFD, and a UTF-16 frame with a stray last
// byte falls back to its bytes made valid UTF-8.
TEST(DecodeFrame, ObjectsPassAndEverythingElseIsRaw) {
    const std::string obj = R"({"type":"x","n":1})";
    const Json parsed = Json::parse(obj);
    struct Case {
        const char* name;
        std::string data;
        bool binary;
        Json expected;
    };
    const std::vector<Case> cases = {
        {"text object", obj, false, parsed},
        {"heartbeat is still an object here", R"({"type":"heartbeat"})", false, Json{{"type", "heartbeat"}}},
        {"plain word", "ok", false, Json{{"type", "_raw"}, {"raw", "ok"}}},
        {"JSON string", R"("ok")", false, Json{{"type", "_raw"}, {"raw", "\"ok\""}}},
        {"JSON list", "[]", false, Json{{"type", "_raw"}, {"raw", "[]"}}},
        {"JSON number", "42", false, Json{{"type", "_raw"}, {"raw", "42"}}},
        {"JSON null", "null", false, Json{{"type", "_raw"}, {"raw", "null"}}},
        {"binary UTF-8", obj, true, parsed},
        {"binary UTF-8 with BOM", "\xEF\xBB\xBF" + obj, true, parsed},
        {"binary UTF-16 LE with BOM", utf16(obj, false, true), true, parsed},
        {"binary UTF-16 BE without BOM", utf16(obj, true, false), true, parsed},
        {"binary UTF-32 LE without BOM", utf32_le(obj), true, parsed},
        {"binary bytes that are no text", "\x80" "abc", true, Json{{"type", "_raw"}, {"raw", "\xEF\xBF\xBD" "abc"}}},
        {"binary UTF-16 of odd length", utf16(obj, false, true) + "x", true,
         Json{{"type", "_raw"}, {"raw", mirvel::util::valid_utf8(utf16(obj, false, true) + "x")}}},
    };
    for (const auto& c : cases) EXPECT_EQ(mirvel::pellow::decode_frame(c.data, c.binary), c.expected) << c.name;
}

// Each line is "[DEBUG][tag] " plus the text and a newline. Printable non-ASCII such as é is kept,
// while control characters, including the two-byte C1 one, become \x escapes. With the third
// argument true, the byte 0xff and BEL come out as \xff and \x07.
TEST(DebugTrace, EscapesControlsAndBadBytes) {
    using mirvel::pellow::trace_line;
    EXPECT_EQ(trace_line("SEND", R"({"query": "é"})", false), "[DEBUG][SEND] {\"query\": \"é\"}\n");
    EXPECT_EQ(trace_line("RECV", "a\x1b[2Jb\r\n\xc2\x9b", false), "[DEBUG][RECV] a\\x1b[2Jb\\r\\n\\x9b\n");
    EXPECT_EQ(trace_line("RECV", "\xff{\x07}", true), "[DEBUG][RECV] \\xff{\\x07}\n");
}

// The endpoint line is the base URL as configured, so the token that build_ws_url adds never
// appears. Unset values print as None, booleans as True or False, and thread_id is shown under
// session_id.
TEST(DebugTrace, SessionBlockShowsTheConfiguredEndpointNotTheToken) {
    PellowConfig config{.base_url = "wss://agent.example/ws/v3", .user_id = "u1", .user_token = "secret-token"};
    EXPECT_EQ(mirvel::pellow::session_block(config),
              "[DEBUG][SESSION]\n  endpoint: wss://agent.example/ws/v3\n  user_id: u1\n  session_id: None\n"
              "  language: None\n  explicit_thread_id: False\n");
    config.thread_id = "t1";
    config.user_language = "en";
    config.explicit_thread_id = true;
    EXPECT_EQ(mirvel::pellow::session_block(config),
              "[DEBUG][SESSION]\n  endpoint: wss://agent.example/ws/v3\n  user_id: u1\n  session_id: t1\n"
              "  language: en\n  explicit_thread_id: True\n");
}

}  // namespace
