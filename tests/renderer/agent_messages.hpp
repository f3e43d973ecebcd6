#pragma once
// Messages of the agent service, as the renderer tests send them.

#include "util/json_text.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace renderer_test {

// A piece of the answer `id`.
inline mirvel::util::Json delta(const std::string& text, const std::string& id = "a") {
    return mirvel::util::Json{{"type", "answer_delta"}, {"message_id", id}, {"delta", text}};
}

}  // namespace renderer_test
