// The access and refresh tokens never reach the screen: every flow that can
// fail or trace runs with recognisable tokens, and no run may write more of
// either than the first 8 characters (which the --debug line shows to tell
// two tokens apart).

#include "session_fixture.hpp"

#include <gtest/gtest.h>

using namespace session_e2e;
using testsupport::FakeServices;
using testsupport::TempDir;

namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::optional<std::string>>;

// Distinct characters, so any 9 of them in a row can only come from the token.
const std::string ACCESS = "Acc7Qz9LmX2pV8rW4nB6yH1cD5eJ0tKs";
const std::string REFRESH = "Ref3Hn8TgY5uJ2kL9mN4bV7cX1zQ6wEr";

// Every run of 9 characters of `secret` that `text` holds.
std::vector<std::string> leaks(const std::string& text, const std::string& secret) {
    std::vector<std::string> found;
    // A window of 9 is one more than the 8-character prefix the --debug line may show, so that
    // prefix alone never counts as a leak. A 32-character token such as ACCESS gives windows at i
    // = 0 to 23, 24 in all. A secret shorter than 9 gives no window and so can never be found.
    for (std::size_t i = 0; i + 9 <= secret.size(); ++i)
        if (contains(text, secret.substr(i, 9))) found.push_back(secret.substr(i, 9));
    // Returns the pieces themselves rather than a yes or no, so a failed EXPECT_EQ against the
    // empty list prints each leaked run.
    return found;
}

// Builds the JSON written to .mirvel/auth.json. Its oauth_base_url is the fake HTTP service with a
// trailing "/", the same value the run's MIRVEL_OAUTH_BASE_URL gets, so any refresh the client
// makes goes to the fake user service.
std::string saved_tokens(const FakeServices& services, double saved_at = 0, long expires_in = 3600) {
    return Json{{"accessToken", ACCESS},
                {"refreshToken", REFRESH},
                {"expiresIn", expires_in},
                {"saved_at", saved_at},
                {"oauth_base_url", services.http_url() + "/"},
                {"client_id", "mirvel-cli"}}
        .dump(2);
}

// One run of the binary, filled in by position in the order name, scenario, args, token_file,
// expired, env, expect_shown.
struct Flow {
    std::string name;
    Json scenario;                    // sections "user", "agent", "files"
    std::vector<std::string> args;    // "{ws}" and "{http}" stand for the services' URLs
    bool token_file = true;           // a saved sign-in with both tokens
    bool expired = false;             // ... whose access token has run out
    // Variables laid over the base environment of the loop, replacing any of the same name.
    Env env;
    // Left empty, the output is checked only for leaks.
    std::string expect_shown;         // proves the flow ran as meant
};

// The user service with its token check answered once by `status` and a body
// of `text` followed by the request as received (headers, token and all).
Json echo_check(Json user, int status, const std::string& text) {
    Json reply = {{"status", status}, {"text", text}, {"echo", true}};
    // Replaces any replies the user copy already had. The array holds one reply, for the first
    // check only.
    user["replies"] = {{"check", Json::array({reply})}};
    return user;
}

// The user service with its first token poll answered "not ready" with the
// request echoed inside (the code verifier with it).
Json echo_poll(Json user) {
    // Status 200, with code 425 carried in the body text rather than in the HTTP status.
    Json reply = {{"status", 200}, {"text", "{\"code\": 425, \"echo\": \""}, {"echo", true}};
    user["replies"] = {{"poll", Json::array({reply})}};
    return user;
}

// Replaces every "{ws}" and then every "{http}" in one argument. For example, "{http}" becomes
// services.http_url(), while arguments without a placeholder come back unchanged.
std::string substitute(std::string arg, const FakeServices& services) {
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"{ws}", services.ws_url()},
                                   {"{http}", services.http_url()}}) {
        // Searches again from the start after each replacement, so repeated placeholders in one
        // argument are all replaced.
        for (auto at = arg.find(from); at != std::string::npos; at = arg.find(from)) arg.replace(at, from.size(), to);
    }
    return arg;
}

}  // namespace

TEST(Secrets, NoFlowWritesTheTokens) {
    // The user service hands out the same tokens, and its refreshes derive
    // from them, so tokens it issues are covered as well.
    const Json user = {{"user_id", USER}, {"access_token", ACCESS}, {"refresh_token", REFRESH}, {"approval", "auto"}};
    // Binds a new thread on connect and answers each query with "fine" followed by complete,
    // giving flows a turn that finishes normally.
    const Json bound_answer = agent({bind_new()}, {on_query({answer("fine"), complete()})});
    Json refresh_refused = user;
    // The refresh is answered 401 with a JSON error body, so any flow that needs a refresh ends
    // without new tokens.
    refresh_refused["replies"] = {{"refresh", {{{"status", 401}, {"json", {{"code", 401}, {"msg", "refresh token invalid"}}}}}}};
    Json check_rejects = user;
    // The user service's token check rejects ACCESS, which is also the token it hands out.
    check_rejects["reject_tokens"] = {ACCESS};

    // Each flow pairs a failure or trace path with the output that proves the path was taken. For
    // example, "Authentication failed." for the refused refresh, or "[DEBUG][FILE_API][RESPONSE]"
    // for the echoed upload.
    const std::vector<Flow> flows = {
        {"--debug trace of a whole turn, token on the command line",
         {{"user", user}, {"agent", bound_answer}},
         {"--url", "{ws}", "--token", ACCESS, "--user-id", USER, "--query", "q", "--debug"},
         false, false, {}, "[DEBUG][SESSION]"},
        {"--debug trace, saved sign-in, interactive",
         {{"user", user}, {"agent", bound_answer}},
         {"--url", "{ws}", "--user-id", USER, "--debug", "--prompt-shell"},
         true, false, {}, "[DEBUG][SESSION]"},
        {"--debug trace, token from the environment, chat output",
         {{"user", user}, {"agent", bound_answer}},
         {"--url", "{ws}", "--user-id", USER, "--query", "q", "--debug", "--plain-output"},
         false, false, {{"MIRVEL_AUTH_TOKEN", ACCESS}}, "[DEBUG][SEND]"},
        {"nothing listens at the endpoint",
         {{"user", user}},
         {"--url", "ws://127.0.0.1:9/v3", "--token", ACCESS, "--user-id", USER, "--query", "q", "--debug"},
         true, false, {}, "websocket"},
        {"the endpoint refuses the upgrade",
         {{"user", user}, {"agent", {{"refuse", 500}, {"refuse_body", "upgrade refused"}}}},
         {"--url", "{ws}", "--user-id", USER, "--query", "q", "--debug"},
         true, false, {}, "500"},
        {"rejected token, refreshed, rejected again",
         {{"user", user}, {"agent", {{"refuse", 401}}}},
         {"--url", "{ws}", "--user-id", USER, "--query", "q", "--debug"},
         true, false, {}, "Authentication failed."},
        {"rejected token and a refused refresh",
         {{"user", refresh_refused}, {"agent", {{"reject_tokens", {ACCESS}}}}},
         {"--url", "{ws}", "--user-id", USER, "--query", "q", "--debug"},
         true, false, {}, "Authentication failed."},
        {"expired sign-in and a refused refresh",
         {{"user", refresh_refused}, {"agent", bound_answer}},
         {"--url", "{ws}", "--user-id", USER, "--query", "q", "--debug"},
         true, true, {}, ""},
        {"token rejected by the user check, no user id",
         {{"user", check_rejects}, {"agent", bound_answer}},
         {"--url", "{ws}", "--token", ACCESS, "--query", "q", "--debug"},
         true, false, {}, ""},
        {"rejected mid-session and refreshed",
         {{"user", user},
          {"agent", {{"connections", {agent({bind_new()}, {on_query({Json{{"close", 4001}, {"reason", "401 Unauthorized"}}})}),
                                      bound_answer}}}}},
         {"--url", "{ws}", "--user-id", USER, "--query", "q", "--debug"},
         true, false, {}, "[DEBUG][SESSION]"},
        {"upload refused by the file service",
         {{"user", user},
          {"agent", bound_answer},
          {"files", {{"replies", {{{"status", 500}, {"text", "storage unavailable"}}}}}}},
         {"--url", "{ws}", "--user-id", USER, "--query", "q", "--debug", "--file-api-url", "{http}", "--attachment",
          "note.txt"},
         true, false, {}, "failed to upload attachments"},
        {"upload dropped by the file service",
         {{"user", user}, {"agent", bound_answer}, {"files", {{"replies", {{{"close", true}}}}}}},
         {"--url", "{ws}", "--user-id", USER, "--query", "q", "--debug", "--file-api-url", "{http}", "--attachment",
          "note.txt"},
         true, false, {}, "failed to upload attachments"},
        {"upload of a file that is not there",
         {{"user", user}, {"agent", bound_answer}},
         {"--url", "{ws}", "--user-id", USER, "--query", "q", "--debug", "--file-api-url", "{http}", "--attachment",
          "missing.txt"},
         true, false, {}, "missing.txt"},
        {"login with its --debug echo of every poll reply",
         {{"user", user}},
         {"--debug", "login"},
         false, false, {}, "Login successful!"},
        {"login whose new token fails the check",
         {{"user", check_rejects}},
         {"--debug", "login"},
         false, false, {}, "Login successful!"},
        {"login whose poll is refused",
         {{"user", Json{{"approval", "auto"},
                        {"replies", {{"poll", {{{"status", 500}, {"json", {{"accessToken", ACCESS}, {"refreshToken", REFRESH}}}}}}}}}}},
         {"--debug", "login"},
         false, false, {}, ""},
        {"logout after a saved sign-in", {{"user", user}}, {"logout"}, true, false, {}, ""},
        // Services that echo what they received, the token with it.
        {"token check refused with the token in its body",
         {{"user", echo_check(user, 401, "invalid token " + ACCESS + "\n")}, {"agent", bound_answer}},
         {"--url", "{ws}", "--token", ACCESS, "--query", "q"},
         false, false, {}, "invalid token"},
        {"token check answered by a proxy page echoing the request",
         {{"user", echo_check(user, 502, "<h1>502 Bad Gateway</h1>\n")}, {"agent", bound_answer}},
         {"--url", "{ws}", "--token", ACCESS, "--query", "q", "--debug"},
         false, false, {}, ""},
        {"upload answered by a proxy page echoing the request",
         {{"user", user}, {"agent", bound_answer}, {"files", {{"replies", Json::array({{{"status", 502}, {"echo", true}}})}}}},
         {"--url", "{ws}", "--user-id", USER, "--query", "q", "--file-api-url", "{http}", "--attachment", "note.txt"},
         true, false, {}, "failed to upload attachments"},
        {"upload reply echoing the request, --debug",
         {{"user", user}, {"agent", bound_answer}, {"files", {{"replies", {{{"echo", true}}}}}}},
         {"--url", "{ws}", "--user-id", USER, "--query", "q", "--debug", "--file-api-url", "{http}", "--attachment",
          "note.txt"},
         true, false, {}, "[DEBUG][FILE_API][RESPONSE]"},
        {"frame echoing the upgrade URL, --debug",
         {{"user", user},
          {"agent", agent({bind_new()}, {on_query({answer("you came by {upgrade_target}"), complete()})})}},
         {"--url", "{ws}", "--user-id", USER, "--query", "q", "--debug"},
         true, false, {}, "you came by"},
        {"login whose poll replies echo the request, --debug",
         {{"user", echo_poll(user)}},
         {"--debug", "login"},
         false, false, {}, ""},
    };

    // Each flow gets its own home directory and its own fake services, so no saved sign-in, file
    // or recorded request carries over to the next flow.
    for (const auto& flow : flows) {
        SCOPED_TRACE(flow.name);
        TempDir home;
        FakeServices services(flow.scenario);
        // The run's working directory is home/work, where note.txt exists. "--attachment note.txt"
        // therefore resolves, while "missing.txt" does not.
        fs::create_directories(home.path() / "work");
        home.write("work/note.txt", "attached text\n");
        // Expired flows save at 1000 and the others at 0, both with a 60-second lifetime.
        if (flow.token_file) home.write(".mirvel/auth.json", saved_tokens(services, flow.expired ? 1000.0 : 0.0, 60));
        // PATH lists the tests' fakes/bin ahead of the system directories, so commands found there
        // take precedence for the run.
        Env env{{"MIRVEL_OAUTH_BASE_URL", services.http_url() + "/"},
                {"MIRVEL_FRONTEND", services.http_url()},
                {"PATH", std::string(MIRVEL_TESTS_DIR) + "/fakes/bin:/usr/bin:/bin"},
                {"FAKE_BROWSER_LOG", (home.path() / "browser.log").string()}};
        // A flow's own variables, such as MIRVEL_AUTH_TOKEN, override the base entries.
        for (const auto& [k, v] : flow.env) env[k] = v;
        std::vector<std::string> args;
        for (const auto& a : flow.args) args.push_back(substitute(a, services));
        // Standard input sends one query line and then /exit, which gives the interactive flow a
        // turn followed by an end.
        const auto r = testsupport::run_mirvel(args, home.str(), env, std::string("hello\n/exit\n"),
                                               (home.path() / "work").string());
        // Both streams are joined, so a token written to either one fails the flow.
        const std::string shown = r.out + r.err;
        EXPECT_NE(r.status, -1) << shown;
        // Confirms the flow reached the path it names; otherwise an absence of leaks would prove
        // nothing about that path.
        if (!flow.expect_shown.empty()) {
            EXPECT_TRUE(contains(shown, flow.expect_shown)) << shown;
        }
        EXPECT_EQ(leaks(shown, ACCESS), std::vector<std::string>{}) << shown;
        EXPECT_EQ(leaks(shown, REFRESH), std::vector<std::string>{}) << shown;
        // The sign-in's code verifier, as the user service received it.
        for (const auto& request : services.records_of("user")) {
            const auto body = mirvel::util::parse_json(request.value("body", ""));
            // Requests whose body fails to parse, is not an object or has no codeVerifier are
            // skipped.
            if (!body || !body->is_object() || !body->contains("codeVerifier")) continue;
            EXPECT_EQ(leaks(shown, (*body)["codeVerifier"].get<std::string>()), std::vector<std::string>{}) << shown;
        }
    }
}
