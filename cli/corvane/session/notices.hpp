#pragma once
// One-line session notices: how the service bound a requested thread, how a
// resumed thread's stored settings differ from this run's, and the one-shot
// hint that names the thread for a follow-up.

#include "util/json_text.hpp"

#include <optional>
#include <string>

namespace mirvel::pellow {
struct SessionBindingUpdate;
}

namespace mirvel::corvane {

// The notice for a binding of an explicitly requested thread, or no value.
std::optional<std::string> _build_session_binding_notice(const pellow::SessionBindingUpdate& binding);

// {"scenario", "language", "config_payload"} as the resumed thread reports them,
// or an empty object when the message carries no settings object.
util::Json _extract_resume_context(const util::Json& config_message);

// Canonical text of a value for comparing configurations, or no value.
std::optional<std::string> _normalize_compare_value(const util::Json& value);

// "resumed context differs: …" when the stored settings differ from the
// requested ones, or no value. `requested_config` null means none requested.
std::optional<std::string> _build_resume_drift_notice(const util::Json& config_message,
                                                      const std::optional<std::string>& requested_scenario,
                                                      const std::optional<std::string>& requested_language,
                                                      const util::Json& requested_config);

std::string _build_one_shot_thread_hint(const std::string& thread_id);

}  // namespace mirvel::corvane
