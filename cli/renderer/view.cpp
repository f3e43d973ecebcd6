/*
 * Helpers both views share: they cut an error's detail to a readable size, turn a thinking-history
 * selector into block indices, and read a question's option labels. None of them keeps state.
 */
#include "renderer/view.hpp"

#include "renderer/message_fields.hpp"
#include "util/text.hpp"

namespace mirvel::renderer {

std::string error_detail_text(const std::string& detail, bool debug, bool& cut) {
    cut = false;
    if (debug) return detail;
    std::size_t end = 0;
    std::size_t lines = 0;
    // The scan stops at the newline that ends the DETAIL_MAX_LINES-th line, so that newline is
    // dropped, or at DETAIL_MAX_BYTES bytes, whichever comes first.
    while (end < detail.size() && end < DETAIL_MAX_BYTES) {
        if (detail[end] == '\n' && ++lines == DETAIL_MAX_LINES) break;
        ++end;
    }
    // A detail that fits whole is returned as is, with `cut` left false.
    if (end >= detail.size()) return detail;
    // Never cut inside a UTF-8 sequence.
    while (end > 0 && (static_cast<unsigned char>(detail[end]) & 0xC0) == 0x80) --end;
    cut = true;
    return detail.substr(0, end);
}

std::vector<std::size_t> pick_thinking_blocks(const std::string& choice, std::size_t count) {
    std::vector<std::size_t> picked;
    if (choice == "all") {
        for (std::size_t i = 0; i < count; ++i) picked.push_back(i);
        return picked;
    }
    if (choice == "last") {
        if (count > 0) picked.push_back(count - 1);
        return picked;
    }
    long long n = 0;
    // Fewer than ten characters keep n far inside long long.
    bool number = !choice.empty() && choice.size() < 10;
    const std::size_t digits_from = !choice.empty() && choice[0] == '-' ? 1 : 0;
    if (digits_from == choice.size()) number = false;
    for (std::size_t i = digits_from; number && i < choice.size(); ++i) {
        if (choice[i] < '0' || choice[i] > '9') number = false;
        else n = n * 10 + (choice[i] - '0');
    }
    // With count 5, "-2" gives 5 - 2 + 1 = 4, so index 3; "-0" gives 6, which the range check
    // rejects.
    if (number && digits_from == 1) n = static_cast<long long>(count) - n + 1;  // -1 is the last block
    if (number && n >= 1 && n <= static_cast<long long>(count)) picked.push_back(static_cast<std::size_t>(n - 1));
    return picked;
}

std::vector<std::string> option_labels(const util::Json& question) {
    std::vector<std::string> out;
    if (const auto* options = util::member(question, "options"); options != nullptr && options->is_array())
        for (const auto& option : *options) {
            std::string label = util::trim(first_text(option, {"label"}));
            // A plain string option with no label text is its own label.
            if (label.empty() && option.is_string()) label = option.get<std::string>();
            if (!label.empty()) out.push_back(util::strip_controls(label));
        }
    return out;
}

}  // namespace mirvel::renderer
