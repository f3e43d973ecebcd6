#pragma once
// Reading the service's messages, whose shapes vary: the folded type, the
// text and whether it continues earlier text, ids, status, questions, plans
// and tool details. Pure functions; none fails on any message shape.

#include "util/json_text.hpp"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirvel::renderer {

// The message's "type": absent, empty, zero or false give the empty text,
// other non-text values their text form; the variant names of questions fold
// to "ask_message" and those of collection plans to "collection_plan".
std::string message_type(const util::Json& msg);

struct MessageText {
    std::string text;
    bool delta = false;  // continues the earlier text of the same message
};

// The first non-empty of "content", "text", "message", "answer", "delta",
// "result", "output", "summary", then of the same members inside "payload"
// or "data". Text found under "delta", or in a message whose type names a
// delta, continues the message; any other text replaces it.
MessageText message_text(const util::Json& msg);

// Text of the first of `keys` that holds a non-empty value, at the top and
// then inside "payload" or "data".
std::string first_text(const util::Json& msg, std::initializer_list<std::string_view> keys);

// "message_id", else "id", as text; empty when neither is given.
std::string message_id(const util::Json& msg);

// The "status" member in text form, empty when absent, empty, zero or false.
std::string message_status(const util::Json& msg);

// The questions of a question message, from "questions" or
// "payload"."questions" (a single question text or object is taken as a
// list of one; plain option texts become {"label": text}).
util::Json question_list(const util::Json& msg);

// The answers a question message reports, by question text: an "answers"
// map or list, an answer kept beside each question, or one "answer" for a
// single question. Several choices are joined with ", ".
std::vector<std::pair<std::string, std::string>> reported_answers(const util::Json& msg);

enum class ItemState { pending, active, done, failed, skipped };

struct PlanItem {
    std::string title;
    ItemState state = ItemState::pending;
    bool operator==(const PlanItem&) const = default;
};

struct CollectionPlan {
    std::string title;
    std::vector<PlanItem> items;
    bool operator==(const CollectionPlan&) const = default;
};

// The checklist of a collection-plan message; no value when it holds no items.
std::optional<CollectionPlan> collection_plan(const util::Json& msg);

// A state word ("completed", "in_progress", "failed", ...) as an item state.
ItemState state_from_text(std::string_view status);

// Whether a message reports a failure (status "failed"/"error", an "error"
// member, or "success" false).
bool reports_failure(const util::Json& msg);

// The tool a tool message is about, its call id and its arguments in one line.
std::string tool_name(const util::Json& msg);
std::string tool_call_id(const util::Json& msg);
std::string tool_arguments(const util::Json& msg);

// One-line JSON text of a value (for unknown shapes).
std::string compact_json(const util::Json& value);

}  // namespace mirvel::renderer
