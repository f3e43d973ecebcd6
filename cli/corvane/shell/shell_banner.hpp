#pragma once
// The session banner of the interactive shell. Every caller (the run after it
// connects, "/clear", "/new", "/resume") goes through _render_shell_banner, so
// the banner shows only in interactive shell mode and always with the same
// session facts.

#include "renderer/stream_renderer.hpp"

#include <optional>
#include <string>

namespace mirvel::corvane {

struct ShellBannerValues {
    bool show_banner = false;  // interactive shell mode; false draws nothing
    std::string endpoint{};
    // No value when the token's user could not be looked up: shown as empty.
    std::optional<std::string> user_id{};
    std::string thread_id{};  // empty while the service has bound none
    std::optional<std::string> language{};
    bool hide_session_details = false;
};

// What the renderer is given for the banner.
renderer::BannerDetails _shell_banner_details(const ShellBannerValues& values);

// Draws the banner through the renderer (the run's StreamRenderer, or any type
// with the same render_banner) unless the run is not in interactive shell mode.
// Errors of the renderer reach the caller.
template <class Renderer>
void _render_shell_banner(Renderer& renderer, const ShellBannerValues& values) {
    if (!values.show_banner) return;
    renderer.render_banner(_shell_banner_details(values));
}

}  // namespace mirvel::corvane
