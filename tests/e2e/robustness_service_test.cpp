// The real binary against an agent service that misbehaves: connections
// dropped at every point of a turn, garbage and binary frames, a frame beyond
// the size limit, a flood of progress, a close left unanswered and an opening
// handshake that never completes. The program must end by itself with the
// status of a normal run, without a sanitizer report, and leave the token and
// history files whole.

#include "session_fixture.hpp"

#include <gtest/gtest.h>

#include <csignal>

using namespace session_e2e;
using testsupport::FakeServices;
using testsupport::TempDir;

namespace {

namespace fs = std::filesystem;

// Signs in through the saved token file, so the file is in play in every run.
const std::string SAVED_TOKEN = "saved-token-robustness-0123456789";

std::string token_file_text(const FakeServices& services) {
    return Json{{"accessToken", SAVED_TOKEN},
                {"refreshToken", "saved-refresh-robustness-0123456789"},
                {"expiresIn", 3600},
                {"saved_at", 0},
                {"oauth_base_url", services.http_url() + "/"},
                {"client_id", "mirvel-cli"}}
        .dump(2);
}

std::vector<std::string> args_without_token(const FakeServices& services, std::vector<std::string> extra) {
    std::vector<std::string> args{"--url", services.ws_url(), "--user-id", USER, "--file-api-url", services.http_url()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// Whatever happened, the output holds no sanitizer report or crash trace.
void expect_no_crash(const testsupport::RunResult& r) {
    for (const char* sign : {"AddressSanitizer", "LeakSanitizer", "runtime error:", "terminate called", "unhandled error"})
        EXPECT_FALSE(contains(r.out + r.err, sign)) << sign << "\n" << r.err.substr(0, 4000);
}

// The token file is unchanged; the history, when written, is a JSON list
// whose entries are objects.
void expect_files_intact(const TempDir& home, const std::string& token_text) {
    EXPECT_EQ(testsupport::read_file(home.path() / ".mirvel" / "auth.json"), token_text);
    const fs::path history = home.path() / ".mirvel" / "sessions.json";
    if (!fs::exists(history)) return;
    const auto parsed = mirvel::util::parse_json(testsupport::read_file(history));
    ASSERT_TRUE(parsed && parsed->is_array()) << testsupport::read_file(history);
    for (const auto& entry : *parsed) EXPECT_TRUE(entry.is_object());
}

struct ServiceCase {
    std::string name;
    Json agent;
    std::vector<int> statuses;           // any of these
    std::vector<std::string> shown;      // in stdout or stderr
    std::vector<std::string> extra_args;  // after the service options
};

void run_case(const ServiceCase& c) {
    SCOPED_TRACE(c.name);
    TempDir home;
    FakeServices services(with_user_service({{"agent", c.agent}}));
    const std::string token_text = token_file_text(services);
    home.write(".mirvel/auth.json", token_text);
    std::vector<std::string> extra{"--query", "q"};
    extra.insert(extra.end(), c.extra_args.begin(), c.extra_args.end());
    // The waits of a run are at most a few seconds here (the bounded close
    // among them); a run that outlives this has hung.
    const auto r = testsupport::run_mirvel(args_without_token(services, extra), home.str(), service_env(services), std::nullopt,
                                           std::nullopt, std::chrono::seconds(90));
    EXPECT_NE(r.status, -1) << "did not end by itself\n" << r.out.substr(0, 2000) << r.err;
    EXPECT_TRUE(std::find(c.statuses.begin(), c.statuses.end(), r.status) != c.statuses.end())
        << "status " << r.status << "\n" << r.out.substr(0, 2000) << r.err.substr(0, 2000);
    for (const auto& s : c.shown) EXPECT_TRUE(contains(r.out + r.err, s)) << "missing: " << s << "\n" << r.out << r.err;
    expect_no_crash(r);
    expect_files_intact(home, token_text);
    EXPECT_FALSE(contains(r.out + r.err, SAVED_TOKEN));
}

Json text_frame(const std::string& text) { return Json{{"text", text}}; }
Json binary_hex(const std::string& hex) { return Json{{"binary_hex", hex}}; }

// A turn as the service streams it; the connection is dropped after each of
// its steps in turn.
std::vector<Json> full_turn() {
    return {send({{"type", "agent_thinking"}, {"message_id", "th-1"}, {"content", "Thinking it over."}}),
            send({{"type", "tool_execution"}, {"message_id", "tool-1"}, {"tool_name", "search"}, {"status", "running"}}),
            send({{"type", "tool_completed"}, {"message_id", "tool-1"}, {"tool_name", "search"}, {"result", "3 hits"}}),
            send({{"type", "answer"}, {"message_id", "ans-1"}, {"delta", "First half, "}}),
            send({{"type", "answer"}, {"message_id", "ans-1"}, {"delta", "second half."}}),
            send({{"type", "topic_message"}, {"message_id", "topic-1"}, {"topic", "A title"}}),
            complete()};
}

}  // namespace

TEST(RobustnessService, ConnectionDroppedAtEveryPointOfATurn) {
    const auto turn = full_turn();
    std::vector<ServiceCase> cases;
    for (std::size_t cut = 0; cut <= turn.size(); ++cut) {
        Json reply = Json::array();
        for (std::size_t i = 0; i < cut; ++i) reply.push_back(turn[i]);
        reply.push_back(sleep_ms(50));
        reply.push_back(Json{{"drop", true}});
        // The loss of the connection is shown and ends the run like its end.
        cases.push_back({"dropped after " + std::to_string(cut) + " steps", agent({bind_new()}, {on_query(reply)}), {0}, {}, {}});
    }
    // Before the query is out the send itself may fail: an error of the run.
    cases.push_back({"dropped on connect", agent({bind_new(), Json{{"drop", true}}}), {0, 1}, {}, {}});
    for (const auto& c : cases) run_case(c);
}

TEST(RobustnessService, GarbageAndBinaryFrames) {
    const Json answer_and_end = Json::array({answer("The answer survives."), complete()});
    auto with_noise = [&](Json noise) {
        Json reply = std::move(noise);
        for (const auto& step : answer_and_end) reply.push_back(step);
        return agent({bind_new()}, {on_query(reply)});
    };
    const std::vector<ServiceCase> cases = {
        {"text that is not JSON",
         with_noise({text_frame("garbage"), text_frame("{\"type\": \"answer\", "), text_frame(""), text_frame("\x1b[2J\x07")}),
         {0},
         {"The answer survives."},
         {}},
        {"JSON that is no object", with_noise({text_frame("[1, 2]"), text_frame("42"), text_frame("null"), text_frame("\"answer\"")}),
         {0},
         {"The answer survives."},
         {}},
        {"objects of unknown or odd shapes",
         with_noise({send({{"type", 7}}), send(Json::object()), send({{"type", "answer"}, {"content", {{"nested", true}}}}),
                     send({{"type", "ask_message"}, {"questions", "not a list"}}),
                     send({{"type", "collection_plan"}, {"plan", {1, "x", nullptr}}})}),
         {0},
         {"The answer survives."},
         {}},
        {"binary frames: UTF-8 JSON, invalid bytes, UTF-16 with a byte-order mark",
         with_noise({Json{{"binary", "{\"type\": \"agent_thinking\", \"content\": \"in a binary frame\"}"}},
                     binary_hex("80 ff fe 00 c3"),
                     binary_hex("ff fe 7b 00 22 00 74 00 79 00 70 00 65 00 22 00 3a 00 22 00 78 00 22 00 7d 00"),
                     binary_hex("")}),
         {0},
         {"The answer survives."},
         {}},
        {"the same under the plain chat output",
         with_noise({text_frame("garbage"), binary_hex("80 ff"), text_frame("[]")}),
         {0},
         {"The answer survives."},
         {"--plain-output"}},
    };
    for (const auto& c : cases) run_case(c);
}

TEST(RobustnessService, FrameBeyondTheSizeLimit) {
    // 16 MiB is the most the client takes in one frame; one byte more ends the
    // connection like any other failure of it (status 0, the error shown).
    const Json big = Json{{"text", "x"}, {"repeat_text", 16 * 1024 * 1024 + 1}};
    run_case({"a frame of 16 MiB and one byte",
              agent({bind_new()}, {on_query({answer("Before the big frame."), sleep_ms(50), big, answer("never"), complete()})}),
              {0},
              {"Before the big frame."},
              {}});
}

TEST(RobustnessService, FloodOfProgressMessages) {
    const Json flood = Json{{"repeat", 100000},
                            {"send", {{"type", "agent_thinking"}, {"message_id", "th"}, {"content", "step {i}"}}}};
    for (const bool plain : {false, true}) {
        run_case({plain ? "100 000 progress messages, plain output" : "100 000 progress messages",
                  agent({bind_new()}, {on_query({flood, answer("Done after the flood."), complete()})}),
                  {0},
                  {"Done after the flood."},
                  plain ? std::vector<std::string>{"--plain-output"} : std::vector<std::string>{}});
    }
}

TEST(RobustnessService, CloseLeftUnanswered) {
    // The service stops reading and writing after its last message: the
    // closing handshake is never answered and the client gives up on it.
    run_case({"closing handshake never answered",
              agent({bind_new()}, {on_query({answer("Said and done."), complete(), Json{{"stall", true}}})}),
              {0},
              {"Said and done."},
              {}});
    // The same with the service gone quiet in the middle of the turn: the
    // one-shot time-out ends the wait, then the close gives up.
    run_case({"service silent mid-turn",
              agent({bind_new()}, {on_query({answer("Half said."), Json{{"stall", true}}})}),
              {0},
              {"Half said."},
              {"--timeout", "2"}});
}

TEST(RobustnessService, StalledOpeningHandshakeCanBeInterrupted) {
    // The service takes the connection but never answers the upgrade. The
    // connect waits (30 s per try); meanwhile Ctrl+C twice ends the program.
    TempDir home;
    FakeServices services(with_user_service({{"agent", {{"delay_accept_ms", 600000}}}}));
    const std::string token_text = token_file_text(services);
    home.write(".mirvel/auth.json", token_text);
    testsupport::LiveMirvel mirvel(args_without_token(services, {"--query", "q", "--debug"}), home.str(),
                                   service_env(services));
    ASSERT_TRUE(mirvel.wait_for_output("userToken=")) << mirvel.out() << mirvel.err();
    mirvel.send_signal(SIGINT);
    ASSERT_TRUE(mirvel.wait_for_output("No active turn to interrupt.")) << mirvel.out() << mirvel.err();
    mirvel.send_signal(SIGINT);
    EXPECT_EQ(mirvel.wait(std::chrono::seconds(20)), 0) << mirvel.out() << mirvel.err();
    for (const char* sign : {"AddressSanitizer", "runtime error:", "terminate called"})
        EXPECT_FALSE(contains(mirvel.err(), sign)) << mirvel.err();
    expect_files_intact(home, token_text);
}
