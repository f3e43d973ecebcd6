#include "pellow/client.hpp"

#include "pellow/transport.hpp"
#include "pellow/wire.hpp"
#include "util/output.hpp"
#include "util/scope_exit.hpp"
#include "util/text.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <stdexcept>

namespace mirvel::pellow {
namespace {

using Queue = util::AsyncQueue<AgentMessage>;
using Clock = std::chrono::steady_clock;

constexpr char NOT_CONNECTED[] = "WebSocket is not connected";

// One websocket connection and its receive task. Senders need no turn-taking
// here: the transport frames every write itself and lets one frame go at a
// time (messages, the pongs and closing frame of the reading side, the
// closing handshake).
struct Connection {
    std::unique_ptr<Transport> transport;
    // Set when close begins: from then on nothing of this connection is queued.
    bool closing = false;
    util::Event recv_done;
};

Clock::duration clamped(std::chrono::milliseconds wait) {
    // Keep absurd settings from overflowing the clock.
    return std::clamp<std::chrono::milliseconds>(wait, std::chrono::milliseconds(0), std::chrono::hours(24 * 365));
}

std::string error_text(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "unknown error";
    }
}

asio::awaitable<bool> is_cancelled() {
    const auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

bool is_heartbeat(const AgentMessage& msg) {
    const util::Json* type = util::member(msg, "type");
    return type && type->is_string() && type->get_ref<const std::string&>() == "heartbeat";
}

// Reads frames of one connection until it ends. It owns what it touches, so it
// may outlive the client (it then ends as soon as the socket is dropped).
asio::awaitable<void> receive_frames(std::shared_ptr<Connection> conn, std::shared_ptr<Queue> queue,
                                     std::shared_ptr<PellowConfig> config) {
    const util::ScopeExit done([&conn = *conn]() noexcept { conn.recv_done.set(); });
    while (true) {
        Received r;
        try {
            r = co_await conn->transport->read();
        } catch (const std::exception& e) {
            r.end = Received::End::failure;
            r.error = e.what();
        }
        if (conn->closing) {
            // Nothing more is queued, but the reading goes on to the end: the
            // closing handshake waits for the service's closing frame.
            if (r.end != Received::End::none) co_return;
            continue;
        }
        // Every message of the read goes on the queue before the loop gets
        // control back; the queue wakes its reader once for all of them.
        for (const Frame& frame : r.frames) {
            if (config->debug) util::write_stdout(trace_line("RECV", frame.data, frame.binary));
            AgentMessage msg = decode_frame(frame.data, frame.binary);
            if (is_heartbeat(msg)) continue;
            queue->push(std::move(msg));
        }
        switch (r.end) {
            case Received::End::none:
                continue;
            case Received::End::normal_close:
                co_return;
            case Received::End::failure:
                queue->push(connection_error_message(r.error));
                co_return;
        }
    }
}

}  // namespace

struct AgentWsV3Client::Impl {
    std::shared_ptr<PellowConfig> config;
    ClientSeams seams;
    std::shared_ptr<Queue> incoming_queue = std::make_shared<Queue>();
    std::shared_ptr<Connection> ws;
    bool closed = false;
    util::Event thread_id_ready;
    std::optional<std::string> requested_thread_id;

    void debug_line(const std::string& line) const {
        if (config->debug) util::write_stdout(line);
    }
};

AgentWsV3Client::AgentWsV3Client(std::shared_ptr<PellowConfig> config, ClientSeams seams)
    : impl_(std::make_unique<Impl>()) {
    if (!config) throw std::invalid_argument("AgentWsV3Client needs a configuration");
    impl_->config = std::move(config);
    impl_->seams = std::move(seams);
    impl_->requested_thread_id = impl_->config->thread_id;
    if (non_empty(impl_->config->thread_id)) impl_->thread_id_ready.set();
}

AgentWsV3Client::~AgentWsV3Client() {
    // The receive task may still be parked on a read: drop the socket so that
    // it ends; it queues nothing more.
    if (impl_->ws) {
        impl_->ws->closing = true;
        impl_->ws->transport->drop();
    }
}

const std::shared_ptr<PellowConfig>& AgentWsV3Client::config() const { return impl_->config; }

std::string AgentWsV3Client::thread_id() const {
    return non_empty(impl_->config->thread_id) ? *impl_->config->thread_id : std::string();
}

std::optional<std::string> AgentWsV3Client::requested_thread_id() const { return impl_->requested_thread_id; }

bool AgentWsV3Client::explicit_thread_id() const { return impl_->config->explicit_thread_id; }

bool AgentWsV3Client::connection_ended() const {
    return impl_->ws && !impl_->ws->closing && impl_->ws->recv_done.is_set();
}

util::AsyncQueue<AgentMessage>& AgentWsV3Client::incoming_queue() { return *impl_->incoming_queue; }

void AgentWsV3Client::set_thread_id(const std::string& thread_id) {
    if (thread_id.empty()) return;
    impl_->config->thread_id = thread_id;
    impl_->thread_id_ready.set();
}

std::optional<SessionBindingUpdate> AgentWsV3Client::apply_metadata(const AgentMessage& payload) {
    const util::Json* raw = util::member(payload, "thread_id");
    const std::string thread_id = (raw && util::is_truthy(*raw)) ? util::trim(util::text_form(*raw)) : std::string();
    if (thread_id.empty()) return std::nullopt;

    const util::Json* raw_is_new = util::member(payload, "is_new");
    const std::optional<bool> is_new =
        (raw_is_new && raw_is_new->is_boolean()) ? std::optional<bool>(raw_is_new->get<bool>()) : std::nullopt;
    const std::optional<std::string> requested = impl_->requested_thread_id;
    const bool explicit_id = impl_->config->explicit_thread_id;
    const bool overrode = explicit_id && non_empty(requested) && *requested != thread_id;

    set_thread_id(thread_id);
    return SessionBindingUpdate{
        .requested_thread_id = requested,
        .active_thread_id = thread_id,
        .explicit_thread_id = explicit_id,
        .is_new = is_new,
        .server_overrode_requested_thread = overrode,
    };
}

std::string AgentWsV3Client::_build_ws_url() const { return build_ws_url(*impl_->config); }

asio::awaitable<std::string> AgentWsV3Client::wait_for_thread_id(std::chrono::milliseconds timeout) {
    if (non_empty(impl_->config->thread_id)) co_return *impl_->config->thread_id;
    const bool ready = co_await impl_->thread_id_ready.wait_for(clamped(timeout));
    if (!ready)
        throw std::runtime_error("Timed out waiting for thread_id from websocket metadata (" +
                                 util::float_text(std::chrono::duration<double>(timeout).count()) + "s)");
    if (!non_empty(impl_->config->thread_id)) throw std::runtime_error("thread_id is still unavailable");
    co_return *impl_->config->thread_id;
}

asio::awaitable<void> AgentWsV3Client::connect() {
    Impl& s = *impl_;
    if (s.ws) co_return;
    s.closed = false;
    // One URL for every try: settings written during the tries wait for the next connect.
    const std::string url = _build_ws_url();
    const int attempts = std::max(1, s.config->reconnect_attempts);
    const auto executor = co_await asio::this_coro::executor;
    std::exception_ptr last_error;
    for (int count = 1;; ++count) {
        std::unique_ptr<Transport> transport;
        try {
            transport = co_await open_transport(parse_ws_url(url), clamped(s.config->connect_timeout));
        } catch (...) {
            last_error = std::current_exception();
        }
        if (transport) {
            auto conn = std::make_shared<Connection>();
            conn->transport = std::move(transport);
            s.ws = conn;
            // The session block comes before any frame's trace: the reader
            // may run, and trace what the socket already holds, before
            // co_spawn returns.
            s.debug_line(session_block(*s.config));
            asio::co_spawn(executor, receive_frames(conn, s.incoming_queue, s.config), asio::detached);
            co_return;
        }
        if (co_await is_cancelled()) std::rethrow_exception(last_error);
        if (count >= attempts) break;
        const auto pause = clamped(s.config->reconnect_backoff * count);
        if (s.seams.pause) co_await s.seams.pause(pause);
        else co_await util::sleep_for(pause);
    }
    std::rethrow_exception(last_error);
}

asio::awaitable<void> AgentWsV3Client::reconnect(ReconnectOptions options) {
    CloseOptions keep_session;
    keep_session.send_terminate = false;
    co_await close(keep_session);
    Impl& s = *impl_;
    std::optional<std::string> chosen;
    bool explicit_id = false;
    if (options.thread_id) {
        chosen = *options.thread_id;
        explicit_id = true;
    } else if (options.new_thread) {
        chosen = boost::uuids::to_string(boost::uuids::random_generator()());
    }
    if (chosen) {
        s.config->thread_id = *chosen;
        s.config->explicit_thread_id = explicit_id;
        s.requested_thread_id = *chosen;
        s.thread_id_ready.set();
    }
    co_await connect();
}

asio::awaitable<void> AgentWsV3Client::close(CloseOptions options) {
    Impl& s = *impl_;
    if (s.closed) co_return;
    s.closed = true;
    const std::shared_ptr<Connection> conn = s.ws;
    if (!conn) co_return;

    // Whatever happens below (errors, a silent peer, cancellation), the
    // connection is let go of and its receive task queues nothing more.
    const util::ScopeExit release([&s, conn]() noexcept {
        conn->closing = true;
        conn->transport->drop();
        if (s.ws == conn) s.ws.reset();
    });

    // A peer that never answers cannot hold us: the socket is dropped after the bound.
    asio::steady_timer deadline(co_await asio::this_coro::executor, s.seams.close_timeout);
    deadline.async_wait([weak = std::weak_ptr<Connection>(conn)](boost::system::error_code ec) {
        if (ec) return;
        if (auto c = weak.lock()) c->transport->drop();
    });

    if (options.send_terminate) {
        std::exception_ptr failure;
        try {
            co_await send_terminate();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) s.debug_line(trace_line("CLOSE", "terminate not sent: " + error_text(failure), false));
    }

    conn->closing = true;
    // Takes its turn behind sends under way; once the closing frame has gone, sends fail.
    const auto ec = co_await conn->transport->close_handshake();
    if (ec) s.debug_line(trace_line("CLOSE", "closing handshake: " + ec.message(), false));
    if (!conn->recv_done.is_set()) {
        conn->transport->drop();
        co_await conn->recv_done.wait();
    }
    deadline.cancel();
}

asio::awaitable<void> AgentWsV3Client::send_raw(AgentMessage payload) {
    const std::shared_ptr<Connection> conn = impl_->ws;
    if (!conn) throw std::runtime_error(NOT_CONNECTED);
    std::string text = encode_message(payload);
    impl_->debug_line(trace_line("SEND", text, false));
    co_await conn->transport->write_text(std::move(text));
}

asio::awaitable<void> AgentWsV3Client::send_query(std::string query, QueryOptions options) {
    co_await send_raw(query_message(impl_->config->user_id, query, options));
}

asio::awaitable<void> AgentWsV3Client::send_interrupt() { co_await send_raw(interrupt_message()); }

asio::awaitable<void> AgentWsV3Client::send_terminate() { co_await send_raw(terminate_message()); }

asio::awaitable<void> AgentWsV3Client::send_answer(std::string message_id, util::Json answers, std::string as_type) {
    co_await send_raw(answer_message(message_id, answers, as_type));
}

}  // namespace mirvel::pellow
