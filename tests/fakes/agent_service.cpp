// The local agent service: a websocket endpoint on any path that plays the
// scenario's "agent" section. tests/scenarios/README.md describes the format.
//
// Recorded under the service name "agent", with "connection" = the number of
// the upgrade request (1, 2, ...):
//   {"event": "upgrade", "path", "query", "params", "headers", "refused"?: status}
//   {"event": "frame", "opcode": "text"|"binary", "text", "json"}  one per frame received
//   {"event": "closed", "code", "reason"}  the client closed with a closing handshake
//   {"event": "disconnected", "error"}     the connection ended any other way

#include "server.hpp"

#include "util/async.hpp"
#include "util/json_text.hpp"
#include "util/text.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <map>
#include <memory>
#include <string_view>

namespace fakes {
namespace {

namespace websocket = beast::websocket;
using WsStream = websocket::stream<beast::tcp_stream>;
using mirvel::util::sleep_for;
using std::chrono::milliseconds;

// One item for the writer coroutine; `kind` picks how write_frames treats it: text and binary go
// out as one Beast message of `data`, close uses `code` with `data` as the reason, encoded writes
// ready-made frame bytes, and drop, stall and stop end the writer. `code` matters only for close.
struct Outgoing {
    enum class Kind { text, binary, close, drop, stall, stop, encoded };
    Kind kind = Kind::text;
    std::string data;
    std::uint16_t code = 1000;
    std::shared_ptr<const std::string> encoded{};  // whole frames, for Kind::encoded
};

// A server's frame (never masked), header and payload; `first` is the byte
// with FIN and the opcode (0x81: a whole text message).
void append_frame(std::string& out, std::string_view payload, unsigned char first = 0x81) {
    // The length goes in one of three forms. Under 126 it is the second byte itself. Up to 65535
    // it is 126 followed by two big-endian bytes. Anything larger is 127 followed by eight.
    // Example: a 300-byte text payload starts 0x81, 126, 0x01, 0x2c. The mask bit is never set.
    out += static_cast<char>(first);
    const std::uint64_t n = payload.size();
    if (n < 126) {
        out += static_cast<char>(n);
    } else if (n <= 0xffff) {
        out += static_cast<char>(126);
        for (int shift : {8, 0}) out += static_cast<char>((n >> shift) & 0xff);
    } else {
        out += static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xff);
    }
    out += payload;
}

// The frames of "one_write" steps, encoded once when the service starts so
// that a benchmark measures the client and not this service. Keyed by the
// step's JSON text.
std::map<std::string, std::shared_ptr<const std::string>>& encoded_bursts() {
    // A function-local static shared by every connection of the process. prepare_bursts fills it
    // at registration, and encode_burst adds any step it misses.
    static std::map<std::string, std::shared_ptr<const std::string>> bursts;
    return bursts;
}

Json fill(const Json& value, const Json& vars);

// Identical steps share one buffer because the key is the step's dump. Each copy is filled with
// only "i" in its vars, not the connection's values. Example: repeat 3 gives three whole text
// frames for i = 0, 1, 2, concatenated. A repeat of 0 or less gives an empty buffer.
std::shared_ptr<const std::string> encode_burst(const Json& step) {
    const std::string key = step.dump();
    auto& bursts = encoded_bursts();
    if (auto it = bursts.find(key); it != bursts.end()) return it->second;
    auto frames = std::make_shared<std::string>();
    const long repeat = step.value("repeat", 1L);
    const Json& send = step["send"];
    for (long i = 0; i < repeat; ++i) {
        Json vars = Json::object();
        vars["i"] = i;
        append_frame(*frames, mirvel::util::to_json_text(fill(send, vars)));
    }
    bursts.emplace(key, frames);
    return frames;
}

// Every "one_write" step anywhere in the scenario's agent section.
void prepare_bursts(const Json& value) {
    // Walks objects and arrays at any depth, so one_write steps under "connections", "default",
    // "on_connect" or a rule's "reply" are all encoded ahead of time.
    if (value.is_object()) {
        if (value.contains("send") && value.value("one_write", false)) encode_burst(value);
        for (const auto& [key, member] : value.items()) prepare_bursts(member);
    } else if (value.is_array()) {
        for (const auto& item : value) prepare_bursts(item);
    }
}

// Shared through shared_ptr by the reader loop in serve_agent, the writer coroutine and every
// running step list, so it lives until the last of them ends. `ended` is read by the reader loop
// and by run_steps and set by the writer and the reader.
struct AgentConnection {
    AgentConnection(Context& c, int n, Json s, beast::tcp_stream stream)
        : ctx(c), number(n), script(std::move(s)), ws(std::move(stream)) {}

    Context& ctx;
    int number;
    Json script;
    WsStream ws;
    Json vars = Json::object();  // values for the "{name}" placeholders
    mirvel::util::AsyncQueue<Outgoing> out;
    bool ended = false;    // no more frames go out
    bool stalled = false;  // holding the socket open without reading or writing
    // How often each "on_message" rule has fired, by rule index. react sizes it on first use.
    std::vector<int> rule_uses;
    // One signal per started step list, on_connect included. Entries are never removed, so the
    // vector grows with each reply.
    std::vector<std::shared_ptr<asio::cancellation_signal>> replies;

    // "service" and "connection" are set first, so an entry member of the same name overwrites
    // them.
    void record(Json entry) {
        Json full = Json::object();
        full["service"] = "agent";
        full["connection"] = number;
        for (auto& [k, v] : entry.items()) full[k] = v;
        ctx.recorder->record(full);
    }
};

// Counts every upgrade request served by the process from 1, refused ones included.
int next_connection_number() {
    static int count = 0;
    return ++count;
}

// The script of connection `number`: "connections"[number-1], else "default",
// else (without "connections") the whole section.
Json script_for(const Json& agent, int number) {
    // Example: with two "connections", connection 3 gets "default" if present, else an empty
    // script. A "connections" that is not an array makes the whole section the script.
    if (!agent.is_object()) return Json::object();
    const Json* list = mirvel::util::member(agent, "connections");
    if (!list || !list->is_array()) return agent;
    if (number >= 1 && static_cast<std::size_t>(number) <= list->size()) return (*list)[number - 1];
    if (const Json* d = mirvel::util::member(agent, "default")) return *d;
    return Json::object();
}

// `pos` skips past the inserted text, so a replacement that contains the placeholder is not
// scanned again.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
        text.replace(pos, from.size(), to);
    return text;
}

// Fills "{name}" placeholders in every string (keys included) from `vars`.
Json fill(const Json& value, const Json& vars) {
    // Strings without '{' come back untouched. Each var then replaces its "{name}" through
    // text_form. Placeholders with no matching var stay as written, and non-string values are
    // never changed. Two keys that fill to the same text collapse into one member, the later one
    // winning.
    if (value.is_string()) {
        std::string s = value.get<std::string>();
        if (s.find('{') == std::string::npos) return value;
        for (auto& [k, v] : vars.items()) s = replace_all(s, "{" + k + "}", mirvel::util::text_form(v));
        return s;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& item : value) out.push_back(fill(item, vars));
        return out;
    }
    if (value.is_object()) {
        Json out = Json::object();
        for (auto& [k, v] : value.items()) out[fill(Json(k), vars).get<std::string>()] = fill(v, vars);
        return out;
    }
    return value;
}

// Every member of `pattern` equals the one of `message` (objects compared the same way).
bool matches(const Json& pattern, const Json& message) {
    // Objects match partially: the message may have extra members, and nested objects follow the
    // same rule. Arrays and scalars must be equal. An empty pattern object matches any object,
    // which is what react uses when a rule has no "match".
    if (pattern.is_object()) {
        if (!message.is_object()) return false;
        for (auto& [k, v] : pattern.items()) {
            const Json* m = mirvel::util::member(message, k);
            if (!m || !matches(v, *m)) return false;
        }
        return true;
    }
    return pattern == message;
}

// Characters that are not hex digits are skipped, so "81 05" and "81:05" both give two bytes. A
// last unpaired digit is dropped: "810" gives one byte.
std::string from_hex(const std::string& hex) {
    std::string out;
    std::string digits;
    for (char c : hex)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    return out;
}

// Runs one list of steps; frames go through the connection's writer in order.
asio::awaitable<void> run_steps(std::shared_ptr<AgentConnection> conn, Json steps, Json vars) {
    // In each step, the first key found in this order decides what happens: sleep_ms, one_write
    // send, send, text, binary, binary_hex, raw_hex, close, drop, stall. A step with none of them
    // is ignored. `ended` is checked before every step, so the list stops once the writer has
    // dropped or stalled or the reader has finished.
    if (!steps.is_array()) co_return;
    for (const Json& raw_step : steps) {
        if (conn->ended) co_return;
        if (!raw_step.is_object()) continue;
        const Json step = raw_step;
        if (const Json* ms = mirvel::util::member(step, "sleep_ms")) {
            co_await sleep_for(milliseconds(ms->get<long>()));
            continue;
        }
        // The burst is looked up under the same dump key prepare_bursts used. All repeats then
        // reach the socket in one write instead of one Beast write per message.
        if (mirvel::util::member(step, "send") && step.value("one_write", false)) {
            Outgoing burst;
            burst.kind = Outgoing::Kind::encoded;
            burst.encoded = encode_burst(step);
            conn->out.push(std::move(burst));
            continue;
        }
        if (const Json* send = mirvel::util::member(step, "send")) {
            const long repeat = step.value("repeat", 1L);
            // The pushes happen with no suspension between them, so frames from another running
            // list cannot land among these copies.
            for (long i = 0; i < repeat; ++i) {
                Json v = vars;
                v["i"] = i;
                conn->out.push({Outgoing::Kind::text, mirvel::util::to_json_text(fill(*send, v))});
            }
            continue;
        }
        if (const Json* text = mirvel::util::member(step, "text")) {
            // The filled value must be a string, or get throws.
            std::string frame = fill(*text, vars).get<std::string>();
            // One frame holding the text many times over (frames beyond a size limit).
            if (const long times = step.value("repeat_text", 1L); times > 1) {
                std::string piece = std::move(frame);
                // Example: "ab" with repeat_text 3 becomes one frame of "ababab".
                frame.reserve(piece.size() * static_cast<std::size_t>(times));
                for (long i = 0; i < times; ++i) frame += piece;
            }
            if (const long size = step.value("fragment_bytes", 0L); size > 0) {
                // One message in fragments of that many bytes (the last may be shorter).
                auto frames = std::make_shared<std::string>();
                const auto piece = static_cast<std::size_t>(size);
                // The first fragment carries the text opcode and later ones the continuation
                // opcode 0, and only the last has FIN. Example: 10 bytes with fragment_bytes 4
                // gives frames at 0 (0x01), 4 (0x00) and 8 (0x80, two bytes). Testing `at == 0`
                // makes an empty text still send one frame, 0x81 with no payload.
                for (std::size_t at = 0; at == 0 || at < frame.size(); at += piece) {
                    const bool last = at + piece >= frame.size();
                    const unsigned char opcode = at == 0 ? 0x01 : 0x00;
                    append_frame(*frames, std::string_view(frame).substr(at, piece), last ? 0x80 | opcode : opcode);
                }
                Outgoing fragments;
                fragments.kind = Outgoing::Kind::encoded;
                fragments.encoded = std::move(frames);
                conn->out.push(std::move(fragments));
                continue;
            }
            conn->out.push({Outgoing::Kind::text, std::move(frame)});
            continue;
        }
        if (const Json* bin = mirvel::util::member(step, "binary")) {
            // The string's bytes are sent as they are, without filling placeholders.
            conn->out.push({Outgoing::Kind::binary, bin->get<std::string>()});
            continue;
        }
        if (const Json* hex = mirvel::util::member(step, "binary_hex")) {
            conn->out.push({Outgoing::Kind::binary, from_hex(hex->get<std::string>())});
            continue;
        }
        if (const Json* hex = mirvel::util::member(step, "raw_hex")) {
            // Bytes straight onto the socket: frames as no well-behaved service writes them.
            Outgoing raw;
            raw.kind = Outgoing::Kind::encoded;
            raw.encoded = std::make_shared<const std::string>(from_hex(hex->get<std::string>()));
            conn->out.push(std::move(raw));
            continue;
        }
        if (const Json* code = mirvel::util::member(step, "close")) {
            // The reason defaults to empty, and the code is cast to 16 bits. Once the close
            // handshake is done, the writer stops.
            conn->out.push({Outgoing::Kind::close, step.value("reason", std::string()),
                            static_cast<std::uint16_t>(code->get<int>())});
            continue;
        }
        // Drop and stall are queued like frames, so they take effect only after everything queued
        // before them is written.
        if (mirvel::util::is_truthy_member(step, "drop")) {
            conn->out.push(Outgoing{Outgoing::Kind::drop, {}, 1000});
            continue;
        }
        if (mirvel::util::is_truthy_member(step, "stall")) {
            conn->out.push(Outgoing{Outgoing::Kind::stall, {}, 1000});
            continue;
        }
    }
}

// Each list runs as its own detached coroutine, so on_connect and several replies can run at once,
// interleaving wherever one waits. The stored signal lets stop_replies cancel it later.
void start_steps(const std::shared_ptr<AgentConnection>& conn, const Json& steps, const Json& vars) {
    auto signal = std::make_shared<asio::cancellation_signal>();
    conn->replies.push_back(signal);
    asio::co_spawn(conn->ctx.executor, run_steps(conn, steps, vars),
                   asio::bind_cancellation_slot(signal->slot(), asio::detached));
}

// The signals stay with the connection, which outlives every reply: a reply's
// frame refers to its signal until it has ended.
void stop_replies(AgentConnection& conn) {
    // Emitted on every stored signal, including those of lists that have already finished.
    for (auto& s : conn.replies) s->emit(asio::cancellation_type::terminal);
}

// The only coroutine that writes frames, so frames from concurrent lists go out one at a time in
// queue order. After a write error it returns, and later queue items are never written.
asio::awaitable<void> write_frames(std::shared_ptr<AgentConnection> conn) {
    while (true) {
        Outgoing o = co_await conn->out.pop();
        beast::error_code ec;
        switch (o.kind) {
            case Outgoing::Kind::text:
            case Outgoing::Kind::binary:
                // Sets the opcode used for the next message.
                conn->ws.text(o.kind == Outgoing::Kind::text);
                co_await conn->ws.async_write(asio::buffer(o.data), asio::redirect_error(asio::use_awaitable, ec));
                if (ec) co_return;
                continue;
            case Outgoing::Kind::encoded:
                // Straight onto the socket, beside Beast: frames it would have
                // written the same way.
                co_await asio::async_write(beast::get_lowest_layer(conn->ws), asio::buffer(*o.encoded),
                                           asio::redirect_error(asio::use_awaitable, ec));
                if (ec) co_return;
                continue;
            case Outgoing::Kind::close:
                co_await conn->ws.async_close(websocket::close_reason(static_cast<websocket::close_code>(o.code), o.data),
                                              asio::redirect_error(asio::use_awaitable, ec));
                co_return;
            case Outgoing::Kind::drop:
                // Gone without a close frame, as a crashed service or a broken network would be.
                conn->ended = true;
                // Closing the socket makes the reader's pending read fail, so serve_agent records
                // "disconnected".
                beast::get_lowest_layer(conn->ws).socket().close(ec);
                co_return;
            case Outgoing::Kind::stall: {
                // Stop reading and writing but keep the socket open: a close
                // frame from the client is never answered.
                conn->ended = true;
                conn->stalled = true;
                // The cancel ends the reader's pending read. Because `stalled` is set, the reader
                // returns without recording or closing, and this 60-second wait keeps the
                // connection, and so the socket, alive.
                beast::get_lowest_layer(conn->ws).socket().cancel(ec);
                co_await sleep_for(std::chrono::seconds(60));
                co_return;
            }
            case Outgoing::Kind::stop:
                // Queued by serve_agent once reading has ended, behind whatever frames were still
                // queued.
                co_return;
        }
    }
}

// "json" is null when the data does not parse. Binary frames are parsed too.
Json frame_record(const std::string& data, bool binary) {
    Json entry = Json::object();
    entry["event"] = "frame";
    entry["opcode"] = binary ? "binary" : "text";
    entry["text"] = mirvel::util::valid_utf8(data);
    auto parsed = mirvel::util::parse_json(data);
    entry["json"] = parsed ? *parsed : Json(nullptr);
    return entry;
}

// Starts the replies of the first rule of "on_message" that matches `message`.
void react(const std::shared_ptr<AgentConnection>& conn, const Json& message) {
    // Only the first rule that matches and still has uses left fires. "times" defaults to -1,
    // meaning unlimited, and 0 disables the rule. With "stop_others", every running list is
    // cancelled before the new reply starts. The reply sees the connection's vars plus message_id,
    // query and type copied from the message.
    const Json* rules = mirvel::util::member(conn->script, "on_message");
    if (!rules || !rules->is_array()) return;
    conn->rule_uses.resize(rules->size(), 0);
    for (std::size_t i = 0; i < rules->size(); ++i) {
        const Json& rule = (*rules)[i];
        const long times = rule.value("times", -1L);
        if (times >= 0 && conn->rule_uses[i] >= times) continue;
        if (!matches(rule.value("match", Json::object()), message)) continue;
        ++conn->rule_uses[i];
        if (rule.value("stop_others", false)) stop_replies(*conn);
        Json vars = conn->vars;
        for (const char* key : {"message_id", "query", "type"})
            if (const Json* v = mirvel::util::member(message, key)) vars[key] = *v;
        start_steps(conn, rule.value("reply", Json::array()), vars);
        return;
    }
}

// Answers with a plain HTTP response instead of the upgrade, then shuts down the send side. Write
// and shutdown errors are ignored.
asio::awaitable<void> refuse(beast::tcp_stream& stream, const Request& req, int status, const std::string& body) {
    Response res{static_cast<http::status>(status), req.version()};
    res.set(http::field::content_type, "text/plain");
    res.keep_alive(false);
    res.body() = body;
    res.prepare_payload();
    beast::error_code ec;
    co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
}

asio::awaitable<void> serve_agent(Context& ctx, beast::tcp_stream stream, Request req) {
    const int number = next_connection_number();
    const Json script = script_for(mirvel::util::member(ctx.scenario, "agent") ? ctx.scenario["agent"] : Json(),
                                   number);
    const Json params = parse_query(request_query(req));
    auto conn = std::make_shared<AgentConnection>(ctx, number, script, std::move(stream));

    const std::string path = request_path(req);
    const auto slash = path.rfind('/');
    conn->vars["connection"] = number;
    conn->vars["upgrade_target"] = std::string(req.target());
    // Example: connection 4 with no thread_id parameter gets "fake-thread-4".
    conn->vars["thread_id"] = params.value("thread_id", "fake-thread-" + std::to_string(number));
    // Without a user_id parameter, the last path segment is used: "/agent/u42" gives "u42", and
    // "/agent/" gives an empty string.
    conn->vars["user_id"] = params.contains("user_id") ? params["user_id"].get<std::string>()
                                                       : path.substr(slash == std::string::npos ? 0 : slash + 1);

    Json upgrade = Json::object();
    upgrade["event"] = "upgrade";
    upgrade["path"] = path;
    upgrade["query"] = request_query(req);
    upgrade["params"] = params;
    upgrade["headers"] = request_headers(req);

    // The delay applies to refused connections too, and the upgrade is recorded only after it.
    if (const Json* ms = mirvel::util::member(script, "delay_accept_ms"))
        co_await sleep_for(milliseconds(ms->get<long>()));

    int refused = script.value("refuse", 0);
    // Any listed token equal to the userToken parameter sets 401, overriding a "refuse" status.
    if (const Json* rejected = mirvel::util::member(script, "reject_tokens"); rejected && rejected->is_array()) {
        for (const auto& t : *rejected)
            if (params.contains("userToken") && t == params["userToken"]) refused = 401;
    }
    if (refused > 0) {
        upgrade["refused"] = refused;
        conn->record(upgrade);
        co_await refuse(beast::get_lowest_layer(conn->ws), req, refused,
                        script.value("refuse_body", std::string("refused")));
        co_return;
    }
    conn->record(upgrade);

    // The handshake must finish within 5 seconds. There is no idle timeout and there are no pings,
    // so a silent client stays connected and no unscripted ping frames appear.
    websocket::stream_base::timeout opt{};
    opt.handshake_timeout = std::chrono::seconds(5);
    opt.idle_timeout = websocket::stream_base::none();
    opt.keep_alive_pings = false;
    conn->ws.set_option(opt);
    beast::error_code ec;
    co_await conn->ws.async_accept(req, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;

    // The writer starts before on_connect, so frames queued by its steps flow at once.
    asio::co_spawn(ctx.executor, write_frames(conn), asio::detached);
    start_steps(conn, script.value("on_connect", Json::array()), conn->vars);

    // `ended` is checked only between reads, so drop and stall end the loop by making the pending
    // read fail.
    while (!conn->ended) {
        beast::flat_buffer buffer;
        co_await conn->ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
        const std::string data = beast::buffers_to_string(buffer.data());
        const bool binary = !conn->ws.got_text();
        conn->record(frame_record(data, binary));
        // Binary frames are recorded but never matched. Text frames reach react only if they parse
        // as a JSON object.
        if (binary) continue;
        if (auto parsed = mirvel::util::parse_json(data); parsed && parsed->is_object()) react(conn, *parsed);
    }
    // A stalled connection is neither recorded as ended nor stopped, which leaves the writer's
    // wait holding it open.
    if (conn->stalled) co_return;
    conn->ended = true;
    Json end = Json::object();
    // websocket::error::closed means the client finished a closing handshake, so its code and
    // reason are available.
    if (ec == websocket::error::closed) {
        end["event"] = "closed";
        end["code"] = conn->ws.reason().code;
        end["reason"] = std::string(conn->ws.reason().reason.c_str());
    } else {
        end["event"] = "disconnected";
        end["error"] = ec.message();
    }
    conn->record(end);
    stop_replies(*conn);
    conn->out.push(Outgoing{Outgoing::Kind::stop, {}, 1000});
}

}  // namespace

void register_agent_service(Router& router, Context& ctx) {
    // Bursts are encoded once at registration, before any connection can use them.
    if (const Json* agent = mirvel::util::member(ctx.scenario, "agent")) prepare_bursts(*agent);
    // Every upgrade request, whatever its path, is served by serve_agent.
    router.set_upgrade_handler(
        [](Context& ctx, beast::tcp_stream stream, Request req) { return serve_agent(ctx, std::move(stream), std::move(req)); });
}

}  // namespace fakes
