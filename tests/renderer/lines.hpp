#pragma once
// The text of laid-out lines, for comparing what a layout shows.

#include "renderer/layout.hpp"
#include "term/fragments.hpp"

#include <string>
#include <vector>

namespace renderer_test {

// The lines' texts without styles, joined by line ends.
inline std::string plain(const std::vector<mirvel::renderer::Line>& lines) {
    std::string out;
    for (const auto& line : lines) {
        if (!out.empty()) out += '\n';
        out += mirvel::term::fragments_text(line);
    }
    return out;
}

}  // namespace renderer_test
