#pragma once
// Answering the agent's questions: line prompts on the console, or answers
// chosen automatically in a non-interactive run; all answers of one request go
// back in one answer message.

#include "util/console.hpp"
#include "util/json_text.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace mirvel::renderer {
struct AskPromptRequest;
}
namespace mirvel::pellow {
class AgentWsV3Client;
}

namespace mirvel::corvane {

struct PromptAnswerOptions {
    bool non_interactive = false;
    std::string default_freeform_answer = "稍后提供";
    // Print nothing of the automatic answering (plain, non-interactive runs).
    bool suppress_output = false;
};

// Collects one answer per question and sends them with the request's message
// id. Catches nothing: a failed prompt or send reaches the caller.
boost::asio::awaitable<void> prompt_and_answer(const util::Console& console,
                                               const renderer::AskPromptRequest& ask_request,
                                               pellow::AgentWsV3Client& client, PromptAnswerOptions options);

// The line prompts (or automatic answers): a mapping from question text to answer.
util::Json _prompt_and_answer_with_basic_input(const util::Console& console,
                                               const renderer::AskPromptRequest& ask_request,
                                               const PromptAnswerOptions& options);

}  // namespace mirvel::corvane
