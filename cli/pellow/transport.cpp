#include "pellow/transport.hpp"

#include "pellow/wire.hpp"
#include "http/tls.hpp"
#include "util/async.hpp"
#include "util/scope_exit.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/version.hpp>
#include <boost/beast/websocket/error.hpp>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <array>
#include <cstring>
#include <deque>
#include <random>
#include <stdexcept>

namespace mirvel::pellow {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using ws_error = beast::websocket::error;

// One read of the socket asks for at least this much: a stream of small
// messages then costs one loop round per piece, not one per message.
constexpr std::size_t READ_PIECE = 64 * 1024;
constexpr char WEBSOCKET_GUID[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr char CONNECTION_CLOSED[] = "WebSocket connection closed";

enum Opcode : unsigned { CONTINUATION = 0x0, TEXT = 0x1, BINARY = 0x2, CLOSE = 0x8, PING = 0x9, PONG = 0xA };

// Close statuses as the service may send them (1005 and 1006 never travel).
constexpr std::uint16_t CLOSE_NORMAL = 1000, CLOSE_GOING_AWAY = 1001, CLOSE_NONE = 0;

std::string base64(const unsigned char* data, std::size_t size) {
    std::string out(4 * ((size + 2) / 3), '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    return out;
}

std::string make_websocket_key() {
    std::array<unsigned char, 16> raw{};
    if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1)
        throw std::runtime_error("WebSocket handshake failed: no random bytes for the key");
    return base64(raw.data(), raw.size());
}

std::string expected_accept(const std::string& key) {
    const std::string text = key + WEBSOCKET_GUID;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha1(), nullptr);
    return base64(digest, size);
}

bool is_valid_close_code(std::uint16_t code) {
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

std::string closed_text(std::uint16_t code, std::string_view reason) {
    std::string text = "connection closed by the service with code " + std::to_string(code);
    if (!reason.empty()) text += ": " + std::string(reason);
    return text;
}

std::string read_failure_text(const error_code& ec) {
    if (ec == asio::error::eof || ec == asio::error::connection_reset || ec == ssl::error::stream_truncated)
        return "connection closed without a close frame (" + ec.message() + ")";
    return ec.message();
}

// XORs the payload with the frame's mask key, eight bytes at a time.
void apply_mask(std::string& payload, std::uint32_t key) {
    std::uint64_t wide = (std::uint64_t{key} << 32) | key;
    std::size_t i = 0;
    for (; i + 8 <= payload.size(); i += 8) {
        std::uint64_t chunk;
        std::memcpy(&chunk, payload.data() + i, 8);
        chunk ^= wide;
        std::memcpy(payload.data() + i, &chunk, 8);
    }
    unsigned char bytes[4];
    std::memcpy(bytes, &key, 4);
    for (std::size_t k = 0; i < payload.size(); ++i, ++k) payload[i] = static_cast<char>(payload[i] ^ bytes[k % 4]);
}

template <typename Stream>
class WsTransport final : public Transport {
public:
    template <typename... Args>
    explicit WsTransport(Args&&... args) : stream_(std::forward<Args>(args)...), buf_(2 * READ_PIECE) {}

    Stream& stream() { return stream_; }

    // The upgrade request and its reply. Bytes the service sent right behind
    // the reply stay for the first read.
    asio::awaitable<void> handshake(const Endpoint& endpoint) {
        http::request<http::empty_body> req{http::verb::get, endpoint.target, 11};
        req.set(http::field::host, endpoint.host_field);
        req.set(http::field::upgrade, "websocket");
        req.set(http::field::connection, "Upgrade");
        const std::string key = make_websocket_key();
        req.set(http::field::sec_websocket_key, key);
        req.set(http::field::sec_websocket_version, "13");
        req.set(http::field::user_agent, BOOST_BEAST_VERSION_STRING);
        error_code ec;
        co_await http::async_write(stream_, req, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) throw std::runtime_error("WebSocket handshake failed: " + ec.message());

        beast::flat_buffer buffer;
        http::response_parser<http::empty_body> parser;
        co_await http::async_read_header(stream_, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) throw std::runtime_error("WebSocket handshake failed: " + ec.message());
        const auto& res = parser.get();
        if (res.result() != http::status::switching_protocols)
            throw std::runtime_error("server rejected WebSocket connection: HTTP " + std::to_string(res.result_int()));
        error_code bad;
        if (!http::token_list{res[http::field::connection]}.exists("upgrade")) bad = ws_error::no_connection_upgrade;
        else if (!http::token_list{res[http::field::upgrade]}.exists("websocket")) bad = ws_error::no_upgrade_websocket;
        else if (res.count(http::field::sec_websocket_accept) != 1) bad = ws_error::no_sec_accept;
        else if (res[http::field::sec_websocket_accept] != expected_accept(key)) bad = ws_error::bad_sec_accept;
        if (bad) throw std::runtime_error("WebSocket handshake failed: " + bad.message());

        const auto rest = buffer.data();
        if (rest.size() > buf_.size()) buf_.resize(rest.size() + READ_PIECE);
        asio::buffer_copy(asio::buffer(buf_), rest);
        end_ = rest.size();
    }

    asio::awaitable<Received> read() override {
        Received r;
        if (read_over_) {
            r.end = Received::End::failure;
            r.error = read_failure_text(read_ec_ ? read_ec_ : make_error_code(ws_error::closed));
            co_return r;
        }
        // The previous batch's views are done with: its bytes can go.
        joined_.clear();
        compact();
        while (true) {
            // Every whole frame in the buffer.
            while (true) {
                const std::size_t avail = end_ - begin_;
                const auto* p = reinterpret_cast<const unsigned char*>(buf_.data() + begin_);
                if (avail < 2) {
                    needed_ = 2;
                    break;
                }
                const bool fin = p[0] & 0x80;
                const unsigned op = p[0] & 0x0f;
                if (p[0] & 0x70) co_return fail(std::move(r), ws_error::bad_reserved_bits);
                if (p[1] & 0x80) co_return fail(std::move(r), ws_error::bad_masked_frame);
                std::uint64_t len = p[1] & 0x7f;
                std::size_t head = 2;
                if (len == 126) {
                    if (avail < 4) {
                        needed_ = 4;
                        break;
                    }
                    len = (std::uint64_t{p[2]} << 8) | p[3];
                    head = 4;
                } else if (len == 127) {
                    if (avail < 10) {
                        needed_ = 10;
                        break;
                    }
                    len = 0;
                    for (int k = 0; k < 8; ++k) len = (len << 8) | p[2 + k];
                    if (len >> 63) co_return fail(std::move(r), ws_error::bad_size);
                    head = 10;
                }
                if (op >= CLOSE) {
                    if (op != CLOSE && op != PING && op != PONG) co_return fail(std::move(r), ws_error::bad_opcode);
                    if (!fin) co_return fail(std::move(r), ws_error::bad_control_fragment);
                    if (len > 125) co_return fail(std::move(r), ws_error::bad_control_size);
                } else {
                    if (op != CONTINUATION && op != TEXT && op != BINARY) co_return fail(std::move(r), ws_error::bad_opcode);
                    if (op == CONTINUATION && !in_message_) co_return fail(std::move(r), ws_error::bad_continuation);
                    if (op != CONTINUATION && in_message_) co_return fail(std::move(r), ws_error::bad_data_frame);
                    const std::size_t so_far = op == CONTINUATION ? fragments_.size() : 0;
                    if (len > MAX_MESSAGE_BYTES - so_far) co_return fail(std::move(r), ws_error::message_too_big);
                }
                if (avail < head + len) {
                    needed_ = head + static_cast<std::size_t>(len);
                    break;
                }
                const std::string_view payload(buf_.data() + begin_ + head, static_cast<std::size_t>(len));
                begin_ += head + static_cast<std::size_t>(len);

                if (op == TEXT || op == BINARY) {
                    if (fin) {
                        if (op == TEXT && !is_valid_utf8(payload))
                            co_return fail(std::move(r), ws_error::bad_frame_payload);
                        r.frames.push_back(Frame{payload, op == BINARY});
                    } else {
                        in_message_ = true;
                        fragments_binary_ = op == BINARY;
                        fragments_.assign(payload);
                    }
                } else if (op == CONTINUATION) {
                    fragments_ += payload;
                    if (fin) {
                        in_message_ = false;
                        if (!fragments_binary_ && !is_valid_utf8(fragments_))
                            co_return fail(std::move(r), ws_error::bad_frame_payload);
                        joined_.push_back(std::move(fragments_));
                        fragments_.clear();
                        r.frames.push_back(Frame{joined_.back(), fragments_binary_});
                    }
                } else if (op == PING) {
                    // The views of this batch stay valid: a write leaves the buffer alone.
                    // No pong once the connection is closing (write_frame sends none).
                    std::string copy(payload);
                    co_await write_frame(PONG, std::move(copy));
                } else if (op == CLOSE) {
                    co_return co_await on_close(std::move(r), payload);
                }
            }
            if (!r.frames.empty()) co_return r;

            // More bytes: room for the rest of the frame under way and a whole piece.
            compact();
            const std::size_t want = std::max(needed_, end_ + READ_PIECE);
            if (buf_.size() < want) buf_.resize(want);
            error_code ec;
            const std::size_t n = co_await stream_.async_read_some(asio::buffer(buf_.data() + end_, buf_.size() - end_),
                                                                   asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                open_ = false;
                finish_reading(ec);
                r.end = Received::End::failure;
                r.error = read_failure_text(ec);
                co_return r;
            }
            end_ += n;
        }
    }

    asio::awaitable<void> write_text(std::string text) override {
        if (!open_ || close_sent_) throw std::runtime_error(CONNECTION_CLOSED);
        const error_code ec = co_await write_frame(TEXT, std::move(text));
        // Closed while this writer waited for its turn: the message never went.
        if (ec == ws_error::closed) throw std::runtime_error(CONNECTION_CLOSED);
        if (ec == asio::error::operation_aborted) {
            // Cancellation of the sender itself propagates as such.
            const auto state = co_await asio::this_coro::cancellation_state;
            if (state.cancelled() != asio::cancellation_type::none) throw boost::system::system_error(ec);
        }
        if (ec) throw std::runtime_error(std::string(CONNECTION_CLOSED) + " (" + ec.message() + ")");
    }

    asio::awaitable<error_code> close_handshake() override {
        if (read_over_ || !open_ || close_sent_) co_return make_error_code(ws_error::closed);
        std::string status{static_cast<char>(CLOSE_NORMAL >> 8), static_cast<char>(CLOSE_NORMAL & 0xff)};
        const error_code ec = co_await write_frame(CLOSE, std::move(status));
        open_ = false;
        if (ec) co_return ec;
        // The reading side takes the service's closing frame (or sees the end).
        co_await read_ended_.wait();
        co_return read_ec_;
    }

    void drop() override {
        open_ = false;
        // A closing handshake waiting for the reading side ends now, read or not.
        if (!read_over_) finish_reading(asio::error::operation_aborted);
        error_code ec;
        beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_both, ec);
        beast::get_lowest_layer(stream_).socket().close(ec);
    }

private:
    void compact() {
        if (begin_ == end_) {
            begin_ = end_ = 0;
            // A huge message is not kept in memory after it has gone by.
            if (buf_.size() > 4 * READ_PIECE && !in_message_) std::vector<char>(2 * READ_PIECE).swap(buf_);
            return;
        }
        if (begin_ > 0) {
            std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
    }

    void finish_reading(const error_code& ec) {
        read_over_ = true;
        read_ec_ = ec;
        read_ended_.set();
    }

    Received fail(Received r, ws_error e) {
        const error_code ec = make_error_code(e);
        open_ = false;
        finish_reading(ec);
        r.end = Received::End::failure;
        r.error = ec.message();
        return r;
    }

    // The service's closing frame: answered (unless this side began the
    // closing), then the reading side is over.
    asio::awaitable<Received> on_close(Received r, std::string_view payload) {
        std::uint16_t code = CLOSE_NONE;
        std::string_view reason;
        if (payload.size() == 1) co_return fail(std::move(r), ws_error::bad_close_size);
        if (payload.size() >= 2) {
            code = static_cast<std::uint16_t>((static_cast<unsigned char>(payload[0]) << 8) |
                                              static_cast<unsigned char>(payload[1]));
            if (!is_valid_close_code(code)) co_return fail(std::move(r), ws_error::bad_close_code);
            reason = payload.substr(2);
            if (!is_valid_utf8(reason)) co_return fail(std::move(r), ws_error::bad_close_payload);
        }
        const bool answered = close_sent_;
        // The texts of this batch live in the buffer, which a write leaves alone.
        const std::string text = closed_text(code, reason);
        if (!answered) {
            // Not sent when this side's own closing frame takes its turn first.
            std::string echo;
            if (code != CLOSE_NONE) echo = std::string(payload.substr(0, 2));
            co_await write_frame(CLOSE, std::move(echo));
        }
        open_ = false;
        finish_reading(error_code{});
        const bool normal = code == CLOSE_NONE || code == CLOSE_NORMAL || code == CLOSE_GOING_AWAY;
        if (answered || normal) {
            r.end = Received::End::normal_close;
        } else {
            r.end = Received::End::failure;
            r.error = text;
        }
        co_return r;
    }

    // One masked frame. This is the one place that serialises writes on the
    // socket: every writer (a message of the client, a pong or the closing
    // frame of the reading side, the closing handshake) waits here for its
    // turn, so frames never interleave. A writer cancelled while it waits
    // leaves without the turn; one cancelled while it writes gives the turn
    // back only when the socket write has ended, so the next frame never races
    // it. Nothing goes after a closing frame or after a failed write (which may
    // have left half a frame): such calls return ws_error::closed.
    asio::awaitable<error_code> write_frame(unsigned opcode, std::string payload) {
        while (writing_) co_await write_turn_.park();
        writing_ = true;
        const util::ScopeExit release([this]() noexcept {
            writing_ = false;
            write_turn_.wake_all();
        });
        if (!open_ || close_sent_) co_return make_error_code(ws_error::closed);
        if (opcode == CLOSE) close_sent_ = true;

        unsigned char header[14];
        std::size_t size = 0;
        header[size++] = static_cast<unsigned char>(0x80 | opcode);
        const std::uint64_t n = payload.size();
        if (n < 126) {
            header[size++] = static_cast<unsigned char>(0x80 | n);
        } else if (n <= 0xffff) {
            header[size++] = 0x80 | 126;
            header[size++] = static_cast<unsigned char>(n >> 8);
            header[size++] = static_cast<unsigned char>(n & 0xff);
        } else {
            header[size++] = 0x80 | 127;
            for (int shift = 56; shift >= 0; shift -= 8) header[size++] = static_cast<unsigned char>((n >> shift) & 0xff);
        }
        const std::uint32_t key = static_cast<std::uint32_t>(mask_keys_());
        std::memcpy(header + size, &key, 4);
        size += 4;
        apply_mask(payload, key);

        error_code ec;
        const std::array<asio::const_buffer, 2> buffers{asio::buffer(header, size), asio::buffer(payload)};
        co_await asio::async_write(stream_, buffers, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) open_ = false;
        co_return ec;
    }

    Stream stream_;
    std::vector<char> buf_;        // bytes read; [begin_, end_) not yet taken
    std::size_t begin_ = 0, end_ = 0;
    std::size_t needed_ = 2;       // bytes from begin_ that the next frame needs
    std::string fragments_;        // the message under way, when it comes in pieces
    bool in_message_ = false;
    bool fragments_binary_ = false;
    std::deque<std::string> joined_;  // this batch's joined messages (stable addresses)
    bool open_ = true;             // writes allowed
    bool close_sent_ = false;      // a closing frame has taken its turn to write
    bool read_over_ = false;
    error_code read_ec_;
    util::Event read_ended_;
    bool writing_ = false;         // a frame is being written; other writers wait
    util::WaitList write_turn_;
    std::mt19937 mask_keys_{std::random_device{}()};
};

using PlainTransport = WsTransport<beast::tcp_stream>;
using TlsTransport = WsTransport<ssl::stream<beast::tcp_stream>>;

// What an opening needs to survive the time-out handler.
struct Opening {
    explicit Opening(const asio::any_io_executor& ex) : resolver(ex) {}
    tcp::resolver resolver;
    Transport* transport = nullptr;  // the transport being opened, once it exists
    bool timed_out = false;
};

asio::awaitable<void> tcp_connect(beast::tcp_stream& stream, Opening& opening, const Endpoint& endpoint) {
    error_code ec;
    auto results = co_await opening.resolver.async_resolve(endpoint.host, endpoint.port,
                                                           asio::redirect_error(asio::use_awaitable, ec));
    if (ec) throw std::runtime_error("cannot resolve " + endpoint.host + ": " + ec.message());
    co_await stream.async_connect(results, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) throw std::runtime_error("cannot connect to " + endpoint.host_field + ": " + ec.message());
    stream.socket().set_option(tcp::no_delay(true), ec);
}

asio::awaitable<std::unique_ptr<Transport>> open_steps(std::shared_ptr<Opening> opening, Endpoint endpoint) {
    const auto ex = co_await asio::this_coro::executor;
    if (!endpoint.secure) {
        auto t = std::make_unique<PlainTransport>(ex);
        opening->transport = t.get();
        co_await tcp_connect(t->stream(), *opening, endpoint);
        co_await t->handshake(endpoint);
        co_return t;
    }
    auto t = std::make_unique<TlsTransport>(ex, mirvel::http::tls_client_context());
    opening->transport = t.get();
    co_await tcp_connect(beast::get_lowest_layer(t->stream()), *opening, endpoint);
    auto& tls = t->stream();
    if (!mirvel::http::expect_peer(tls, endpoint.host))
        throw std::runtime_error("SSL set-up failed: cannot set the server name");
    error_code ec;
    co_await tls.async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) throw std::runtime_error("SSL handshake failed: " + ec.message());
    co_await t->handshake(endpoint);
    co_return t;
}

}  // namespace

Endpoint parse_ws_url(const std::string& url) {
    Endpoint e;
    std::string rest;
    if (url.rfind("wss://", 0) == 0) {
        e.secure = true;
        rest = url.substr(6);
    } else if (url.rfind("ws://", 0) == 0) {
        rest = url.substr(5);
    } else {
        const auto colon = url.find("://");
        throw std::runtime_error("unsupported websocket URL scheme: " +
                                 (colon == std::string::npos ? std::string("(none)") : url.substr(0, colon)));
    }
    const auto path_start = rest.find_first_of("/?#");
    std::string authority = rest.substr(0, path_start);
    e.target = path_start == std::string::npos ? "/" : rest.substr(path_start);
    if (const auto hash = e.target.find('#'); hash != std::string::npos) e.target.erase(hash);
    if (e.target.empty() || e.target[0] != '/') e.target.insert(0, "/");
    if (const auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);

    std::string port;
    if (!authority.empty() && authority[0] == '[') {
        const auto close = authority.find(']');
        if (close == std::string::npos) throw std::runtime_error("invalid websocket URL: unclosed '[' in the host");
        e.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size() && authority[close + 1] == ':') port = authority.substr(close + 2);
    } else {
        const auto colon = authority.rfind(':');
        e.host = authority.substr(0, colon);
        if (colon != std::string::npos) port = authority.substr(colon + 1);
    }
    if (e.host.empty()) throw std::runtime_error("invalid websocket URL: no host");
    const std::string default_port = e.secure ? "443" : "80";
    e.port = port.empty() ? default_port : port;
    const std::string host_text = e.host.find(':') != std::string::npos ? "[" + e.host + "]" : e.host;
    e.host_field = e.port == default_port ? host_text : host_text + ":" + e.port;
    return e;
}

asio::awaitable<std::unique_ptr<Transport>> open_transport(Endpoint endpoint,
                                                           std::chrono::steady_clock::duration timeout) {
    const auto ex = co_await asio::this_coro::executor;
    auto opening = std::make_shared<Opening>(ex);
    // The deadline drops whatever step is under way; the handler holds only a
    // weak reference, so it is harmless once the opening is over.
    asio::steady_timer deadline(ex, timeout);
    deadline.async_wait([weak = std::weak_ptr<Opening>(opening)](error_code ec) {
        if (ec) return;
        if (auto o = weak.lock()) {
            o->timed_out = true;
            o->resolver.cancel();
            if (o->transport) o->transport->drop();
        }
    });
    std::unique_ptr<Transport> transport;
    std::exception_ptr failure;
    try {
        transport = co_await open_steps(opening, std::move(endpoint));
    } catch (...) {
        failure = std::current_exception();
    }
    deadline.cancel();
    opening->transport = nullptr;
    if (opening->timed_out) {
        // Lost the race against the deadline even when the last step succeeded.
        throw std::runtime_error("timed out during opening handshake");
    }
    if (failure) std::rethrow_exception(failure);
    co_return transport;
}

}  // namespace mirvel::pellow
