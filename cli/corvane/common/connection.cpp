/*
 * Puts the run's websocket client behind the session's connection interface and its stream
 * renderer behind the view interface. Every method forwards to the wrapped object and adds nothing
 * of its own. The coroutines co_await the wrapped call, so its result or exception reaches the
 * session unchanged. Both wrappers hold references, so the client and the renderer must outlive
 * them.
 */
#include "corvane/common/connection.hpp"

#include "renderer/stream_renderer.hpp"

namespace mirvel::corvane {

boost::asio::awaitable<util::Json> PellowConnection::next_message() {
    // Waits on the client's incoming queue, the same queue has_queued_messages checks for
    // emptiness.
    co_return co_await client_.incoming_queue().pop();
}
bool PellowConnection::has_queued_messages() const {
    return !client_.incoming_queue().empty();
}
// The timeout is passed on unchanged, and so is the thread id text the client produces.
boost::asio::awaitable<std::string> PellowConnection::wait_for_thread_id(std::chrono::milliseconds timeout) {
    co_return co_await client_.wait_for_thread_id(timeout);
}
boost::asio::awaitable<void> PellowConnection::connect() { co_await client_.connect(); }
boost::asio::awaitable<void> PellowConnection::reconnect(pellow::ReconnectOptions options) {
    co_await client_.reconnect(std::move(options));
}
boost::asio::awaitable<void> PellowConnection::close(pellow::CloseOptions options) {
    co_await client_.close(std::move(options));
}
boost::asio::awaitable<void> PellowConnection::send_query(std::string query, pellow::QueryOptions options) {
    co_await client_.send_query(std::move(query), std::move(options));
}
boost::asio::awaitable<void> PellowConnection::send_interrupt() { co_await client_.send_interrupt(); }
boost::asio::awaitable<void> PellowConnection::send_terminate() { co_await client_.send_terminate(); }
// Calls the client with two arguments, whereas prompt_and_answer passes a third, "ask_message",
// itself.
boost::asio::awaitable<void> PellowConnection::send_answer(std::string message_id, util::Json answers) {
    co_await client_.send_answer(std::move(message_id), std::move(answers));
}

// The historical flag goes through unchanged, and so does the optional question the renderer hands
// back for answering.
std::optional<renderer::AskPromptRequest> RendererView::render_message(const util::Json& msg, bool historical) {
    return renderer_.render_message(msg, historical);
}
void RendererView::flush_pending_historical_asks() { renderer_.flush_pending_historical_asks(); }
void RendererView::begin_historical_replay() { renderer_.begin_historical_replay(); }
void RendererView::set_live_status_enabled(bool enabled) { renderer_.set_live_status_enabled(enabled); }
void RendererView::_stop_thinking_status() { renderer_._stop_thinking_status(); }
void RendererView::reset_turn_state() { renderer_.reset_turn_state(); }
void RendererView::flush_deferred_output() { renderer_.flush_deferred_output(); }
// Default arguments bind to the static type of the call. The interface and this override both
// default warning to false, so calls through either one agree.
void RendererView::render_session_notice(std::string_view message, bool warning) {
    renderer_.render_session_notice(message, warning);
}
void RendererView::render_invocation_error(const renderer::InvocationErrorDetails& error) {
    renderer_.render_invocation_error(error);
}
void RendererView::render_banner(const renderer::BannerDetails& banner) { renderer_.render_banner(banner); }
void RendererView::render_help() { renderer_.render_help(); }
void RendererView::render_thinking_history(const std::optional<std::string>& selector) {
    renderer_.render_thinking_history(selector);
}

}  // namespace mirvel::corvane
