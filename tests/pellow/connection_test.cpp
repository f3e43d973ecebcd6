// The client against the local agent service: connecting, receiving,
// sending, closing and reconnecting.

#include "harness.hpp"
#include "support/support.hpp"
#include "util/output.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <cstdio>


using mirvel::pellow::AgentWsV3Client;
using mirvel::pellow::ClientSeams;
using mirvel::pellow::PellowConfig;
using mirvel::util::Json;
using testsupport::FakeServices;
using namespace pellow_test;

namespace {

// The token holds '+', '/' and '=', so the upgrade query must percent-encode it
// ("tok%2B%2F%3Den").
constexpr char TOKEN[] = "tok+/=en";

// Five seconds to connect and a 10 ms pause between tries keep failing cases short.
std::shared_ptr<PellowConfig> config_for(const std::string& url) {
    auto config = std::make_shared<PellowConfig>();
    config->base_url = url;
    config->user_id = "u1";
    config->user_token = TOKEN;
    config->connect_timeout = std::chrono::seconds(5);
    config->reconnect_backoff = std::chrono::milliseconds(10);
    return config;
}

// Pauses between tries are recorded, not slept.
struct RecordedPauses {
    std::vector<double> seconds;
    // The pause hook records each duration and returns at once. The lambda captures this, so the
    // RecordedPauses must outlive any client given these seams.
    ClientSeams seams() {
        ClientSeams s;
        s.pause = [this](std::chrono::steady_clock::duration d) -> asio::awaitable<void> {
            seconds.push_back(std::chrono::duration<double>(d).count());
            co_return;
        };
        return s;
    }
};

// Wraps a scenario under the "agent" key that FakeServices reads for the websocket service.
Json agent(const char* text) { return Json{{"agent", Json::parse(text)}}; }

std::vector<Json> events(const FakeServices& fakes, const std::string& event) {
    std::vector<Json> out;
    for (auto& r : fakes.records_of("agent"))
        if (r.value("event", "") == event) out.push_back(r);
    return out;
}

// Frames the service received, as parsed JSON.
std::vector<Json> received(const FakeServices& fakes) {
    std::vector<Json> out;
    for (auto& r : events(fakes, "frame")) out.push_back(r["json"]);
    return out;
}

// Waits (generously) until the service has recorded `count` entries of `event`.
void wait_for_records(const FakeServices& fakes, const std::string& event, std::size_t count) {
    // Polls every 10 ms, up to 500 times (5 s). It returns quietly when the count is never
    // reached, and the assertions that follow then fail.
    for (int i = 0; i < 500 && events(fakes, event).size() < count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

using testsupport::closed_port;

// A version-4 UUID in its 36-character lower-case form.
bool is_uuid4(const std::string& s) {
    // 36 characters, with the version digit '4' at index 14 and the variant digit (8, 9, a or b)
    // at index 19. The loop then checks the dashes at 8, 13, 18 and 23 and lower-case hex
    // everywhere else.
    if (s.size() != 36 || s[14] != '4' || std::string("89ab").find(s[19]) == std::string::npos) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? s[i] != '-' : std::string("0123456789abcdef").find(s[i]) == std::string::npos) return false;
    }
    return true;
}

// Everything queued within `quiet` after the queue went still.
asio::awaitable<std::vector<Json>> drain(mirvel::util::AsyncQueue<AgentMessage>& queue,
                                         std::chrono::milliseconds quiet = 300ms) {
    std::vector<Json> out;
    while (auto m = co_await next_message(queue, quiet)) out.push_back(*m);
    co_return out;
}

TEST(Connection, ReceivesInOrderDropsHeartbeatsAndQueuesRawFrames) {
    FakeServices fakes(agent(R"({"on_connect": [
        {"send": {"type": "metadata", "thread_id": "{thread_id}", "is_new": true}},
        {"send": {"type": "heartbeat"}},
        {"send": {"type": "thinking_commentary", "content": "Looking"}},
        {"text": "not json"},
        {"send": {"type": "Heartbeat"}},
        {"text": "[1, 2]"},
        {"text": "null"},
        {"binary": "{\"type\": \"tool_execution\", \"tool\": \"search\"}"},
        {"binary_hex": "80 61"},
        {"send": {"content": "no type"}},
        {"send": {"type": "complete"}}]})"));
    std::vector<Json> got;
    run_async([&]() -> asio::awaitable<void> {
        AgentWsV3Client client(config_for(fakes.ws_url()));
        co_await client.connect();
        got = co_await drain(client.incoming_queue());
        co_await client.close();
    });
    // Only "heartbeat" is dropped; "Heartbeat" passes, so the match is case-sensitive. Text that
    // is not JSON, and JSON that is not an object (an array, null), becomes _raw with the text as
    // received. A binary frame holding JSON is parsed like text. Bytes that are not valid UTF-8
    // become the replacement character. An object with no type passes unchanged. The fake fills in
    // {thread_id}.
    const std::vector<Json> expected = {
        Json{{"type", "metadata"}, {"thread_id", "fake-thread-1"}, {"is_new", true}},
        Json{{"type", "thinking_commentary"}, {"content", "Looking"}},
        Json{{"type", "_raw"}, {"raw", "not json"}},
        Json{{"type", "Heartbeat"}},
        Json{{"type", "_raw"}, {"raw", "[1, 2]"}},
        Json{{"type", "_raw"}, {"raw", "null"}},
        Json{{"type", "tool_execution"}, {"tool", "search"}},
        Json{{"type", "_raw"}, {"raw", "\xEF\xBF\xBD" "a"}},
        Json{{"content", "no type"}},
        Json{{"type", "complete"}},
    };
    EXPECT_EQ(got, expected);
}

// One unmasked frame in hex: the first byte (FIN, reserved bits, opcode) and
// a payload of fewer than 126 bytes.
std::string frame_hex(unsigned first, const std::string& payload, bool masked = false) {
    std::string hex;
    char byte[4];
    auto put = [&](unsigned b) {
        std::snprintf(byte, sizeof byte, "%02x ", b & 0xff);
        hex += byte;
    };
    put(first);
    // The second byte holds the mask bit and a 7-bit length, which is why the payload must stay
    // under 126 bytes. When masked, four key bytes follow.
    put((masked ? 0x80 : 0) | static_cast<unsigned>(payload.size()));
    if (masked) for (int i = 0; i < 4; ++i) put(0);
    for (unsigned char c : payload) put(c);
    return hex;
}

Json raw(const std::string& hex) { return Json{{"raw_hex", hex}}; }

TEST(Connection, FramesAsTheyComeOnTheWire) {
    struct Case {
        const char* name;
        std::vector<Json> steps;
        std::vector<Json> expected;     // messages before the end
        std::string error_part;         // text of the _connection_error that ends them; "" for none
    };
    const Json complete = Json{{"type", "complete"}};
    const Json done = Json{{"send", complete}};
    const std::string text = R"({"type": "answer", "delta": "in pieces"})";
    const Json answer = Json::parse(text);
    // First bytes by websocket framing: 0x01 starts a text message without FIN, 0x89 is a final
    // ping, 0x00 continues, and 0x80 is the final continuation. A ping may come between fragments
    // of a message. In the split case, 3 hex characters are one byte, so the first write carries
    // only the first header byte and the second write carries the next 10 bytes. The last five
    // cases are protocol errors; each ends the messages with a _connection_error whose text holds
    // error_part.
    const std::vector<Case> cases = {
        {"a message in three fragments with a ping between them",
         {raw(frame_hex(0x01, text.substr(0, 10)) + frame_hex(0x89, "hi") + frame_hex(0x00, text.substr(10, 10)) +
              frame_hex(0x80, text.substr(20))),
          done},
         {answer, complete},
         ""},
        {"a frame split across writes, mid-header and mid-payload",
         {raw(frame_hex(0x81, text).substr(0, 3)), Json{{"sleep_ms", 30}}, raw(frame_hex(0x81, text).substr(3, 30)),
          Json{{"sleep_ms", 30}}, raw(frame_hex(0x81, text).substr(33)), done},
         {answer, complete},
         ""},
        {"a binary message in fragments", {raw(frame_hex(0x02, "{\"type\": ") + frame_hex(0x80, "\"bin\"}")), done},
         {Json{{"type", "bin"}}, complete}, ""},
        {"a frame masked by the service", {raw(frame_hex(0x81, text, true)), done}, {}, "was masked"},
        {"reserved bits set", {raw(frame_hex(0xC1, text)), done}, {}, "reserved bits"},
        {"invalid UTF-8 in a text frame", {Json{{"send", answer}}, raw("81 02 c3 28"), done}, {answer}, "not valid utf8"},
        {"a continuation without a start", {raw(frame_hex(0x80, text)), done}, {}, "continuation"},
        {"a fragmented ping", {raw(frame_hex(0x09, "hi")), done}, {}, "fragmented"},
        {"a close code that never travels", {Json{{"send", answer}}, raw("88 02 03 ed")}, {answer}, "reason code"},
    };
    for (const auto& c : cases) {
        Json steps = Json::array();
        for (const auto& step : c.steps) steps.push_back(step);
        FakeServices fakes(Json{{"agent", {{"on_connect", steps}}}});
        std::vector<Json> got;
        run_async([&]() -> asio::awaitable<void> {
            AgentWsV3Client client(config_for(fakes.ws_url()));
            co_await client.connect();
            got = co_await drain(client.incoming_queue());
            co_await client.close();
        });
        std::vector<Json> expected = c.expected;
        // For a failing case, the final message must be the _connection_error, and only the
        // messages before it are compared.
        if (!c.error_part.empty()) {
            ASSERT_FALSE(got.empty()) << c.name;
            EXPECT_EQ(got.back()["type"], "_connection_error") << c.name;
            const std::string error = got.back().value("error_message", "");
            EXPECT_NE(error.find(c.error_part), std::string::npos) << c.name << ": " << error;
            got.pop_back();
        }
        EXPECT_EQ(got, expected) << c.name;
    }
}

TEST(Connection, MessageLimitCountsEveryFragment) {
    // Fragments of 4 MiB, each far under the 16 MiB limit: the message they
    // make together is held to it, to the byte.
    constexpr std::size_t LIMIT = 16 * 1024 * 1024;
    struct Case {
        const char* name;
        std::size_t size;
        bool too_big;
    };
    const Case cases[] = {
        {"exactly the limit in four fragments", LIMIT, false},
        {"one byte more, in a fifth fragment", LIMIT + 1, true},
    };
    for (const auto& c : cases) {
        // "x" repeated to the given size, sent in 4 MiB fragments. The limit case is exactly four
        // fragments. LIMIT + 1 adds a fifth fragment of a single byte.
        const Json big = {{"text", "x"}, {"repeat_text", c.size}, {"fragment_bytes", 4 * 1024 * 1024}};
        FakeServices fakes(Json{{"agent", {{"on_connect", Json::array({big, Json{{"send", {{"type", "complete"}}}}})}}}});
        std::vector<std::string> types;
        std::size_t raw_size = 0;
        std::string error;
        run_async([&]() -> asio::awaitable<void> {
            AgentWsV3Client client(config_for(fakes.ws_url()));
            co_await client.connect();
            // Generous for the first: 16 MiB go by before it is complete.
            const auto first = co_await next_message(client.incoming_queue(), 20s);
            std::vector<Json> got = co_await drain(client.incoming_queue());
            if (first) got.insert(got.begin(), *first);
            co_await client.close();
            for (const Json& m : got) {
                types.push_back(m.value("type", ""));
                // The repeated "x" is not JSON, so it arrives as _raw, and its length shows the
                // message came through whole.
                if (types.back() == "_raw") raw_size = m["raw"].get<std::string>().size();
                if (types.back() == "_connection_error") error = m.value("error_message", "");
            }
        });
        if (c.too_big) {
            // Over the limit, no partial _raw is queued: the only message is the error.
            EXPECT_EQ(types, std::vector<std::string>{"_connection_error"}) << c.name;
            EXPECT_NE(error.find("exceeded the locally configured limit"), std::string::npos) << c.name << ": " << error;
        } else {
            EXPECT_EQ(types, (std::vector<std::string>{"_raw", "complete"})) << c.name;
            EXPECT_EQ(raw_size, LIMIT) << c.name;
        }
    }
}

TEST(Connection, ManyMessagesInOneWriteArriveWholeAndInOrder) {
    // 20 000 frames in one socket write: reads of the client end mid-frame
    // again and again.
    FakeServices fakes(agent(R"({"on_connect": [
        {"repeat": 20000, "one_write": true, "send": {"type": "answer", "delta": "piece {i} "}},
        {"send": {"type": "complete"}}]})"));
    std::vector<Json> got;
    run_async([&]() -> asio::awaitable<void> {
        AgentWsV3Client client(config_for(fakes.ws_url()));
        co_await client.connect();
        got = co_await drain(client.incoming_queue());
        co_await client.close();
    });
    // 20 000 answers plus the final complete. The fake fills in {i}, so each delta shows its
    // position.
    ASSERT_EQ(got.size(), 20001u);
    for (int i = 0; i < 20000; ++i) ASSERT_EQ(got[i]["delta"], "piece " + std::to_string(i) + " ") << i;
    EXPECT_EQ(got.back()["type"], "complete");
}

TEST(Connection, UpgradeRequestCarriesTheEncodedQuery) {
    FakeServices fakes(agent("{}"));
    run_async([&]() -> asio::awaitable<void> {
        // The base ends in "/", yet the upgrade path is "/v3", so the trailing slash is dropped.
        auto config = config_for(fakes.ws_url() + "/");
        config->thread_id = "t 1";
        config->user_language = "zh";
        AgentWsV3Client client(config);
        co_await client.connect();
        co_await client.close();
    });
    const auto upgrades = events(fakes, "upgrade");
    ASSERT_EQ(upgrades.size(), 1u);
    EXPECT_EQ(upgrades[0]["path"], "/v3");
    // The parameters go in this order: userToken, thread_id, User_language, user_id. The space
    // becomes '+', and '+', '/' and '=' are percent-encoded.
    EXPECT_EQ(upgrades[0]["query"], "userToken=tok%2B%2F%3Den&thread_id=t+1&User_language=zh&user_id=u1");
}

TEST(Connection, EndsOfTheConnectionAsSeenOnTheQueue) {
    struct Case {
        const char* name;
        const char* end_step;
        bool error_expected;
        std::vector<std::string> error_parts;
    };
    // Close codes 1000 and 1001 end the stream with no error message. Any other code puts its code
    // and reason in a _connection_error. A dropped TCP connection reports "connection closed".
    const std::vector<Case> cases = {
        {"normal closure", R"({"close": 1000})", false, {}},
        {"going away", R"({"close": 1001, "reason": "restart"})", false, {}},
        {"application close code", R"({"close": 4001, "reason": "token expired"})", true, {"4001", "token expired"}},
        {"TCP drop without close frame", R"({"drop": true})", true, {"connection closed"}},
    };
    for (const auto& c : cases) {
        FakeServices fakes(agent((std::string(R"({"on_connect": [{"send": {"type": "progress"}}, )") + c.end_step +
                                  "]}")
                                     .c_str()));
        std::vector<Json> got;
        std::string send_error;
        run_async([&]() -> asio::awaitable<void> {
            AgentWsV3Client client(config_for(fakes.ws_url()));
            co_await client.connect();
            got = co_await drain(client.incoming_queue());
            send_error = co_await error_of(client.send_interrupt());
            // The terminate send fails silently on the ended connection.
            co_await client.close();
            // Once close() has run, a send fails with the not-connected text instead of an error
            // from the socket.
            EXPECT_EQ(co_await error_of(client.send_interrupt()), "WebSocket is not connected") << c.name;
        });
        ASSERT_EQ(got.size(), c.error_expected ? 2u : 1u) << c.name;
        EXPECT_EQ(got[0], (Json{{"type", "progress"}})) << c.name;
        if (c.error_expected) {
            EXPECT_EQ(got[1]["type"], "_connection_error") << c.name;
            const std::string text = got[1].value("error_message", "");
            for (const auto& part : c.error_parts) EXPECT_NE(text.find(part), std::string::npos) << c.name << ": " << text;
        }
        // A send on a connection the service has ended fails, whatever the reason it ended.
        EXPECT_FALSE(send_error.empty()) << c.name;
    }
}

TEST(Connection, RetriesWithGrowingPausesAndKeepsTheLastError) {
    FakeServices fakes(agent(R"({"refuse": 401})"));
    struct Case {
        int attempts;
        std::size_t tries;
        std::vector<double> pauses;
    };
    // Three attempts give three tries and two pauses, 1.5 s and then 3.0 s, each double the one
    // before. One attempt, zero and negative attempts all give one try and no pause.
    const std::vector<Case> cases = {{3, 3, {1.5, 3.0}}, {1, 1, {}}, {0, 1, {}}, {-2, 1, {}}};
    std::size_t seen = 0;
    for (const auto& c : cases) {
        RecordedPauses pauses;
        std::string error;
        run_async([&]() -> asio::awaitable<void> {
            auto config = config_for(fakes.ws_url());
            config->reconnect_attempts = c.attempts;
            config->reconnect_backoff = std::chrono::milliseconds(1500);
            AgentWsV3Client client(config, pauses.seams());
            error = co_await error_of(client.connect());
            // A failed connect leaves no connection behind.
            EXPECT_EQ(co_await error_of(client.send_interrupt()), "WebSocket is not connected");
        });
        EXPECT_EQ(error, "server rejected WebSocket connection: HTTP 401") << c.attempts;
        EXPECT_EQ(pauses.seconds, c.pauses) << c.attempts;
        const auto upgrades = events(fakes, "upgrade");
        // The fake is shared across cases, so `seen` subtracts the upgrades of earlier cases.
        EXPECT_EQ(upgrades.size() - seen, c.tries) << c.attempts;
        // The message of the last refused try is the one connect() throws.
        seen = upgrades.size();
    }
}

TEST(Connection, NewTokenTakesEffectAtTheNextConnect) {
    FakeServices fakes(agent(R"({"reject_tokens": ["tok+/=en"]})"));
    std::string first;
    run_async([&]() -> asio::awaitable<void> {
        auto config = config_for(fakes.ws_url());
        config->reconnect_attempts = 1;
        AgentWsV3Client client(config);
        first = co_await error_of(client.connect());
        // The token is read from the config again at each connect, so the same client uses the new
        // one.
        config->user_token = "fresh";  // what the session loop does after a refresh
        co_await client.connect();
        co_await client.close();
    });
    EXPECT_EQ(first, "server rejected WebSocket connection: HTTP 401");
    const auto upgrades = events(fakes, "upgrade");
    ASSERT_EQ(upgrades.size(), 2u);
    EXPECT_EQ(upgrades[1]["params"]["userToken"], "fresh");
    // The fake marks refused upgrades, and the second one has no such mark.
    EXPECT_FALSE(upgrades[1].contains("refused"));
}

TEST(Connection, UnreachableServiceFailsWithoutShowingTheUrl) {
    RecordedPauses pauses;
    std::string error;
    run_async([&]() -> asio::awaitable<void> {
        AgentWsV3Client client(config_for("ws://127.0.0.1:" + std::to_string(closed_port()) + "/v3"),
                               pauses.seams());
        error = co_await error_of(client.connect());
    });
    EXPECT_NE(error.find("Connection refused"), std::string::npos) << error;
    // Neither the token nor the query parameter name appears in the error, so the URL with its
    // query is not echoed.
    EXPECT_EQ(error.find("tok"), std::string::npos) << error;
    EXPECT_EQ(error.find("userToken"), std::string::npos) << error;
    // Two pauses between tries means three tries with the default attempt count.
    EXPECT_EQ(pauses.seconds.size(), 2u);
}

TEST(Connection, SlowOpeningTimesOutAndTheNextTryServesAlone) {
    // The first connection is accepted only after 3 s, beyond the 300 ms time-out. The second gets
    // a hello, with {connection} filled in as "2".
    FakeServices fakes(agent(R"({"connections": [
        {"delay_accept_ms": 3000},
        {"on_connect": [{"send": {"type": "hello", "connection": "{connection}"}}]}]})"));
    std::vector<Json> got;
    run_async([&]() -> asio::awaitable<void> {
        auto config = config_for(fakes.ws_url());
        config->connect_timeout = std::chrono::milliseconds(300);
        config->reconnect_attempts = 2;
        AgentWsV3Client client(config);
        co_await client.connect();
        got = co_await drain(client.incoming_queue());
        co_await client.close();
    });
    // The timed-out try left no receive task behind: the message arrives once.
    EXPECT_EQ(got, (std::vector<Json>{Json{{"type", "hello"}, {"connection", "2"}}}));
}

TEST(Connection, SingleSlowTryReportsTheTimeOut) {
    FakeServices fakes(agent(R"({"delay_accept_ms": 3000})"));
    std::string error;
    run_async([&]() -> asio::awaitable<void> {
        auto config = config_for(fakes.ws_url());
        config->connect_timeout = std::chrono::milliseconds(200);
        config->reconnect_attempts = 1;
        AgentWsV3Client client(config);
        error = co_await error_of(client.connect());
    });
    // With a single try, the handshake time-out itself is the error.
    EXPECT_EQ(error, "timed out during opening handshake");
}

TEST(Connection, SendBeforeConnectFails) {
    std::vector<std::string> errors;
    run_async([&]() -> asio::awaitable<void> {
        AgentWsV3Client client(config_for("ws://127.0.0.1:9/v3"));
        errors.push_back(co_await error_of(client.send_query("hi")));
        errors.push_back(co_await error_of(client.send_answer("m1", Json::object())));
        errors.push_back(co_await error_of(client.send_interrupt()));
        errors.push_back(co_await error_of(client.send_terminate()));
    });
    // All four senders check the connection first and fail with the same text.
    for (const auto& e : errors) EXPECT_EQ(e, "WebSocket is not connected");
}

TEST(Connection, CloseSendsTerminateOnceAndActsOncePerConnect) {
    FakeServices fakes(agent("{}"));
    run_async([&]() -> asio::awaitable<void> {
        AgentWsV3Client client(config_for(fakes.ws_url()));
        co_await client.close();  // before any connect: only marks the client closed
        co_await client.connect();
        co_await client.connect();  // already connected: no second connection
        co_await client.close();
        co_await client.close();
        co_await client.connect();  // a closed client connects again
        co_await client.close({.send_terminate = false});
    });
    wait_for_records(fakes, "closed", 2);
    EXPECT_EQ(events(fakes, "upgrade").size(), 2u);
    // The two closes in a row send a single terminate, and the close with send_terminate false
    // sends none.
    EXPECT_EQ(received(fakes), (std::vector<Json>{Json{{"type", "terminate"}}}));
    const auto closed = events(fakes, "closed");
    ASSERT_EQ(closed.size(), 2u);
    // Both connections were closed with code 1000. The first record belongs to connection 1,
    // because the second connect() call did not open one.
    for (const auto& c : closed) EXPECT_EQ(c["code"], 1000);
    EXPECT_EQ(closed[0]["connection"], 1);
}

TEST(Connection, CloseIsBoundedWhenTheServiceNeverAnswers) {
    FakeServices fakes(agent(R"({"on_connect": [{"send": {"type": "progress"}}, {"stall": true}]})"));
    std::string after;
    std::vector<Json> got;
    run_async(
        [&]() -> asio::awaitable<void> {
            ClientSeams seams;
            // Close waits at most 200 ms for the service, which never answers the close. The 20 s
            // limit on run_async catches a close that would hang.
            seams.close_timeout = 200ms;
            AgentWsV3Client client(config_for(fakes.ws_url()), seams);
            co_await client.connect();
            got = co_await drain(client.incoming_queue());
            co_await client.close();
            after = co_await error_of(client.send_interrupt());
            // Nothing of the released connection reaches the queue.
            EXPECT_TRUE(client.incoming_queue().empty());
        },
        20s);
    EXPECT_EQ(got, (std::vector<Json>{Json{{"type", "progress"}}}));
    EXPECT_EQ(after, "WebSocket is not connected");
}

TEST(Connection, ConcurrentSendsStayWholeFramesInOrder) {
    FakeServices fakes(agent("{}"));
    constexpr int senders = 12;
    run_async([&]() -> asio::awaitable<void> {
        AgentWsV3Client client(config_for(fakes.ws_url()));
        co_await client.connect();
        const auto ex = co_await asio::this_coro::executor;
        int finished = 0;
        mirvel::util::Event all_sent;
        // Each sender is spawned separately, so the sends overlap. `finished` counts the
        // completions, and the last one sets all_sent.
        for (int i = 0; i < senders; ++i) {
            // Frames large enough that the socket may take each in several writes.
            std::string text(64 * 1024, static_cast<char>('a' + i));
            asio::co_spawn(ex, client.send_query(text), [&](std::exception_ptr e) {
                EXPECT_FALSE(e);
                if (++finished == senders) all_sent.set();
            });
        }
        co_await all_sent.wait();
        co_await client.close();
    });
    wait_for_records(fakes, "closed", 1);
    const auto frames = received(fakes);
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(senders) + 1);
    for (int i = 0; i < senders; ++i) {
        EXPECT_EQ(frames[i]["type"], "query");
        // Frames arrive whole and in the order the senders were spawned. The terminate sent by
        // close comes last.
        EXPECT_EQ(frames[i]["query"], std::string(64 * 1024, static_cast<char>('a' + i))) << i;
    }
    EXPECT_EQ(frames.back(), (Json{{"type", "terminate"}}));
}

TEST(Connection, ReconnectKeepsTheQueueAndChoosesTheThread) {
    FakeServices fakes(agent(R"({"connections": [
        {"on_connect": [{"send": {"type": "metadata", "thread_id": "srv-thread", "is_new": true}}, {"drop": true}]}],
        "default": {"on_connect": [{"send": {"type": "hello", "connection": "{connection}"}}]}})"));
    std::vector<Json> after_reconnect;
    std::shared_ptr<PellowConfig> config = config_for(fakes.ws_url());
    std::string new_thread;
    std::vector<std::pair<std::string, bool>> choices;
    run_async([&]() -> asio::awaitable<void> {
        AgentWsV3Client client(config);
        co_await client.connect();
        auto metadata = co_await next_message(client.incoming_queue());
        EXPECT_TRUE(metadata && client.apply_metadata(*metadata));
        // Let the lost connection's error sit in the queue.
        for (int i = 0; i < 200 && client.incoming_queue().empty(); ++i) co_await mirvel::util::sleep_for(10ms);
        co_await client.reconnect();
        // reconnect() keeps the queue, so the old connection's error comes before the new
        // connection's hello.
        after_reconnect = co_await drain(client.incoming_queue());

        mirvel::pellow::ReconnectOptions fresh;
        fresh.new_thread = true;
        // new_thread draws a fresh version-4 UUID. It clears the explicit flag and becomes the
        // requested id.
        co_await client.reconnect(fresh);
        new_thread = client.thread_id();
        choices.emplace_back(client.thread_id(), client.explicit_thread_id());
        EXPECT_EQ(client.requested_thread_id(), std::optional<std::string>(new_thread));

        mirvel::pellow::ReconnectOptions both;
        both.new_thread = true;
        both.thread_id = "given";
        // With both options set, the given id wins over a new thread and is marked explicit.
        co_await client.reconnect(both);
        choices.emplace_back(client.thread_id(), client.explicit_thread_id());
        co_await client.close();
    });
    ASSERT_EQ(after_reconnect.size(), 2u);
    EXPECT_EQ(after_reconnect[0]["type"], "_connection_error");
    EXPECT_EQ(after_reconnect[1], (Json{{"type", "hello"}, {"connection", "2"}}));

    EXPECT_TRUE(is_uuid4(new_thread)) << new_thread;
    ASSERT_EQ(choices.size(), 2u);
    EXPECT_FALSE(choices[0].second);
    EXPECT_EQ(choices[1], (std::pair<std::string, bool>("given", true)));

    wait_for_records(fakes, "closed", 3);
    const auto upgrades = events(fakes, "upgrade");
    ASSERT_EQ(upgrades.size(), 4u);
    EXPECT_EQ(upgrades[0]["params"].contains("thread_id"), false);
    // A plain reconnect reuses the id bound last. The first upgrade had none to send.
    EXPECT_EQ(upgrades[1]["params"]["thread_id"], "srv-thread");  // the thread bound last
    EXPECT_EQ(upgrades[2]["params"]["thread_id"], new_thread);
    EXPECT_EQ(upgrades[3]["params"]["thread_id"], "given");
    // Reconnects close without the terminate message; only the final close sends it.
    EXPECT_EQ(received(fakes), (std::vector<Json>{Json{{"type", "terminate"}}}));
}

TEST(Connection, ReconnectToAnEmptyThreadLeavesNoThreadToWaitFor) {
    std::string error;
    run_async([&]() -> asio::awaitable<void> {
        auto config = config_for("ws://127.0.0.1:" + std::to_string(closed_port()) + "/v3");
        config->reconnect_attempts = 1;
        AgentWsV3Client client(config);
        mirvel::pellow::ReconnectOptions empty_thread;
        empty_thread.thread_id = "";
        // This fails, because nothing listens and only one attempt is allowed. The chosen empty id
        // and its explicit flag are still kept.
        const std::string failed = co_await error_of(client.reconnect(empty_thread));
        EXPECT_FALSE(failed.empty());
        EXPECT_TRUE(client.explicit_thread_id());
        error = co_await error_of(client.wait_for_thread_id(std::chrono::milliseconds(50)));
    });
    // With an explicit empty id, the wait ends at once with this text instead of timing out.
    EXPECT_EQ(error, "thread_id is still unavailable");
}

TEST(Connection, RepliesFollowWhatTheClientSends) {
    FakeServices fakes(Json::parse(testsupport::read_file(std::string(MIRVEL_TESTS_DIR) + "/scenarios/agent_demo.json")));
    std::vector<std::string> types;
    std::string answer;
    run_async([&]() -> asio::awaitable<void> {
        AgentWsV3Client client(config_for(fakes.ws_url()));
        co_await client.connect();
        mirvel::pellow::QueryOptions options;
        options.language = "en";
        co_await client.send_query("Summarise the report", options);
        while (auto m = co_await next_message(client.incoming_queue())) {
            const std::string type = m->value("type", "");
            types.push_back(type);
            if (type == "metadata") client.apply_metadata(*m);
            if (type == "ask_message") {
                const auto& q = (*m)["questions"][0];
                Json answers = Json::object();
                // Answers the first question with the label of its first option, keyed by the
                // question text.
                answers[q["question"].get<std::string>()] = q["options"][0]["label"];
                co_await client.send_answer((*m)["message_id"].get<std::string>(), answers);
            }
            if (type == "answer") answer = (*m)["content"];
            if (type == "complete") break;
        }
        co_await client.close();
    });
    EXPECT_EQ(types.front(), "metadata");
    EXPECT_EQ(types.back(), "complete");
    EXPECT_NE(std::find(types.begin(), types.end(), "ask_message"), types.end());
    EXPECT_FALSE(answer.empty());
    const auto frames = received(fakes);
    ASSERT_GE(frames.size(), 2u);
    // frames[0] is the query. The answer goes out as the second frame, with type ask_message and
    // the id of the question.
    EXPECT_EQ(frames[1]["type"], "ask_message");
    EXPECT_EQ(frames[1]["message_id"], "ask-1");
}

TEST(Connection, InterruptStopsTheStreamedReply) {
    FakeServices fakes(Json::parse(testsupport::read_file(std::string(MIRVEL_TESTS_DIR) + "/scenarios/agent_demo.json")));
    std::vector<std::string> types;
    run_async([&]() -> asio::awaitable<void> {
        AgentWsV3Client client(config_for(fakes.ws_url()));
        co_await client.connect();
        co_await client.send_query("Write a long story");
        while (auto m = co_await next_message(client.incoming_queue())) {
            const std::string type = m->value("type", "");
            types.push_back(type);
            // The interrupt is sent once, on the first answer chunk. The stream must then end with
            // "terminated", not "complete".
            if (type == "answer" && std::count(types.begin(), types.end(), "answer") == 1)
                co_await client.send_interrupt();
            if (type == "terminated" || type == "complete") break;
        }
        co_await client.close();
    });
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.back(), "terminated");
}

TEST(Connection, DebugTraceWritesSessionAndEveryFrameEscaped) {
    FakeServices fakes(agent(R"({"on_connect": [{"send": {"type": "heartbeat"}}, {"text": "\u001b[2Jboom"}]})"));
    std::string trace;
    mirvel::util::set_stdout_interceptor([&](std::string_view text) { trace += text; });
    run_async([&]() -> asio::awaitable<void> {
        auto config = config_for(fakes.ws_url());
        config->debug = true;
        AgentWsV3Client client(config);
        co_await client.connect();
        co_await drain(client.incoming_queue());
        co_await client.send_interrupt();
        co_await client.close();
    });
    mirvel::util::set_stdout_interceptor({});
    // A session block comes first, with Python-style None and False, then every frame received or
    // sent in order. The heartbeat is traced even though it never reaches the queue. The ESC byte
    // is written as the text \x1b.
    const std::string expected_start = "[DEBUG][SESSION]\n  endpoint: " + fakes.ws_url() +
                                       "\n  user_id: u1\n  session_id: None\n  language: None\n"
                                       "  explicit_thread_id: False\n"
                                       "[DEBUG][RECV] {\"type\": \"heartbeat\"}\n"
                                       "[DEBUG][RECV] \\x1b[2Jboom\n"
                                       "[DEBUG][SEND] {\"type\": \"interrupt\"}\n"
                                       "[DEBUG][SEND] {\"type\": \"terminate\"}\n";
    EXPECT_EQ(trace.substr(0, expected_start.size()), expected_start) << trace;
    // The token is never traced, not even within the endpoint.
    EXPECT_EQ(trace.find(TOKEN), std::string::npos);
    EXPECT_EQ(trace.find('\x1b'), std::string::npos);
}

TEST(Connection, NothingIsWrittenWithDebugOff) {
    FakeServices fakes(agent(R"({"on_connect": [{"send": {"type": "progress"}}]})"));
    std::string trace;
    mirvel::util::set_stdout_interceptor([&](std::string_view text) { trace += text; });
    run_async([&]() -> asio::awaitable<void> {
        AgentWsV3Client client(config_for(fakes.ws_url()));
        co_await client.connect();
        co_await drain(client.incoming_queue());
        co_await client.send_interrupt();
        co_await client.close();
    });
    mirvel::util::set_stdout_interceptor({});
    // With debug off, the interceptor, which captures all stdout, receives nothing at all.
    EXPECT_EQ(trace, "");
}

}  // namespace
