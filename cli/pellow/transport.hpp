#pragma once
// The websocket connection itself (Beast over Asio, TLS through OpenSSL),
// behind a small interface so that the client never sees Beast's types.

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <memory>
#include <string>

namespace mirvel::pellow {

namespace asio = boost::asio;

// Where a ws:// or wss:// URL points.
struct Endpoint {
    bool secure = false;
    std::string host;        // for resolving and certificate checks, without brackets
    std::string port;        // always set: the scheme's default when the URL has none
    std::string host_field;  // the Host header value
    std::string target;      // path and query, at least "/"
};

// Splits a websocket URL; fails with a runtime error (that does not repeat
// the URL, which carries the token) when it is not ws:// or wss://.
Endpoint parse_ws_url(const std::string& url);

// One event of the reading side.
struct Received {
    enum class Kind { frame, normal_close, failure };
    Kind kind = Kind::frame;
    std::string data;    // the frame's payload
    bool binary = false;
    std::string error;   // for failure: what ended the connection
};

class Transport {
public:
    virtual ~Transport() = default;
    // The next frame, or how the connection ended. Never throws for an end of
    // the connection; only one read at a time.
    virtual asio::awaitable<Received> read() = 0;
    // Sends one text frame; fails with a runtime error. Only one write at a time.
    virtual asio::awaitable<void> write_text(std::string text) = 0;
    // The closing handshake with a normal-closure status; counts as a write.
    virtual asio::awaitable<boost::system::error_code> close_handshake() = 0;
    // Closes the socket at once: every pending operation ends.
    virtual void drop() = 0;
};

// Opens the TCP (and TLS) connection and the websocket handshake, all within
// `timeout`. Keep-alive pings stay off. Fails with a runtime error whose text
// names what failed (a rejected handshake names its HTTP status).
asio::awaitable<std::unique_ptr<Transport>> open_transport(Endpoint endpoint,
                                                           std::chrono::steady_clock::duration timeout);

}  // namespace mirvel::pellow
