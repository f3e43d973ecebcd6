#pragma once
// The two things a session talks to, as small interfaces: the connection to
// the agent service (messages in, sends out) and the view (messages and
// notices shown to the user). The run puts the websocket client and the
// stream renderer behind them; the session's tests put stand-ins there. The
// shell's slash commands and question form, which the session drives, reach
// the service and the view through them too, so they live below both.

#include "pellow/client.hpp"
#include "renderer/records.hpp"
#include "util/json_text.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace mirvel::renderer {
class StreamRenderer;
}

namespace mirvel::corvane {

class SessionConnection {
public:
    virtual ~SessionConnection() = default;

    // The bound (or requested) thread id; empty text when none is known.
    virtual std::string thread_id() const = 0;
    // The next message the service sent, in order, across reconnects.
    virtual boost::asio::awaitable<util::Json> next_message() = 0;
    // True while received messages wait to be taken.
    virtual bool has_queued_messages() const = 0;
    // True once the service has ended the held connection (a normal closure
    // queues no message).
    virtual bool connection_ended() const = 0;
    // Binds the thread of a "metadata" message; no value when it names none.
    virtual std::optional<pellow::SessionBindingUpdate> apply_metadata(const util::Json& msg) = 0;
    virtual boost::asio::awaitable<std::string> wait_for_thread_id(std::chrono::milliseconds timeout) = 0;
    // The token for the next connect, after a refresh.
    virtual void use_token(const std::string& token) = 0;

    virtual boost::asio::awaitable<void> connect() = 0;
    virtual boost::asio::awaitable<void> reconnect(pellow::ReconnectOptions options) = 0;
    virtual boost::asio::awaitable<void> close(pellow::CloseOptions options) = 0;

    virtual boost::asio::awaitable<void> send_query(std::string query, pellow::QueryOptions options) = 0;
    virtual boost::asio::awaitable<void> send_interrupt() = 0;
    virtual boost::asio::awaitable<void> send_terminate() = 0;
    virtual boost::asio::awaitable<void> send_answer(std::string message_id, util::Json answers) = 0;
};

class SessionView {
public:
    virtual ~SessionView() = default;

    // Shows a message; a question asked live comes back for an answer.
    virtual std::optional<renderer::AskPromptRequest> render_message(const util::Json& msg, bool historical) = 0;
    virtual void flush_pending_historical_asks() = 0;
    virtual void begin_historical_replay() = 0;
    virtual void set_live_status_enabled(bool enabled) = 0;
    virtual void _stop_thinking_status() = 0;
    virtual void reset_turn_state() = 0;
    virtual void flush_deferred_output() = 0;

    virtual void render_session_notice(std::string_view message, bool warning = false) = 0;
    virtual void render_invocation_error(const renderer::InvocationErrorDetails& error) = 0;
    virtual void render_banner(const renderer::BannerDetails& banner) = 0;
    virtual void render_help() = 0;
    virtual void render_thinking_history(const std::optional<std::string>& selector) = 0;
};

// The websocket client of the run as its connection.
class PellowConnection final : public SessionConnection {
public:
    explicit PellowConnection(pellow::AgentWsV3Client& client) : client_(client) {}

    std::string thread_id() const override { return client_.thread_id(); }
    boost::asio::awaitable<util::Json> next_message() override;
    bool has_queued_messages() const override;
    bool connection_ended() const override { return client_.connection_ended(); }
    std::optional<pellow::SessionBindingUpdate> apply_metadata(const util::Json& msg) override {
        return client_.apply_metadata(msg);
    }
    boost::asio::awaitable<std::string> wait_for_thread_id(std::chrono::milliseconds timeout) override;
    void use_token(const std::string& token) override { client_.config()->user_token = token; }
    boost::asio::awaitable<void> connect() override;
    boost::asio::awaitable<void> reconnect(pellow::ReconnectOptions options) override;
    boost::asio::awaitable<void> close(pellow::CloseOptions options) override;
    boost::asio::awaitable<void> send_query(std::string query, pellow::QueryOptions options) override;
    boost::asio::awaitable<void> send_interrupt() override;
    boost::asio::awaitable<void> send_terminate() override;
    boost::asio::awaitable<void> send_answer(std::string message_id, util::Json answers) override;

private:
    pellow::AgentWsV3Client& client_;
};

// The stream renderer of the run as its view.
class RendererView final : public SessionView {
public:
    explicit RendererView(renderer::StreamRenderer& renderer) : renderer_(renderer) {}

    std::optional<renderer::AskPromptRequest> render_message(const util::Json& msg, bool historical) override;
    void flush_pending_historical_asks() override;
    void begin_historical_replay() override;
    void set_live_status_enabled(bool enabled) override;
    void _stop_thinking_status() override;
    void reset_turn_state() override;
    void flush_deferred_output() override;
    void render_session_notice(std::string_view message, bool warning = false) override;
    void render_invocation_error(const renderer::InvocationErrorDetails& error) override;
    void render_banner(const renderer::BannerDetails& banner) override;
    void render_help() override;
    void render_thinking_history(const std::optional<std::string>& selector) override;

private:
    renderer::StreamRenderer& renderer_;
};

}  // namespace mirvel::corvane
