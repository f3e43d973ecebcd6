#include "renderer/stream_renderer.hpp"

namespace mirvel::renderer {

struct StreamRenderer::Impl {
    StreamRendererOptions options;
};

StreamRenderer::StreamRenderer(StreamRendererOptions options) : impl_(std::make_shared<Impl>()) {
    impl_->options = std::move(options);
}
StreamRenderer::~StreamRenderer() = default;
StreamRenderer::StreamRenderer(StreamRenderer&&) noexcept = default;
StreamRenderer& StreamRenderer::operator=(StreamRenderer&&) noexcept = default;

std::optional<AskPromptRequest> StreamRenderer::render_message(const util::Json&, bool) { return std::nullopt; }
void StreamRenderer::flush_pending_historical_asks() {}
void StreamRenderer::begin_historical_replay() {}
void StreamRenderer::set_live_status_enabled(bool) {}
void StreamRenderer::_stop_thinking_status() {}
void StreamRenderer::reset_turn_state() {}
void StreamRenderer::flush_deferred_output() {}
void StreamRenderer::render_session_notice(std::string_view, bool) {}
void StreamRenderer::render_invocation_error(const InvocationErrorDetails&) {}
void StreamRenderer::render_banner(const BannerDetails&) {}
void StreamRenderer::render_help() {}
void StreamRenderer::render_thinking_history(const std::optional<std::string>&) {}

}  // namespace mirvel::renderer
