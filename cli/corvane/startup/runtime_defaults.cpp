/*
 * Settles one run's configuration and checks it. load_runtime_defaults fills each field from the
 * command-line option first, then the environment (after ./.env is loaded), then a built-in or
 * per-environment default. It then settles who the user is through the user service: a token from
 * oauth::get_valid_token, a browser sign-in, the user behind the token with one forced refresh,
 * and the user's account. The two validators take the finished RuntimeConfig and throw
 * CliInvocationError on the first unmet requirement.
 */
#include "corvane/startup/runtime_defaults.hpp"

#include "corvane/startup/cli_errors.hpp"
#include "corvane/startup/config_payload.hpp"
#include "corvane/startup/console_setup.hpp"
#include "corvane/constants.hpp"
#include "corvane/startup/dotenv.hpp"
#include "corvane/startup/modes.hpp"
#include "oauth/oauth.hpp"
#include "util/env.hpp"
#include "util/output.hpp"
#include "util/text.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace mirvel::corvane {
namespace {

std::optional<std::string> cleaned_env(const char* name) { return _clean_optional_str(util::get_env(name)); }

// An option as typed, else a variable as set, whichever is not empty first.
std::optional<std::string> first_non_empty(const std::optional<std::string>& option, const char* env_name) {
    // Unlike cleaned_env, values are returned without passing through _clean_optional_str. Any
    // non-empty text counts, so an option "" with CORVANE_FILE_API_URL set to "x" yields "x".
    if (option && !option->empty()) return option;
    if (auto value = util::get_env(env_name); value && !value->empty()) return value;
    return std::nullopt;
}

std::string new_thread_id() {
    // One generator per thread, created on that thread's first call and reused afterwards.
    thread_local boost::uuids::random_generator generator;
    return boost::uuids::to_string(generator());
}

std::string browser_sign_in(const std::string& oauth_base_url, const std::string& client_id) {
    const auto login_console = _build_console(false);
    oauth::LoginFlowOptions options;
    // Captures login_console by reference, which holds because run_login_flow returns before this
    // function's scope ends.
    options.on_authorize_url = [&](const std::string& url) {
        login_console->print("[bold]No saved credentials — opening browser for login…[/bold]");
        login_console->print("If the browser did not open, copy this URL:\n[link]" + util::safe_text(url) + "[/link]");
    };
    oauth::LoginFlowResult result;
    try {
        result = oauth::run_login_flow(oauth_base_url, client_id, options);
    } catch (const std::runtime_error& e) {
        // Same text, but marked as a sign-in failure so it is not taken for an
        // unreachable endpoint ("Login timed out" reads like a network error).
        throw SignInError(e.what());
    }
    login_console->print("[green]Login successful![/green]");
    return result.tokens.access_token;
}

}  // namespace

RuntimeConfig load_runtime_defaults(const CliArguments& args) {
    // Must come first so that every environment lookup below, including the OAuth base URL and
    // client id, sees the values from ./.env.
    load_dotenv();
    const std::string oauth_base_url = oauth::resolve_oauth_base_url();
    const std::string client_id = oauth::resolve_oauth_client_id();
    util::Json config_payload = _parse_config_payload(args.config);

    std::string url;
    if (auto v = _clean_optional_str(args.url))
        url = *v;
    else if (auto e = cleaned_env("CORVANE_URL"))
        url = *e;
    else
        url = oauth::_env_default("ws_url");

    std::optional<std::string> token = _clean_optional_str(args.token);
    if (!token) token = cleaned_env("MIRVEL_AUTH_TOKEN");
    // Registered as soon as it is known, before any network call below can report an error.
    if (token) util::register_secret(*token);

    std::string file_api_url;
    if (auto v = first_non_empty(args.file_api_url, "CORVANE_FILE_API_URL"))
        file_api_url = *v;
    else
        file_api_url = oauth::_env_default("file_api_url");

    std::optional<std::string> user_id = _clean_optional_str(args.user_id);
    if (!user_id) user_id = cleaned_env("CORVANE_USER_ID");

    // A token from the user service is tried only when neither the option nor MIRVEL_AUTH_TOKEN
    // gave one.
    if (!token) token = oauth::get_valid_token(oauth_base_url, client_id);
    // A browser sign-in happens only when nothing identifies the user. With --user-id alone and no
    // token found, no sign-in takes place, and _validate_runtime_contract later fails with
    // "Missing auth token."
    if (!token && !user_id) token = browser_sign_in(oauth_base_url, client_id);

    std::optional<std::string> token_user_id;
    if (token) {
        try {
            token_user_id = oauth::fetch_user_id_from_token(oauth_base_url, *token);
        } catch (const oauth::InvalidTokenError& rejected) {
            // The message and the active exception are kept so that the replacement error carries
            // both as detail and cause.
            const std::string original = rejected.what();
            const auto original_error = std::current_exception();
            auto refresh_failed = [&] {
                return CliInvocationError(
                    {.category = "auth",
                     .summary = "The provided token is invalid or expired.",
                     .hint = "Token refresh failed. Run `mirvel login` and complete browser authorization.",
                     .detail = original,
                     .cause = original_error});
            };
            // Exactly one refresh is attempted. The user lookup is retried with the refreshed
            // token, and a second rejection raises the same error. Exception types other than
            // InvalidTokenError pass through.
            const auto refreshed = oauth::force_refresh_token(oauth_base_url, client_id);
            if (!refreshed) throw refresh_failed();
            try {
                token_user_id = oauth::fetch_user_id_from_token(oauth_base_url, *refreshed);
            } catch (const oauth::InvalidTokenError&) {
                throw refresh_failed();
            }
            token = refreshed;
        }
    }

    // The token's user overrides any given id. For example, --user-id alice with a token for bob
    // throws, and the hint names 'bob'.
    if (token_user_id) {
        if (user_id && *user_id != *token_user_id)
            throw CliInvocationError({.category = "auth",
                                      .summary = "Provided user_id does not match the token.",
                                      .hint = "Token identifies user '" + *token_user_id +
                                              "'. Remove --user-id or pass the correct value.",
                                      .detail = std::nullopt,
                                      .cause = nullptr});
        user_id = token_user_id;
    }

    if (user_id) {
        // The lookup needs a user id but not a token, so it also runs when only --user-id
        // identified the user.
        const auto account = oauth::fetch_tessaro_account(oauth_base_url, *user_id, token);
        if (account && !account->empty()) {
            // A null payload becomes an object here so the account can be added to it.
            if (config_payload.is_null()) config_payload = util::Json::object();
            config_payload["tessaro_account"] = *account;
        }
    }

    std::optional<std::string> language = _clean_optional_str(args.language);
    if (!language) language = cleaned_env("CORVANE_LANGUAGE");

    std::optional<std::string> thread_id = _clean_optional_str(args.thread_id);
    // Taken before an id is generated, so a generated id never counts as explicit.
    const bool explicit_thread_id = thread_id.has_value();
    // A new thread id is created only when a user id or token exists. Otherwise thread_id stays
    // empty.
    if (!thread_id && (user_id || token)) thread_id = new_thread_id();

    std::string scenario;
    if (auto v = _clean_optional_str(args.scenario))
        scenario = *v;
    else if (auto e = cleaned_env("CORVANE_SCENARIO"))
        scenario = *e;
    else
        scenario = std::string(DEFAULT_SCENARIO);

    std::string wheel_server_url =
        first_non_empty(args.wheel_server_url, "CORVANE_WHEEL_SERVER_URL").value_or(std::string(DEFAULT_WHEEL_SERVER_URL));
    while (!wheel_server_url.empty() && wheel_server_url.back() == '/') wheel_server_url.pop_back();

    RuntimeConfig cfg;
    cfg.url = url;
    cfg.token = token;
    cfg.file_api_url = file_api_url;
    cfg.user_id = user_id;
    cfg.language = language;
    cfg.thread_id = thread_id;
    cfg.explicit_thread_id = explicit_thread_id;
    cfg.scenario = scenario;
    // Must read config_payload before the next line moves it out.
    cfg.openclaw_mode = _config_indicates_openclaw_feishu(config_payload);
    cfg.config_payload = std::move(config_payload);
    cfg.wheel_server_url = wheel_server_url;
    cfg.oauth_base_url = oauth_base_url;
    cfg.oauth_client_id = client_id;
    return cfg;
}

void _validate_runtime_contract(const RuntimeConfig& cfg) {
    auto fail = [](const char* category, const char* summary, std::string hint) {
        throw CliInvocationError(
            {.category = category, .summary = summary, .hint = std::move(hint), .detail = std::nullopt, .cause = nullptr});
    };
    // The checks run in order: endpoint, identity, then token. The first one that fails throws.
    if (cfg.url.empty())
        fail("config", "Missing websocket endpoint.",
             cfg.openclaw_mode ? "Set CORVANE_URL in the launcher environment. OpenClaw-style calls do not fall back to "
                                 "localhost."
                               : "Pass --url or set CORVANE_URL before running the CLI.");
    // An empty string counts as missing, the same as no value.
    const bool no_user = !cfg.user_id || cfg.user_id->empty();
    const bool no_token = !cfg.token || cfg.token->empty();
    if (no_user && no_token)
        fail("config", "Missing user identity.",
             "Pass --user-id or --token, or run the CLI interactively to trigger browser login.");
    // A token is required even when a user id is present.
    if (no_token)
        fail("auth", "Missing auth token.",
             "Pass --token, set MIRVEL_AUTH_TOKEN, or run the CLI interactively to trigger browser login.");
}

void _validate_token_user(const RuntimeConfig& cfg) {
    if (cfg.user_id && !cfg.user_id->empty()) return;
    // The user passed a token already; what failed is the look-up of its user.
    throw CliInvocationError({.category = "config",
                              .summary = "Missing user identity.",
                              .hint = "The user service gave no user for this token, or could not be reached. "
                                      "Pass --user-id, or check the user service setting (MIRVEL_OAUTH_BASE_URL).",
                              .detail = std::nullopt,
                              .cause = nullptr});
}

}  // namespace mirvel::corvane
