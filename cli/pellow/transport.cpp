#include "pellow/transport.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>

#include <stdexcept>

namespace mirvel::pellow {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

bool is_ip_address(const std::string& host) {
    error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

// Peer certificates are checked against the system's CA store; there is no
// way to turn that off.
ssl::context& tls_context() {
    static ssl::context ctx = [] {
        ssl::context c(ssl::context::tls_client);
        c.set_default_verify_paths();
        c.set_verify_mode(ssl::verify_peer);
        return c;
    }();
    return ctx;
}

std::string closed_text(const websocket::close_reason& reason) {
    std::string text = "connection closed by the service with code " + std::to_string(reason.code);
    if (!reason.reason.empty()) text += ": " + std::string(reason.reason.data(), reason.reason.size());
    return text;
}

bool is_normal_closure(const websocket::close_reason& reason) {
    return reason.code == websocket::close_code::none || reason.code == websocket::close_code::normal ||
           reason.code == websocket::close_code::going_away || reason.code == websocket::close_code::no_status;
}

template <typename NextLayer>
class BeastTransport final : public Transport {
public:
    using Stream = websocket::stream<NextLayer>;

    template <typename... Args>
    explicit BeastTransport(Args&&... args) : ws_(std::forward<Args>(args)...) {}

    Stream& ws() { return ws_; }

    asio::awaitable<Received> read() override {
        beast::flat_buffer buffer;
        error_code ec;
        co_await ws_.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
        Received r;
        if (!ec) {
            r.data = beast::buffers_to_string(buffer.data());
            r.binary = !ws_.got_text();
            co_return r;
        }
        if (ec == websocket::error::closed) {
            if (is_normal_closure(ws_.reason())) {
                r.kind = Received::Kind::normal_close;
            } else {
                r.kind = Received::Kind::failure;
                r.error = closed_text(ws_.reason());
            }
            co_return r;
        }
        r.kind = Received::Kind::failure;
        if (ec == asio::error::eof || ec == asio::error::connection_reset || ec == ssl::error::stream_truncated)
            r.error = "connection closed without a close frame (" + ec.message() + ")";
        else
            r.error = ec.message();
        co_return r;
    }

    asio::awaitable<void> write_text(std::string text) override {
        if (!ws_.is_open()) throw std::runtime_error("WebSocket connection closed");
        ws_.text(true);
        error_code ec;
        co_await ws_.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
        if (ec == asio::error::operation_aborted) {
            // Cancellation of the sender itself propagates as such.
            const auto state = co_await asio::this_coro::cancellation_state;
            if (state.cancelled() != asio::cancellation_type::none) throw boost::system::system_error(ec);
        }
        if (ec) {
            if (!ws_.is_open()) throw std::runtime_error("WebSocket connection closed (" + ec.message() + ")");
            throw std::runtime_error("WebSocket send failed: " + ec.message());
        }
    }

    asio::awaitable<error_code> close_handshake() override {
        error_code ec;
        co_await ws_.async_close(websocket::close_code::normal, asio::redirect_error(asio::use_awaitable, ec));
        co_return ec;
    }

    void drop() override {
        error_code ec;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
        beast::get_lowest_layer(ws_).socket().close(ec);
    }

private:
    Stream ws_;
};

using PlainTransport = BeastTransport<beast::tcp_stream>;
using TlsTransport = BeastTransport<ssl::stream<beast::tcp_stream>>;

// What an opening needs to survive the time-out handler.
struct Opening {
    explicit Opening(const asio::any_io_executor& ex) : resolver(ex) {}
    tcp::resolver resolver;
    Transport* transport = nullptr;  // the transport being opened, once it exists
    bool timed_out = false;
};

template <typename T>
asio::awaitable<void> websocket_handshake(T& t, const Endpoint& endpoint) {
    auto& ws = t.ws();
    websocket::stream_base::timeout opt{};
    opt.handshake_timeout = websocket::stream_base::none();
    opt.idle_timeout = websocket::stream_base::none();
    opt.keep_alive_pings = false;
    ws.set_option(opt);
    websocket::response_type response;
    error_code ec;
    co_await ws.async_handshake(response, endpoint.host_field, endpoint.target,
                                asio::redirect_error(asio::use_awaitable, ec));
    if (ec == websocket::error::upgrade_declined)
        throw std::runtime_error("server rejected WebSocket connection: HTTP " +
                                 std::to_string(response.result_int()));
    if (ec) throw std::runtime_error("WebSocket handshake failed: " + ec.message());
}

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
        co_await tcp_connect(beast::get_lowest_layer(t->ws()), *opening, endpoint);
        co_await websocket_handshake(*t, endpoint);
        co_return t;
    }
    auto t = std::make_unique<TlsTransport>(ex, tls_context());
    opening->transport = t.get();
    co_await tcp_connect(beast::get_lowest_layer(t->ws()), *opening, endpoint);
    auto& tls = t->ws().next_layer();
    if (!is_ip_address(endpoint.host) && !SSL_set_tlsext_host_name(tls.native_handle(), endpoint.host.c_str()))
        throw std::runtime_error("SSL set-up failed: cannot set the server name");
    tls.set_verify_callback(ssl::host_name_verification(endpoint.host));
    error_code ec;
    co_await tls.async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) throw std::runtime_error("SSL handshake failed: " + ec.message());
    co_await websocket_handshake(*t, endpoint);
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
