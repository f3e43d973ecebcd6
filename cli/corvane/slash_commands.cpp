/*
 * Splits a shell line into its command word and argument. Only "/quit" and "/exit" are acted on,
 * by setting the stop event. Every other line, slash or not, returns false.
 */
#include "corvane/slash_commands.hpp"

#include "util/text.hpp"

namespace mirvel::corvane {

std::pair<std::string, std::string> _split_shell_command(const std::string& raw) {
    const auto space = raw.find(' ');
    // Only a space splits: a tab stays inside the command word.
    if (space == std::string::npos) return {util::trim(raw), ""};
    return {util::trim(raw.substr(0, space)), util::trim(raw.substr(space + 1))};
}

boost::asio::awaitable<bool> _handle_interactive_command(const std::string& raw, InteractiveCommandContext ctx) {
    const auto [command, argument] = _split_shell_command(raw);
    if (!util::starts_with(command, "/")) co_return false;
    if (command == "/quit" || command == "/exit") {
        ctx.stop_event.set();
        co_return true;
    }
    co_return false;
}

}  // namespace mirvel::corvane
