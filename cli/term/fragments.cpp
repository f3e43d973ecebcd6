/*
 * Flattens Fragments lists to plain text and appends to them, merging with the last fragment.
 */
#include "term/fragments.hpp"

namespace mirvel::term {

std::string fragments_text(const Fragments& fragments) {
    std::string out;
    for (const auto& f : fragments) out += f.text;
    return out;
}

void append_fragment(Fragments& fragments, std::string_view style, std::string_view text) {
    if (text.empty()) return;
    // Appending "a" then "b" in "bold" gives one fragment "ab", not two.
    if (!fragments.empty() && fragments.back().style == style) {
        fragments.back().text += text;
        return;
    }
    fragments.push_back({std::string(style), std::string(text)});
}

}  // namespace mirvel::term
