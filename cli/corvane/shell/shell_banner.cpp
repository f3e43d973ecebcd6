/*
 * Maps the shell's banner values onto the renderer's banner details, with a missing user id given
 * as an empty string.
 */
#include "corvane/shell/shell_banner.hpp"

namespace mirvel::corvane {

renderer::BannerDetails _shell_banner_details(const ShellBannerValues& values) {
    return renderer::BannerDetails{
        .endpoint = values.endpoint,
        .user_id = values.user_id.value_or(""),
        .thread_id = values.thread_id,
        .language = values.language,
        .hide_session_details = values.hide_session_details,
    };
}

}  // namespace mirvel::corvane
