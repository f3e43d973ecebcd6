// Markdown of the agent's answers: any text renders to lines free of control
// characters (tabs aside: code keeps its indentation as written), and the
// streaming splitter, whatever the chunking, hands out everything and still
// knows the whole text (the first byte picks width and chunk size).

#include "fuzz_support.hpp"
#include "renderer/markdown.hpp"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace r = mirvel::renderer;
    if (size == 0) return 0;
    const int width = static_cast<int>(data[0] & 0x3f) - 4;
    const std::size_t chunk = 1 + (data[0] >> 6) * 7;
    const std::string_view text = fuzzsupport::as_text(data + 1, size - 1);

    for (const auto& line : r::render_markdown(text, width))
        for (const auto& span : line)
            for (unsigned char c : span.text) FUZZ_CHECK((c >= 0x20 && c != 0x7f) || c == '\t');

    r::MarkdownSplitter splitter;
    for (std::size_t pos = 0; pos < text.size(); pos += chunk) {
        splitter.append(text.substr(pos, chunk));
        const std::string block = splitter.take_complete();
        FUZZ_CHECK(splitter.taken() <= splitter.size());
        // Most chunks complete no block; rendering nothing for each of them
        // took most of the time of an input cut into bytes.
        if (!block.empty()) (void)r::render_markdown(block, width);
    }
    (void)r::render_markdown(splitter.take_all(), width);
    FUZZ_CHECK(!splitter.has_untaken());
    FUZZ_CHECK(splitter.equals(text));
    FUZZ_CHECK(splitter.digest() == r::text_digest(text));
    return 0;
}
