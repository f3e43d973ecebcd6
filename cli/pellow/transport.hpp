#pragma once
// The websocket connection itself, behind a small interface so that the
// client never sees Beast's or Asio's stream types. Beast writes the opening
// handshake; the frames are read and written here, so that one read of the
// socket (up to 64 KiB) yields every message it holds at once. Writes are
// serialised here too, as only this layer sees every writer of the socket.

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// One whole message (a frame, or the joined fragments of one).
struct Frame {
    std::string_view data;  // valid until the next read
    bool binary = false;
};

// What one read brought: the messages it completed, in order, and then
// perhaps the end of the connection.
struct Received {
    enum class End { none, normal_close, failure };
    std::vector<Frame> frames;
    End end = End::none;
    std::string error;  // for failure: what ended the connection
};

class Transport {
public:
    virtual ~Transport() = default;
    // Waits until at least one message is complete or the connection ends.
    // Never throws for an end of the connection; only one read at a time.
    virtual asio::awaitable<Received> read() = 0;
    // Sends one text frame; fails with a runtime error ("WebSocket connection
    // closed" once a closing frame has gone). Concurrent writers take turns, so
    // frames never interleave; a writer that is cancelled gives up its turn.
    virtual asio::awaitable<void> write_text(std::string text) = 0;
    // Sends the closing frame with a normal-closure status and waits for the
    // service's (which the reading side receives); takes its turn like a write.
    virtual asio::awaitable<boost::system::error_code> close_handshake() = 0;
    // Closes the socket at once: every pending operation ends.
    virtual void drop() = 0;
};

// Opens the TCP (and TLS) connection and the websocket handshake, all within
// `timeout`. Keep-alive pings stay off. Fails with a runtime error whose text
// names what failed (a rejected handshake names its HTTP status).
asio::awaitable<std::unique_ptr<Transport>> open_transport(Endpoint endpoint,
                                                           std::chrono::steady_clock::duration timeout);

// Most payload one message may carry; a bigger one ends the connection.
inline constexpr std::size_t MAX_MESSAGE_BYTES = 16 * 1024 * 1024;

}  // namespace mirvel::pellow
