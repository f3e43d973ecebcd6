#pragma once
// Questions of an ask message, as the form tests build them.

#include "util/json_text.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace corvane_test {

// A question with the given option labels (none: a free-form question).
inline mirvel::util::Json question(const std::string& text, const std::vector<std::string>& labels = {}) {
    mirvel::util::Json q{{"question", text}};
    if (!labels.empty()) {
        mirvel::util::Json options = mirvel::util::Json::array();
        for (const auto& label : labels) options.push_back({{"label", label}});
        q["options"] = options;
    }
    return q;
}

}  // namespace corvane_test
