/*
 * Classifies agent messages by their normalized type. Variant spellings of questions and
 * collection plans fold onto one name. Terminal, metadata-only and progress types count as
 * bookkeeping, and every other type counts as activity towards an answer. Visibility adds a filter
 * for the output mode: in plain output, tool messages are hidden, and MCP, skill, subagent and
 * question messages show only for certain statuses.
 */
#include "corvane/session/classify.hpp"

#include "corvane/constants.hpp"

#include <string_view>

namespace mirvel::corvane {
namespace {

namespace mt = renderer::message_types;
using mt::ASK_MESSAGE;
using mt::COLLECTION_PLAN;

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
    // Strings are used as they are; any other truthy value, such as a number, goes by its text
    // form.
    std::string t = raw_type->is_string() ? raw_type->get<std::string>() : util::text_form(*raw_type);
    if (ASK_MESSAGE_TYPES.contains(t)) return std::string(ASK_MESSAGE);
    if (COLLECTION_PLAN_MESSAGE_TYPES.contains(t)) return std::string(COLLECTION_PLAN);
    return t;
}

std::string _normalize_message_type(const util::Json& raw_type) { return _normalize_message_type(&raw_type); }

bool _message_counts_as_completion_activity(const util::Json& msg) {
    // A message with no type normalizes to the empty text, which is not a bookkeeping type, so it
    // counts as activity.
    return !is_bookkeeping_type(_normalize_message_type(util::member(msg, "type")));
}

bool _message_is_user_visible_output(const util::Json& msg, bool plain_output) {
    const std::string t = _normalize_message_type(util::member(msg, "type"));
    if (is_bookkeeping_type(t)) return false;
    // Outside plain output every non-bookkeeping message is visible. For example, an MCP message
    // with status "running" shows here but is hidden in plain output.
    if (!plain_output) return true;
    if (t == mt::TOOL_EXECUTION || t == mt::TOOL_PROGRESS || t == mt::TOOL_COMPLETED) return false;
    if (t == mt::MCP_MESSAGE || t == mt::SKILL_MESSAGE || t == mt::SUBAGENT_MESSAGE) {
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
