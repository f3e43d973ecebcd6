/*
 * Implements the renderer's public calls as thin wrappers that send every call through guarded,
 * which runs it on the shared Impl and turns any exception into a report instead of letting it
 * escape. Impl pairs a TurnModel, which turns each message into events, with one view picked once
 * at construction from the render profile. The session drives the turn: reset_turn_state before a
 * query, render_message for each message, flush_deferred_output at the end. A reconnect calls
 * begin_historical_replay, and a replay ends with flush_pending_historical_asks.
 */
#include "renderer/stream_renderer.hpp"

#include "renderer/im_view.hpp"
#include "renderer/terminal_view.hpp"
#include "renderer/turn_model.hpp"
#include "util/output.hpp"
#include "util/text.hpp"

#include <exception>

namespace mirvel::renderer {

// The model says what the messages mean; the view draws it. The view is
// destroyed first: it may take its live area off the screen as it goes.
struct StreamRenderer::Impl {
    // Kept whole after construction: render_help reads help_commands from it, and swallowed reads
    // on_swallowed_error and debug.
    StreamRendererOptions options;
    // Falls back to a default-built console when the options carry none; the view gets this same
    // pointer.
    std::shared_ptr<const term::Console> console;
    // Views hold a reference to this model, so it must outlive the view.
    TurnModel model;
    std::shared_ptr<View> view;

    explicit Impl(StreamRendererOptions opts)
        : options(std::move(opts)),
          console(options.console ? options.console : std::make_shared<term::Console>()) {
        // Any profile string other than RENDER_PROFILE_IM, an unknown one included, gets the
        // terminal view.
        if (options.render_profile == RENDER_PROFILE_IM) {
            view = std::make_shared<ImView>(console, model, options.width);
        } else {
            // Timer callbacks run outside guarded, so on_timer_error routes their errors into the
            // same report path under the name "timer".
            view = std::make_shared<TerminalView>(TerminalViewOptions{.console = console,
                                                                      .plain_output = options.plain_output,
                                                                      .executor = options.executor,
                                                                      .width = options.width,
                                                                      .height = options.height,
                                                                      .clock = options.clock,
                                                                      .on_timer_error =
                                                                          [this](std::string_view what) {
                                                                              // Captures the raw Impl pointer; ~Impl drops the
                                                                              // view before the rest of the Impl goes away.
                                                                              swallowed("timer", what);
                                                                          }},
                                                  model);
        }
    }

    // The view goes first, while the model it references is still alive.
    ~Impl() { view.reset(); }

    std::optional<AskPromptRequest> render_message(const util::Json& msg, bool historical) {
        ModelUpdate update = model.apply(msg, historical);
        view->show(update.events, historical);
        // Historical messages never call after_message, so a replay never brings up the live area.
        // A live message that yields a question skips it too, so nothing is redrawn over the
        // question about to be asked.
        if (!historical && !update.ask) view->after_message();
        // The update is discarded after this, so its question request is moved out rather than
        // copied.
        return std::move(update.ask);
    }

    // Held text goes out, then the turn ends in the model and in the view.
    void finish_turn() {
        // Settles while the model still holds the open block, so held text reaches the scrollback
        // before end_turn forgets it.
        view->settle();
        model.end_turn();
        view->turn_finished();
    }

    void reset_turn_state() {
        // What the last turn still held goes out before it is forgotten.
        view->turn_finished();
        view->show(model.clear_turn(), false);
        // The model opens the turn before turn_started, because the view's live() check asks the
        // model whether a turn is open.
        model.begin_turn();
        view->turn_started();
    }

    void begin_historical_replay() {
        // Ends whatever turn was running, so its output is complete before replayed history starts
        // to arrive.
        finish_turn();
        view->show(model.clear_turn(), false);
        model.begin_replay();
    }

    void flush_pending_historical_asks() {
        // Held text goes out before the past questions, so they appear below it.
        view->settle();
        bool history_shown = false;
        // take_past_questions also reports through the out parameter whether history was shown;
        // the terminal view uses that to print an end-of-history marker.
        const auto questions = model.take_past_questions(history_shown);
        view->past_questions(questions, history_shown);
    }

    void swallowed(std::string_view operation, std::string_view what) const {
        // The report reads "operation: what", for example "render_message: bad json".
        std::string report = std::string(operation) + ": " + std::string(what);
        // A handler takes precedence over debug output. Only the standard error path strips
        // control characters; the handler gets the report as built.
        if (options.on_swallowed_error) options.on_swallowed_error(report);
        else if (options.debug) util::write_stderr("[DEBUG][RENDERER] " + util::strip_controls(report) + "\n");
    }
};

// ---------------------------------------------------------------------- public

StreamRenderer::StreamRenderer(StreamRendererOptions options) : impl_(std::make_shared<Impl>(std::move(options))) {}
// The Impl sits behind a shared_ptr, so the defaulted special members only move or release the
// pointer.
StreamRenderer::~StreamRenderer() = default;
StreamRenderer::StreamRenderer(StreamRenderer&&) noexcept = default;
StreamRenderer& StreamRenderer::operator=(StreamRenderer&&) noexcept = default;

// Every operation shows what it can and never lets an error out; what it
// swallows is reported.
template <typename Call>
void StreamRenderer::guarded(std::string_view operation, Call&& call) {
    // A moved-from renderer holds a null impl_, so every call on it does nothing.
    if (!impl_) return;
    try {
        call(*impl_);
    } catch (const std::exception& error) {
        // Nothing is rethrown; the caller sees the call as finished.
        impl_->swallowed(operation, error.what());
    } catch (...) {
        impl_->swallowed(operation, "unknown error");
    }
}

std::optional<AskPromptRequest> StreamRenderer::render_message(const util::Json& msg, bool historical) {
    std::optional<AskPromptRequest> request;
    // When the call throws, request stays empty, so a failed render never yields a question.
    guarded("render_message", [&](Impl& impl) { request = impl.render_message(msg, historical); });
    return request;
}

void StreamRenderer::flush_pending_historical_asks() {
    guarded("flush_pending_historical_asks", [](Impl& impl) { impl.flush_pending_historical_asks(); });
}
void StreamRenderer::begin_historical_replay() {
    guarded("begin_historical_replay", [](Impl& impl) { impl.begin_historical_replay(); });
}
void StreamRenderer::set_live_status_enabled(bool enabled) {
    guarded("set_live_status_enabled", [enabled](Impl& impl) { impl.view->set_live_enabled(enabled); });
}
void StreamRenderer::_stop_thinking_status() {
    guarded("_stop_thinking_status", [](Impl& impl) { impl.view->stop_status(); });
}
void StreamRenderer::reset_turn_state() {
    guarded("reset_turn_state", [](Impl& impl) { impl.reset_turn_state(); });
}
void StreamRenderer::flush_deferred_output() {
    // Ending the turn is exactly finish_turn: settle, end the turn in the model, then finish it in
    // the view.
    guarded("flush_deferred_output", [](Impl& impl) { impl.finish_turn(); });
}
void StreamRenderer::render_session_notice(std::string_view message, bool warning) {
    guarded("render_session_notice", [&](Impl& impl) { impl.view->notice(message, warning); });
}
void StreamRenderer::render_invocation_error(const InvocationErrorDetails& error) {
    guarded("render_invocation_error", [&](Impl& impl) {
        // Held text and the live area go out first, so the error block lands below the turn's
        // final output.
        impl.finish_turn();
        impl.view->invocation_error(error);
    });
}
void StreamRenderer::render_banner(const BannerDetails& banner) {
    guarded("render_banner", [&](Impl& impl) { impl.view->banner(banner); });
}
void StreamRenderer::render_help() {
    // Lists the entries in the order the options gave them.
    guarded("render_help", [](Impl& impl) { impl.view->help(impl.options.help_commands); });
}
void StreamRenderer::render_thinking_history(const std::optional<std::string>& selector) {
    guarded("render_thinking_history", [&](Impl& impl) { impl.view->thinking_history(selector); });
}

}  // namespace mirvel::renderer
