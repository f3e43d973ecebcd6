/*
 * Reads fields out of service messages whose layout varies by searching the message itself and
 * then its "payload" and "data" objects, taking the first usable member in a fixed key order.
 * value_text turns any JSON value into text, so strings, numbers, lists of parts and objects with
 * "text" or "content" all read alike; first_text and most other functions build on it.
 * reported_answers and collection_plan try several shapes in turn and stop at the first that
 * yields entries. The functions keep no state between calls.
 */
#include "renderer/message_fields.hpp"

#include "renderer/message_types.hpp"
#include "util/text.hpp"

#include <array>
#include <nlohmann/json.hpp>

namespace mirvel::renderer {
namespace {

// Search order for message_text: an earlier member wins, so a message holding both "content" and
// "delta" reads its "content".
constexpr std::array<std::string_view, 8> TEXT_MEMBERS = {"content", "text",  "message", "answer",
                                                          "delta",   "result", "output", "summary"};
// Order matters: when both objects exist, "payload" is searched before "data".
constexpr std::array<std::string_view, 2> NESTED_MEMBERS = {"payload", "data"};
// Text found under this member counts as a continuation even when the message type does not name a
// delta.
constexpr std::string_view DELTA_MEMBER = "delta";

// Text of a value: text as is, numbers in their text form, a list of parts
// joined, an object's "text" or "content". Nesting is followed a few levels.
std::string value_text(const util::Json& value, int depth = 0) {
    // Deeply nested values give empty text instead of recursing further; the outermost call is
    // depth 0, so five levels are followed.
    if (depth > 4) return {};
    switch (value.type()) {
        case util::Json::value_t::string:
            return value.get<std::string>();
        case util::Json::value_t::number_integer:
        case util::Json::value_t::number_unsigned:
        case util::Json::value_t::number_float:
            return util::text_form(value);
        case util::Json::value_t::array: {
            std::string out;
            // Parts are joined with no separator: ["Hel", "lo"] gives "Hello", and parts that
            // yield no text add nothing.
            for (const auto& part : value) out += value_text(part, depth + 1);
            return out;
        }
        case util::Json::value_t::object: {
            // "content" is tried only when "text" is absent or yields empty text, so {"text": "",
            // "content": "hi"} gives "hi".
            for (std::string_view key : {"text", "content"})
                if (const auto* inner = util::member(value, key)) {
                    std::string t = value_text(*inner, depth + 1);
                    if (!t.empty()) return t;
                }
            return {};
        }
        default:
            // Booleans, null and any other kind of value have no text.
            return {};
    }
}

// `msg` itself, then its "payload" and "data" objects.
std::vector<const util::Json*> layers(const util::Json& msg) {
    // The message itself always comes first, so top-level members win over nested ones; a
    // "payload" or "data" that is not an object is skipped.
    std::vector<const util::Json*> out{&msg};
    for (auto key : NESTED_MEMBERS)
        if (const auto* inner = util::member(msg, key); inner != nullptr && inner->is_object()) out.push_back(inner);
    return out;
}

bool is_state(std::string_view s, std::initializer_list<std::string_view> words) {
    for (auto w : words)
        if (s == w) return true;
    return false;
}

}  // namespace

std::string message_type(const util::Json& msg) {
    const util::Json* raw = util::member(msg, "type");
    if (raw == nullptr || !util::is_truthy(*raw)) return {};
    std::string t = util::text_form(*raw);
    // Folding is by exact match, so a differently cased name such as "Ask_Message" passes through
    // unchanged.
    if (ASK_MESSAGE_TYPES.contains(t)) return std::string(message_types::ASK_MESSAGE);
    if (COLLECTION_PLAN_MESSAGE_TYPES.contains(t)) return std::string(message_types::COLLECTION_PLAN);
    return t;
}

MessageText message_text(const util::Json& msg) {
    // The type is lower-cased only for the delta test, so a type such as "TEXT_DELTA" also marks
    // the text as a continuation.
    const std::string type = util::ascii_lower(message_type(msg));
    const bool delta_type = type.find("delta") != std::string::npos;
    // Every text member of one layer is tried before the next layer: {"delta": "a", "payload":
    // {"content": "b"}} yields "a" as a delta.
    for (const util::Json* layer : layers(msg)) {
        for (auto key : TEXT_MEMBERS) {
            const auto* value = util::member(*layer, key);
            if (value == nullptr) continue;
            std::string text = value_text(*value);
            if (!text.empty()) return {std::move(text), delta_type || key == DELTA_MEMBER};
        }
    }
    // No member yielded text: empty text, not a delta.
    return {};
}

std::string first_text(const util::Json& msg, std::initializer_list<std::string_view> keys) {
    for (const util::Json* layer : layers(msg))
        for (auto key : keys)
            if (const auto* value = util::member(*layer, key)) {
                std::string text = value_text(*value);
                // A tool or function given as an object is named by its "name".
                if (text.empty())
                    if (const auto* name = util::member(*value, "name")) text = value_text(*name);
                // Whitespace-only text moves on to the next key, but the text returned is not
                // trimmed.
                if (!util::trim(text).empty()) return text;
            }
    return {};
}

// Only the top level is searched, unlike first_text, and "message_id" wins over "id".
std::string message_id(const util::Json& msg) {
    for (std::string_view key : {"message_id", "id"})
        if (const auto* value = util::member(msg, key); value != nullptr && util::is_truthy(*value))
            return util::text_form(*value);
    return {};
}

std::string message_status(const util::Json& msg) {
    const auto* value = util::member(msg, "status");
    if (value == nullptr || !util::is_truthy(*value)) return {};
    return util::text_form(*value);
}

// The top-level "questions" is used unless it is absent or not truthy; then "payload"."questions"
// is tried, and "data" never is.
util::Json question_list(const util::Json& msg) {
    const util::Json* found = util::member(msg, "questions");
    if (found == nullptr || !util::is_truthy(*found))
        if (const auto* payload = util::member(msg, "payload"); payload != nullptr && payload->is_object())
            found = util::member(*payload, "questions");
    // The result is always an array, empty when no questions are found.
    util::Json out = util::Json::array();
    if (found == nullptr) return out;
    // Texts become {"question": text}, objects are copied with a depth bound, and any other kind
    // of item is dropped.
    auto add = [&out](const util::Json& item) {
        if (item.is_string()) {
            out.push_back(util::Json{{"question", item}});
            return;
        }
        if (!item.is_object()) return;
        util::Json q = util::bounded_copy(item);
        if (const auto* options = util::member(item, "options"); options != nullptr && options->is_array()) {
            util::Json labelled = util::Json::array();
            for (const auto& option : *options) {
                if (option.is_string()) labelled.push_back(util::Json{{"label", option}});
                else labelled.push_back(util::bounded_copy(option, util::MAX_JSON_DEPTH - 2));
            }
            q["options"] = std::move(labelled);
        }
        out.push_back(std::move(q));
    };
    // A single question text or object is read as a list of one.
    if (found->is_array()) {
        for (const auto& item : *found) add(item);
    } else {
        add(*found);
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> reported_answers(const util::Json& msg) {
    std::vector<std::pair<std::string, std::string>> out;
    // An answer given as a list of choices reads as they are, comma-separated.
    const auto one_answer = [](const util::Json& value) {
        // "label", "value" and "answer" are tried only while the text is still empty, so {"label":
        // "Yes"} gives "Yes".
        std::string text = value_text(value);
        for (std::string_view key : {"label", "value", "answer"})
            if (text.empty())
                if (const auto* inner = util::member(value, key)) text = value_text(*inner);
        return util::trim(text);
    };
    const auto answer_text = [&one_answer](const util::Json& value) {
        // Choices are trimmed and blank ones dropped: ["a", " ", "b"] gives "a, b".
        if (!value.is_array()) return one_answer(value);
        std::string joined;
        for (const auto& part : value) {
            const std::string one = one_answer(part);
            if (one.empty()) continue;
            if (!joined.empty()) joined += ", ";
            joined += one;
        }
        return joined;
    };
    for (const util::Json* layer : layers(msg)) {
        const auto* answers = util::member(*layer, "answers");
        if (answers == nullptr) continue;
        if (answers->is_object()) {
            // Map form: each key is taken as the question text.
            for (const auto& [question, answer] : answers->items()) out.emplace_back(question, answer_text(answer));
        } else if (answers->is_array()) {
            for (const auto& item : *answers) {
                if (!item.is_object()) continue;
                const util::Json* value = nullptr;
                // Keys are tried as "answer", "value", "label"; an item with none of them still
                // gets an entry, with an empty answer.
                for (std::string_view key : {"answer", "value", "label"})
                    if ((value = util::member(item, key)) != nullptr) break;
                out.emplace_back(first_text(item, {"question"}), value == nullptr ? std::string() : answer_text(*value));
            }
        }
        // The first layer that yields entries wins, so a nested "answers" is used only when the
        // top level gives none.
        if (!out.empty()) return out;
    }
    // The answer kept beside each question, or one "answer" for a single question.
    const util::Json questions = question_list(msg);
    for (const auto& q : questions) {
        const std::string text = util::trim(first_text(q, {"question", "text", "prompt", "title"}));
        // Only the first truthy answer-like member of each question is used, and the pair is kept
        // only when both question and answer texts are non-empty.
        for (std::string_view key : {"answer", "answers", "selected", "selected_options", "response", "value"})
            if (const auto* value = util::member(q, key); value != nullptr && util::is_truthy(*value)) {
                std::string answer = answer_text(*value);
                if (!answer.empty() && !text.empty()) out.emplace_back(text, std::move(answer));
                break;
            }
    }
    // The lone "answer" fallback applies only when exactly one question exists and no answer was
    // found beside it.
    if (!out.empty() || questions.size() != 1) return out;
    for (const util::Json* layer : layers(msg))
        if (const auto* value = util::member(*layer, "answer"); value != nullptr && util::is_truthy(*value)) {
            const std::string text = util::trim(first_text(questions[0], {"question", "text", "prompt", "title"}));
            std::string answer = answer_text(*value);
            if (!text.empty() && !answer.empty()) out.emplace_back(text, std::move(answer));
            break;
        }
    return out;
}

ItemState state_from_text(std::string_view status) {
    // Matching is exact after lower-casing: "In_Progress" is active, but "in progress" or an empty
    // status is pending.
    const std::string s = util::ascii_lower(status);
    if (is_state(s, {"done", "complete", "completed", "finished", "success", "succeeded", "ok", "collected"}))
        return ItemState::done;
    if (is_state(s, {"running", "in_progress", "in-progress", "active", "started", "working", "collecting", "ongoing"}))
        return ItemState::active;
    if (is_state(s, {"failed", "error", "errored"})) return ItemState::failed;
    if (is_state(s, {"skipped", "cancelled", "canceled"})) return ItemState::skipped;
    return ItemState::pending;
}

std::optional<CollectionPlan> collection_plan(const util::Json& msg) {
    const util::Json* list = nullptr;
    for (const util::Json* layer : layers(msg)) {
        // The first layer and key, in this order, holding a non-empty array supply the items; an
        // object found here is searched for "items", "steps" or "tasks".
        for (std::string_view key : {"plan", "items", "steps", "tasks", "collection_plan"}) {
            const auto* value = util::member(*layer, key);
            if (value == nullptr) continue;
            if (value->is_object())
                for (std::string_view inner : {"items", "steps", "tasks"})
                    if (const auto* nested = util::member(*value, inner); nested != nullptr && nested->is_array()) {
                        value = nested;
                        break;
                    }
            // An empty array does not end the search, so a later key or layer may still supply
            // items.
            if (value->is_array() && !value->empty()) {
                list = value;
                break;
            }
        }
        if (list != nullptr) break;
    }
    if (list == nullptr) return std::nullopt;
    CollectionPlan plan;
    plan.title = util::trim(first_text(msg, {"title", "name"}));
    for (const auto& item : *list) {
        PlanItem entry;
        if (item.is_string()) {
            entry.title = item.get<std::string>();
        } else if (item.is_object()) {
            entry.title = first_text(item, {"title", "name", "description", "content", "text", "label", "step", "query"});
            const std::string status = first_text(item, {"status", "state"});
            entry.state = state_from_text(status);
            // A true "done", "completed" or "checked" flag overrides any status word; a false flag
            // leaves the state as read.
            for (std::string_view flag : {"done", "completed", "checked"})
                if (const auto* v = util::member(item, flag); v != nullptr && v->is_boolean() && v->get<bool>())
                    entry.state = ItemState::done;
        } else {
            // Items that are neither text nor object are dropped.
            continue;
        }
        entry.title = util::trim(entry.title);
        // Blank titles become "(untitled)" rather than dropping the item.
        if (entry.title.empty()) entry.title = "(untitled)";
        plan.items.push_back(std::move(entry));
    }
    // A list holding only dropped items gives no plan.
    if (plan.items.empty()) return std::nullopt;
    return plan;
}

bool reports_failure(const util::Json& msg) {
    // Status is lower-cased before comparing, so "FAILED" counts; only top-level members are
    // checked.
    const std::string status = util::ascii_lower(message_status(msg));
    if (status == "failed" || status == "error") return true;
    if (const auto* error = util::member(msg, "error"); error != nullptr && util::is_truthy(*error)) return true;
    if (const auto* ok = util::member(msg, "success"); ok != nullptr && ok->is_boolean() && !ok->get<bool>()) return true;
    return false;
}

std::string tool_name(const util::Json& msg) {
    // "tool_name" is tried before the generic "name"; an object under "function" or "tool_call"
    // reads as its "name".
    std::string name = first_text(msg, {"tool_name", "tool", "name", "function", "tool_call"});
    return util::trim(name);
}

std::string tool_call_id(const util::Json& msg) {
    std::string id = first_text(msg, {"tool_call_id", "call_id", "tool_use_id"});
    // Without a call-specific id that has non-blank text, the message id is used.
    if (!id.empty()) return id;
    return message_id(msg);
}

std::string tool_arguments(const util::Json& msg) {
    for (const util::Json* layer : layers(msg))
        for (std::string_view key : {"arguments", "args", "input", "parameters", "params", "tool_input"})
            if (const auto* value = util::member(*layer, key); value != nullptr && util::is_truthy(*value))
                return value->is_string() ? value->get<std::string>() : compact_json(*value);
    return {};
}

std::string compact_json(const util::Json& value) { return util::to_json_text(value); }

}  // namespace mirvel::renderer
