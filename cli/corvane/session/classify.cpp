#include "corvane/session/classify.hpp"

#include "corvane/constants.hpp"

#include <string_view>

namespace mirvel::corvane {
namespace {

constexpr std::string_view ASK_MESSAGE = "ask_message";
constexpr std::string_view COLLECTION_PLAN = "collection_plan";

bool is_bookkeeping_type(std::string_view t) {
    return TERMINAL_MESSAGE_TYPES.contains(t) || METADATA_ONLY_MESSAGE_TYPES.contains(t) ||
           PROGRESS_MESSAGE_TYPES.contains(t);
}

// The "status" member in text form; empty when missing, empty, zero or false.
std::string status_text(const util::Json& msg) {
    const util::Json* status = util::member(msg, "status");
    if (!status || !util::is_truthy(*status)) return "";
    return util::text_form(*status);
}

}  // namespace

std::string _normalize_message_type(const util::Json* raw_type) {
    if (!raw_type || !util::is_truthy(*raw_type)) return "";
    std::string t = raw_type->is_string() ? raw_type->get<std::string>() : util::text_form(*raw_type);
    if (ASK_MESSAGE_TYPES.contains(t)) return std::string(ASK_MESSAGE);
    if (COLLECTION_PLAN_MESSAGE_TYPES.contains(t)) return std::string(COLLECTION_PLAN);
    return t;
}

std::string _normalize_message_type(const util::Json& raw_type) { return _normalize_message_type(&raw_type); }

bool _message_counts_as_completion_activity(const util::Json& msg) {
    return !is_bookkeeping_type(_normalize_message_type(util::member(msg, "type")));
}

bool _message_is_user_visible_output(const util::Json& msg, bool plain_output) {
    const std::string t = _normalize_message_type(util::member(msg, "type"));
    if (is_bookkeeping_type(t)) return false;
    if (!plain_output) return true;
    if (t == "tool_execution" || t == "tool_progress" || t == "tool_completed") return false;
    if (t == "mcp_message" || t == "skill_message" || t == "subagent_message") {
        const std::string status = status_text(msg);
        return status == "failed" || status == "error";
    }
    if (t == ASK_MESSAGE) {
        const std::string status = status_text(msg);
        return status == "called" || status == "answered" || status == "failed" || status == "error";
    }
    return true;
}

}  // namespace mirvel::corvane
