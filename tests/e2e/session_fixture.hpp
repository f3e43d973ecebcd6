#pragma once
// Runs of the real binary against the local test services, for the session
// tests: the standard command line, and what the agent service received.

#include "support/live_process.hpp"
#include "support/support.hpp"

#include <string>
#include <vector>

namespace session_e2e {

using testsupport::Json;

// Long enough that the --debug line may show its start.
inline const std::string TOKEN = "tok-0123456789abcdefghijklmn";
inline const std::string USER = "u1";

inline Json with_user_service(Json scenario) {
    if (!scenario.contains("user")) scenario["user"] = Json::object();
    if (!scenario["user"].contains("user_id")) scenario["user"]["user_id"] = USER;
    return scenario;
}

// The command line that points mirvel at the test services.
inline std::vector<std::string> service_args(const testsupport::FakeServices& services,
                                             std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--url",     services.ws_url(), "--token",       TOKEN,
                                  "--user-id", USER,              "--file-api-url", services.http_url()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

inline std::map<std::string, std::optional<std::string>> service_env(const testsupport::FakeServices& services) {
    return {{"MIRVEL_OAUTH_BASE_URL", services.http_url() + "/"}};
}

// The JSON of every frame the agent service received, in order.
inline std::vector<Json> frames(const testsupport::FakeServices& services) {
    std::vector<Json> out;
    for (auto& r : services.records_of("agent"))
        if (r.value("event", "") == "frame") out.push_back(r.value("json", Json()));
    return out;
}

inline std::vector<std::string> frame_types(const testsupport::FakeServices& services) {
    std::vector<std::string> out;
    for (auto& f : frames(services)) out.push_back(f.is_object() ? f.value("type", "") : "?");
    return out;
}

inline std::vector<Json> upgrades(const testsupport::FakeServices& services) {
    std::vector<Json> out;
    for (auto& r : services.records_of("agent"))
        if (r.value("event", "") == "upgrade") out.push_back(r);
    return out;
}

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Steps of the agent service's script.
inline Json send(Json message) { return Json{{"send", std::move(message)}}; }
inline Json sleep_ms(int ms) { return Json{{"sleep_ms", ms}}; }
inline Json bind_new() { return send({{"type", "metadata"}, {"thread_id", "{thread_id}"}, {"is_new", true}}); }
inline Json bind_existing() { return send({{"type", "metadata"}, {"thread_id", "{thread_id}"}, {"is_new", false}}); }
inline Json answer(const std::string& text) { return send({{"type", "answer"}, {"content", text}}); }
inline Json complete() { return send({{"type", "complete"}}); }
inline Json on_query(Json reply) { return Json{{"match", {{"type", "query"}}}, {"reply", std::move(reply)}}; }

// An agent section: steps on connect, replies to client messages.
// The answer frames as the service received them, parsed with their member order.
inline std::vector<Json> answer_frames(const testsupport::FakeServices& services) {
    std::vector<Json> out;
    for (auto& r : services.records_of("agent")) {
        if (r.value("event", "") != "frame") continue;
        auto parsed = mirvel::util::parse_json(r.value("text", ""));
        if (parsed && parsed->is_object() && parsed->value("type", "") == "ask_message") out.push_back(*parsed);
    }
    return out;
}

inline std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

inline Json agent(Json on_connect, Json on_message = Json::array()) {
    return Json{{"on_connect", std::move(on_connect)}, {"on_message", std::move(on_message)}};
}

// Options with these labels, for a question of an ask message.
inline Json options(const std::vector<std::string>& labels) {
    Json out = Json::array();
    for (const auto& label : labels) out.push_back({{"label", label}});
    return out;
}

// The agent asking `questions` (message "ask-7", pending).
inline Json ask_step(const Json& questions) {
    return send({{"type", "ask_message"}, {"message_id", "ask-7"}, {"status", "pending"}, {"questions", questions}});
}

// A service that asks `questions` in reply to a query and finishes the turn
// once it has the answers.
inline Json asking_agent(const Json& questions) {
    return agent({bind_new()}, {on_query({ask_step(questions)}),
                                {{"match", {{"type", "ask_message"}}}, {"reply", {answer("Thanks, noted."), complete()}}}});
}

}  // namespace session_e2e
