/*
 * Builds the one-line notices shown after connecting. One tells how the server bound the requested
 * thread, another whether a resumed session's scenario, language or config differ from the
 * request, and a third gives the one-shot reuse hint. The resume context is taken from the
 * service's config message using depth-bounded copies. Configs are compared as JSON text with keys
 * sorted at every level, so member order never counts as a difference.
 */
#include "corvane/session/notices.hpp"

#include "pellow/client.hpp"

#include "util/text.hpp"

#include <algorithm>
#include <vector>

namespace mirvel::corvane {
namespace {

using util::Json;

// Object keys sorted at every depth, so that member order plays no part; as
// deep as text is written, since the value comes from the service.
Json sorted_copy(const Json& value, int depth = 0) {
    // Past the depth bound, a structured value is cut down to a depth-zero bounded copy instead of
    // being walked.
    if (depth >= util::MAX_JSON_DEPTH && value.is_structured()) return util::bounded_copy(value, 0);
    if (value.is_object()) {
        std::vector<std::string> keys;
        for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
        std::sort(keys.begin(), keys.end());
        Json out = Json::object();
        // Keys are collected and sorted first, then each value is copied recursively one level
        // deeper.
        for (const auto& k : keys) out[k] = sorted_copy(value.at(k), depth + 1);
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& item : value) out.push_back(sorted_copy(item, depth + 1));
        return out;
    }
    return value;
}

const Json& member_or_null(const Json& object, std::string_view key) {
    // A static null gives a reference that stays valid for callers that keep it, as the loop over
    // language candidates does.
    static const Json null_value;
    const Json* m = util::member(object, key);
    return m ? *m : null_value;
}

// True when `actual` is non-empty and is not the text `requested`.
bool differs(const Json& actual, const std::string& requested) {
    // An empty actual value never counts as a difference, while a non-string one always does: for
    // example, language 5 against a requested "5".
    if (!util::is_truthy(actual)) return false;
    return !(actual.is_string() && actual.get<std::string>() == requested);
}

}  // namespace

std::optional<std::string> _build_session_binding_notice(const pellow::SessionBindingUpdate& binding) {
    const std::string requested = binding.requested_thread_id.value_or("");
    // Notices are given only for a thread the user named explicitly and non-empty.
    if (!binding.explicit_thread_id || requested.empty()) return std::nullopt;
    if (binding.server_overrode_requested_thread)
        return "requested thread " + requested + ", server resumed " + binding.active_thread_id;
    // is_new chooses between reuse and a new session; when it matches neither, as when it holds no
    // value, there is no notice.
    if (binding.is_new == false) return "reusing thread " + binding.active_thread_id;
    if (binding.is_new == true) return "requested thread " + binding.active_thread_id + " started a new session";
    return std::nullopt;
}

Json _extract_resume_context(const Json& config_message) {
    const Json& payload = member_or_null(config_message, "config");
    if (!payload.is_object()) return Json::object();
    const Json& nested = member_or_null(payload, "config");
    // A non-empty nested config object is the effective config; otherwise the payload itself is.
    const Json& effective = (nested.is_object() && util::is_truthy(nested)) ? nested : payload;

    const Json& payload_scenario = member_or_null(payload, "scenario");
    // Bounded copies: the message comes from the service and may nest at any depth.
    Json scenario = util::bounded_copy(util::is_truthy(payload_scenario) ? payload_scenario
                                                                          : member_or_null(effective, "scenario"),
                                       util::MAX_JSON_DEPTH - 1);

    Json language;
    bool found = false;
    // Language takes the first truthy value of payload user_language, payload language and
    // effective user_language. Failing those it falls back to effective language, even when that
    // is empty. For {"config":{"language":"en","config":{"user_language":"de"}}}, the payload's
    // "en" wins over the nested "de".
    for (const Json* candidate : {&member_or_null(payload, "user_language"), &member_or_null(payload, "language"),
                                  &member_or_null(effective, "user_language")}) {
        if (util::is_truthy(*candidate)) {
            language = util::bounded_copy(*candidate, util::MAX_JSON_DEPTH - 1);
            found = true;
            break;
        }
    }
    if (!found) language = util::bounded_copy(member_or_null(effective, "language"), util::MAX_JSON_DEPTH - 1);

    Json context = Json::object();
    context["scenario"] = scenario;
    context["language"] = language;
    context["config_payload"] = util::bounded_copy(effective, util::MAX_JSON_DEPTH - 1);
    return context;
}

std::optional<std::string> _normalize_compare_value(const Json& value) {
    // Null gives no value, as does a scalar whose trimmed text is empty. Objects and arrays
    // compare as sorted JSON text, so {"b":1,"a":2} equals {"a":2,"b":1}.
    if (value.is_null()) return std::nullopt;
    if (value.is_object() || value.is_array()) return util::to_json_text(sorted_copy(value));
    const std::string text = util::trim(util::text_form(value));
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<std::string> _build_resume_drift_notice(const Json& config_message,
                                                      const std::optional<std::string>& requested_scenario,
                                                      const std::optional<std::string>& requested_language,
                                                      const Json& requested_config) {
    const Json context = _extract_resume_context(config_message);
    // The context is empty only when the message's config is not an object, and then nothing is
    // compared.
    if (context.empty()) return std::nullopt;
    const Json& actual_scenario = context["scenario"];
    const Json& actual_language = context["language"];
    const Json& actual_config = context["config_payload"];

    std::vector<std::string> differences;
    if (requested_scenario && !requested_scenario->empty() && differs(actual_scenario, *requested_scenario))
        differences.push_back("scenario=" + util::text_form(actual_scenario) + " (requested " + *requested_scenario +
                              ")");
    if (requested_language && !requested_language->empty() && differs(actual_language, *requested_language))
        differences.push_back("language=" + util::text_form(actual_language) + " (requested " + *requested_language +
                              ")");
    // The config is compared only when one was requested.
    if (!requested_config.is_null() &&
        _normalize_compare_value(actual_config) != _normalize_compare_value(requested_config))
        differences.push_back("config differs from the request");

    if (differences.empty()) return std::nullopt;
    std::string notice = "resumed context differs: ";
    // Differences keep the order scenario, language, config and are joined with commas after the
    // fixed prefix.
    for (std::size_t i = 0; i < differences.size(); ++i) {
        if (i) notice += ", ";
        notice += differences[i];
    }
    return notice;
}

std::string _build_one_shot_thread_hint(const std::string& thread_id) {
    // Gives the thread id with both ways to reuse it: the command-line option and the /resume
    // command.
    return "thread_id=" + thread_id + " | reuse with --thread-id " + thread_id + " or /resume " + thread_id;
}

}  // namespace mirvel::corvane
