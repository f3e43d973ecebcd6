#pragma once
// What each kind of agent message means to a run: whether it shows the agent
// working towards an answer, and whether it gives the reader something to read.

#include "util/json_text.hpp"

#include <string>

namespace mirvel::corvane {

// The type name with the variant spellings of questions and collection plans
// folded onto one name; a missing or empty type gives the empty text.
std::string _normalize_message_type(const util::Json* raw_type);
std::string _normalize_message_type(const util::Json& raw_type);

// The message shows real work towards an answer (feeds the one-shot idle finish).
bool _message_counts_as_completion_activity(const util::Json& msg);

// The message gives the reader something to read in the given output mode.
bool _message_is_user_visible_output(const util::Json& msg, bool plain_output);

}  // namespace mirvel::corvane
