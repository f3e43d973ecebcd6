#pragma once
// Renderers whose output is captured instead of written to the terminal.

#include "renderer/stream_renderer.hpp"
#include "util/output.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace renderer_test {

using mirvel::util::Json;
namespace r = mirvel::renderer;

// Collects everything written to standard output while it lives.
class Capture {
public:
    Capture() {
        mirvel::util::set_stdout_interceptor([this](std::string_view text) { out_ += text; });
    }
    ~Capture() { mirvel::util::set_stdout_interceptor({}); }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    // What was written since the last call.
    std::string take() { return std::exchange(out_, std::string()); }

private:
    std::string out_;
};

// The text without colour sequences ("\x1b[...m"); cursor control stays.
inline std::string without_sgr(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            std::size_t end = i + 2;
            while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == ';')) ++end;
            if (end < text.size() && text[end] == 'm') {
                i = end;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

struct RendererSetup {
    bool im = false;
    bool color = false;
    bool terminal = true;  // the console counts as a terminal (live status needs colour too)
    bool sticky_plan = false;
    int width = 60;
};

inline r::StreamRendererOptions options_for(const RendererSetup& setup) {
    r::StreamRendererOptions options;
    options.console = std::make_shared<mirvel::term::Console>(
        mirvel::term::ConsoleOptions{.force_terminal = setup.terminal, .no_color = !setup.color || setup.im});
    options.plain_output = setup.im;
    options.render_profile = std::string(setup.im ? r::RENDER_PROFILE_IM : r::RENDER_PROFILE_TERMINAL);
    options.sticky_collection_plan_live = setup.sticky_plan;
    options.width = setup.width;
    options.clock = [] { return std::chrono::steady_clock::time_point{}; };
    // The renderer swallows errors so that the program goes on; a test must not.
    options.on_swallowed_error = [](std::string_view what) { ADD_FAILURE() << "the renderer swallowed: " << what; };
    return options;
}

}  // namespace renderer_test
