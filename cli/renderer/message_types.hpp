/*
 * Names each service message type once as a constant and groups them into fixed sets used to
 * classify a type as it arrives. Each set is a MessageTypeSet whose template argument is the
 * length of its array. contains compares exactly and linearly and is constexpr, so a check on a
 * constant name can run at compile time. The variant names of questions and collection plans have
 * their own sets, which message_type uses to fold them to one name.
 */
#pragma once
// The names of the service's message types, in one place for the renderer
// and for the program that hands it the messages.

#include <array>
#include <cstddef>
#include <string_view>

namespace mirvel::renderer {

// A fixed set of message type names, compared exactly (no trimming, no case folding).
template <std::size_t N>
struct MessageTypeSet {
    // Held by value in a std::array, so a whole set can be an inline constexpr constant shared by
    // every file that includes this one.
    std::array<std::string_view, N> members;

    // A linear scan: sets hold a handful of names, so this costs at most N comparisons.
    constexpr bool contains(std::string_view type) const {
        for (auto m : members)
            if (m == type) return true;
        return false;
    }
    constexpr std::size_t size() const { return N; }
};

namespace message_types {

inline constexpr std::string_view METADATA = "metadata";
inline constexpr std::string_view CONFIG = "config";
inline constexpr std::string_view TOPIC_MESSAGE = "topic_message";
inline constexpr std::string_view HEARTBEAT = "heartbeat";
inline constexpr std::string_view RESUME_COMPLETE = "resume_complete";

// Grouped below with the client's receive failure as the terminal types.
inline constexpr std::string_view COMPLETE = "complete";
inline constexpr std::string_view TERMINATED = "terminated";
inline constexpr std::string_view CONNECTION_ERROR = "_connection_error";  // the client's own: its receive side failed
inline constexpr std::string_view RAW = "_raw";                            // the client's own: a frame that is not JSON

inline constexpr std::string_view AGENT_THINKING = "agent_thinking";
inline constexpr std::string_view THINKING_COMMENTARY = "thinking_commentary";
inline constexpr std::string_view COMMENTARY = "commentary";
inline constexpr std::string_view CHILD_STEP_COMMENTARY = "child_step_commentary";
inline constexpr std::string_view INTER_CHILD_TEXT = "inter_child_text";
inline constexpr std::string_view STEP_DISCOVERED = "step_discovered";
inline constexpr std::string_view STEP_STARTED = "step_started";
inline constexpr std::string_view STEP_PROGRESS = "step_progress";

inline constexpr std::string_view TOOL_EXECUTION = "tool_execution";
inline constexpr std::string_view TOOL_PROGRESS = "tool_progress";
inline constexpr std::string_view TOOL_COMPLETED = "tool_completed";
inline constexpr std::string_view MCP_MESSAGE = "mcp_message";
inline constexpr std::string_view SKILL_MESSAGE = "skill_message";
inline constexpr std::string_view SUBAGENT_MESSAGE = "subagent_message";

// Questions and collection plans come under several names; each folds to the first.
inline constexpr std::string_view ASK_MESSAGE = "ask_message";
inline constexpr std::string_view ASK_USER_INPUT = "ask_user_input";
inline constexpr std::string_view ASKUSERINPUT = "askuserinput";
inline constexpr std::string_view COLLECTION_PLAN = "collection_plan";
inline constexpr std::string_view COLLECT_PLAN = "collect_plan";
inline constexpr std::string_view COLLECT_PLAN_DASHED = "collect-plan";

inline constexpr std::string_view ERROR = "error";
inline constexpr std::string_view QUERY = "query";
inline constexpr std::string_view USER_MESSAGE = "user_message";

}  // namespace message_types

// The types grouped as terminal: completion, termination, and the client's own receive failure.
inline constexpr MessageTypeSet<3> TERMINAL_MESSAGE_TYPES{
    {message_types::COMPLETE, message_types::TERMINATED, message_types::CONNECTION_ERROR}};
// Types grouped as carrying only metadata: metadata, config and topic messages.
inline constexpr MessageTypeSet<3> METADATA_ONLY_MESSAGE_TYPES{
    {message_types::METADATA, message_types::CONFIG, message_types::TOPIC_MESSAGE}};
// HEARTBEAT sits here with the thinking, commentary and step types, so a heartbeat classifies as
// progress.
inline constexpr MessageTypeSet<9> PROGRESS_MESSAGE_TYPES{{
    message_types::THINKING_COMMENTARY,
    message_types::COMMENTARY,
    message_types::CHILD_STEP_COMMENTARY,
    message_types::INTER_CHILD_TEXT,
    message_types::AGENT_THINKING,
    message_types::STEP_DISCOVERED,
    message_types::STEP_STARTED,
    message_types::STEP_PROGRESS,
    message_types::HEARTBEAT,
}};
// Compared exactly as they arrive; message_type folds any of these to ASK_MESSAGE.
inline constexpr MessageTypeSet<3> ASK_MESSAGE_TYPES{
    {message_types::ASK_MESSAGE, message_types::ASK_USER_INPUT, message_types::ASKUSERINPUT}};
// Compared exactly as they arrive; message_type folds any of these, the dashed spelling included,
// to COLLECTION_PLAN.
inline constexpr MessageTypeSet<3> COLLECTION_PLAN_MESSAGE_TYPES{
    {message_types::COLLECTION_PLAN, message_types::COLLECT_PLAN, message_types::COLLECT_PLAN_DASHED}};

}  // namespace mirvel::renderer
