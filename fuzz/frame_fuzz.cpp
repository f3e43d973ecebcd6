// Incoming frames as the agent service may send them: each one decoded as the
// client does, classified as the session loop does, and shown by a renderer of
// each profile that lives across the frames of one input (so streams, plans
// and questions build up state). Frames are separated by line breaks; the
// first byte picks binary frames, plain output and replayed history.
// The chat profile must write text only: no escape sequences, no control
// characters other than line breaks and tabs.

#include "corvane/session/classify.hpp"
#include "fuzz_support.hpp"
#include "pellow/wire.hpp"
#include "renderer/stream_renderer.hpp"
#include "util/output.hpp"

#include <memory>
#include <string>

namespace {

namespace r = mirvel::renderer;
namespace util = mirvel::util;

r::StreamRenderer make_renderer(bool im, bool plain, int width) {
    r::StreamRendererOptions options;
    options.console = std::make_shared<mirvel::term::Console>(mirvel::term::ConsoleOptions{.force_terminal = !im, .no_color = im});
    options.plain_output = plain || im;
    options.render_profile = std::string(im ? r::RENDER_PROFILE_IM : r::RENDER_PROFILE_TERMINAL);
    options.width = width;
    options.sticky_collection_plan_live = !im && width % 2 == 0;
    options.clock = [] { return std::chrono::steady_clock::time_point(std::chrono::seconds(100)); };
    return r::StreamRenderer(options);
}

void check_text_only(const std::string& out) {
    for (unsigned char c : out) FUZZ_CHECK(c >= 0x20 || c == '\n' || c == '\t');
    FUZZ_CHECK(out.find("\x7f") == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool binary = data[0] & 1;
    const bool plain = data[0] & 2;
    const bool historical = data[0] & 4;
    const int width = 20 + (data[0] >> 3);
    const std::string_view rest = fuzzsupport::as_text(data + 1, size - 1);

    std::string out;
    util::set_stdout_interceptor([&out](std::string_view text) { out += text; });
    std::string im_out;
    {
        auto terminal = make_renderer(false, plain, width);
        auto im = make_renderer(true, true, width);
        terminal.reset_turn_state();
        im.reset_turn_state();
        if (historical) {
            terminal.begin_historical_replay();
            im.begin_historical_replay();
        }
        std::size_t start = 0;
        while (start <= rest.size()) {
            const std::size_t end = rest.find('\n', start);
            const std::string_view frame = rest.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
            const auto msg = mirvel::pellow::decode_frame(frame, binary);
            FUZZ_CHECK(msg.is_object());
            (void)mirvel::corvane::_normalize_message_type(util::member(msg, "type"));
            (void)mirvel::corvane::_message_counts_as_completion_activity(msg);
            (void)mirvel::corvane::_message_is_user_visible_output(msg, plain);
            if (auto ask = terminal.render_message(msg, historical)) FUZZ_CHECK(ask->questions.is_array());
            out.clear();
            (void)im.render_message(msg, historical);
            im_out += out;
            out.clear();
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
        terminal.flush_pending_historical_asks();
        terminal.flush_deferred_output();
        terminal.render_thinking_history("all");
        out.clear();
        im.flush_pending_historical_asks();
        im.flush_deferred_output();
        im_out += out;
    }
    util::set_stdout_interceptor({});
    check_text_only(im_out);
    return 0;
}
