#pragma once
// Async websocket client for /api/v2/agent/ws.
//
// One AgentWsV3Client per run holds at most one connection to the agent
// service. A background receive task turns every incoming frame into an
// AgentMessage on one unbounded queue that lives as long as the client, across
// reconnects. Everything runs on one event-loop thread; no locks.

#include "util/async.hpp"
#include "util/json_text.hpp"

#include <nlohmann/json.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace mirvel::pellow {

namespace asio = boost::asio;

// One JSON object exchanged with the agent service; its "type" names its kind.
// The client adds two kinds of its own: "_raw" (a frame that is not a JSON
// object) and "_connection_error" (the receive side failed).
using AgentMessage = util::Json;

// Configuration for agent websocket client connections.
//
// Shared, not copied: the client keeps the very record it was given. The
// client rewrites `thread_id` and `explicit_thread_id` as the session is bound;
// the session loop writes `user_token` after a token refresh, before it
// connects again (the URL is built anew at each connect).
struct PellowConfig {
    std::string base_url{};               // the agent service's ws:// or wss:// endpoint
    std::optional<std::string> user_id{}; // in the URL and in every query; null when unknown
    std::string user_token{};             // in the URL's query string only
    std::optional<std::string> thread_id{};
    bool explicit_thread_id = false;      // chosen by the user (given or resumed), not made up
    std::optional<std::string> user_language{};
    bool debug = false;                   // trace frames and sessions to stdout
    std::chrono::milliseconds connect_timeout{30'000};  // limit for one connection try
    int reconnect_attempts = 3;               // tries per connect (at least one)
    std::chrono::milliseconds reconnect_backoff{1'500};  // pause after try n is n times this
};

// Describes how the server bound the current websocket session.
struct SessionBindingUpdate {
    const std::optional<std::string> requested_thread_id;
    const std::string active_thread_id;
    const bool explicit_thread_id;
    const std::optional<bool> is_new;
    const bool server_overrode_requested_thread;
};

// Hooks that tests replace so that time-outs and pauses take milliseconds.
struct ClientSeams {
    // The pause between two connection tries; empty means a real sleep.
    std::function<asio::awaitable<void>(std::chrono::steady_clock::duration)> pause{};
    // Upper bound of the closing handshake; the socket is dropped after it.
    std::chrono::steady_clock::duration close_timeout = std::chrono::seconds(3);
};

// Build the option records below as named variables, not as temporaries in a
// co_await expression: GCC 12 destroys such an aggregate temporary twice.
struct QueryOptions {
    std::optional<util::Json> attachments{};  // list of attachment entries, passed through
    std::optional<std::string> scenario{};
    std::optional<util::Json> config{};     // the config payload mapping, passed through
    std::optional<std::string> system_prompt{};
    std::optional<std::string> language{};
};

struct ReconnectOptions {
    bool new_thread = false;                // start a fresh thread with a new id
    std::optional<std::string> thread_id{}; // resume this thread (wins over new_thread)
};

struct CloseOptions {
    bool send_terminate = true;
};

// Client wrapper for the agent websocket message contract.
class AgentWsV3Client {
public:
    explicit AgentWsV3Client(std::shared_ptr<PellowConfig> config, ClientSeams seams = {});
    ~AgentWsV3Client();
    AgentWsV3Client(const AgentWsV3Client&) = delete;
    AgentWsV3Client& operator=(const AgentWsV3Client&) = delete;

    // --- settings and binding (plain calls) ---
    const std::shared_ptr<PellowConfig>& config() const;
    // The bound (or requested) thread id; empty text when none is known.
    std::string thread_id() const;
    std::optional<std::string> requested_thread_id() const;
    bool explicit_thread_id() const;
    // True once the service has ended the held connection (its receive task
    // is over) and close or reconnect has not let go of it yet. A normal
    // closure queues nothing, so this is how a caller learns of one.
    bool connection_ended() const;
    // The one queue of received messages, the same object for the client's life.
    util::AsyncQueue<AgentMessage>& incoming_queue();

    // Binds a non-empty thread id; empty text does nothing.
    void set_thread_id(const std::string& thread_id);
    // Binds the thread of a "metadata" message; no value when it names none.
    std::optional<SessionBindingUpdate> apply_metadata(const AgentMessage& payload);
    // The endpoint URL with the token, thread and language in its query.
    std::string _build_ws_url() const;
    // The bound thread id, waiting for the service to bind one when needed.
    // Fails with "Timed out waiting for thread_id from websocket metadata (10.0s)"
    // or "thread_id is still unavailable".
    asio::awaitable<std::string> wait_for_thread_id(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // --- connection lifecycle ---
    // Opens a connection (with retries) and starts its receive task; does
    // nothing while a connection is held. Fails with the last try's error.
    asio::awaitable<void> connect();
    // Closes without the terminate message, chooses the thread, connects.
    asio::awaitable<void> reconnect(ReconnectOptions options = {});
    // Acts once per connect: terminate message (optional), stops the receive
    // task, closing handshake bounded in time. Always lets go of the
    // connection; errors of the closing handshake are swallowed.
    asio::awaitable<void> close(CloseOptions options = {});

    // --- sending (one text frame per message; concurrent sends never mix) ---
    // Fails with "WebSocket is not connected" without a connection.
    asio::awaitable<void> send_raw(AgentMessage payload);
    asio::awaitable<void> send_query(std::string query, QueryOptions options = {});
    asio::awaitable<void> send_interrupt();
    asio::awaitable<void> send_terminate();
    asio::awaitable<void> send_answer(std::string message_id, util::Json answers,
                                      std::string as_type = "ask_message");

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace mirvel::pellow
