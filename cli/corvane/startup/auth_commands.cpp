/*
 * Runs the login and logout subcommands and masks secrets in JSON echoed while debugging. Login
 * calls load_dotenv, resolves the OAuth base URL and client id, and runs the browser flow with
 * callbacks that print the authorize URL and, with debug on, each poll response after mask_secrets
 * has hidden its token and secret members. A runtime_error from the flow ends with exit status 1,
 * while a failed user-id lookup only drops the id from the success line. Logout reports whether
 * clearing the saved tokens found any.
 */
#include "corvane/startup/auth_commands.hpp"

#include "corvane/startup/console_setup.hpp"
#include "corvane/startup/dotenv.hpp"
#include "oauth/oauth.hpp"
#include "util/errors.hpp"
#include "util/text.hpp"

#include <nlohmann/json.hpp>

namespace mirvel::corvane {
namespace {

constexpr const char* SECRET_MASK = "***";
// Past this nesting depth a whole object or array becomes the mask instead of being walked, which
// bounds the recursion; scalars at any depth come back unchanged.
constexpr int MAX_MASK_DEPTH = 64;

// A case-insensitive substring test, so "access_token", "TokenType" and "client_secret" all match.
bool secret_name(const std::string& name) {
    const std::string lowered = util::to_lower(name);
    return lowered.find("token") != std::string::npos || lowered.find("secret") != std::string::npos;
}

// Key names are tested only for object members, so array elements are never masked by name.
// Example: {"a":{"refresh_token":"x"}} gives {"a":{"refresh_token":"***"}}.
util::Json masked(const util::Json& value, int depth) {
    if (depth > MAX_MASK_DEPTH && (value.is_object() || value.is_array())) return SECRET_MASK;
    if (value.is_object()) {
        util::Json out = util::Json::object();
        for (const auto& [key, item] : value.items()) out[key] = secret_name(key) ? util::Json(SECRET_MASK) : masked(item, depth + 1);
        return out;
    }
    if (value.is_array()) {
        util::Json out = util::Json::array();
        for (const auto& item : value) out.push_back(masked(item, depth + 1));
        return out;
    }
    return value;
}

}  // namespace

util::Json mask_secrets(const util::Json& payload) { return masked(payload, 0); }

void _handle_login_command(bool debug) {
    load_dotenv();
    const std::string oauth_base_url = oauth::resolve_oauth_base_url();
    const std::string client_id = oauth::resolve_oauth_client_id();
    const auto console = _build_console(false);

    oauth::LoginFlowOptions options;
    // The callbacks capture console by reference; they run inside run_login_flow below, while
    // console is still alive.
    options.on_authorize_url = [&](const std::string& url) {
        console->print("[bold]Opening browser for login…[/bold]");
        console->print("If the browser did not open, copy this URL:\n[link]" + util::safe_text(url) + "[/link]");
    };
    if (debug) {
        options.on_poll_response = [&](const util::Json& payload) {
            // Only an echo: whatever goes wrong here must not fail the poll.
            try {
                console->print("[dim]poll response: " + util::safe_text(util::to_json_text(mask_secrets(payload))) +
                               "[/dim]");
            } catch (...) {
            }
        };
    }

    oauth::LoginFlowResult result;
    try {
        result = oauth::run_login_flow(oauth_base_url, client_id, options);
    } catch (const std::runtime_error& e) {
        // Sign-in failures and a token file that could not be written.
        console->print("[red]Login failed:[/red] " + util::safe_text(e.what()));
        throw util::ExitRequest(1);
    }

    std::optional<std::string> user_id;
    try {
        user_id = oauth::fetch_user_id_from_token(oauth_base_url, result.tokens.access_token);
    } catch (const std::exception&) {
        // The sign-in itself succeeded; the id is only shown when known.
    }
    std::string line = "[green]Login successful![/green]";
    // An empty id counts as unknown and is left out of the line.
    if (user_id && !user_id->empty()) line += "  user_id=" + util::safe_text(*user_id);
    console->print(line);
}

void _handle_logout_command() {
    const auto console = _build_console(false);
    if (oauth::clear_saved_tokens())
        console->print("[green]Logged out successfully.[/green] Saved tokens have been removed.");
    else
        console->print("[dim]No saved tokens found — already logged out.[/dim]");
}

}  // namespace mirvel::corvane
