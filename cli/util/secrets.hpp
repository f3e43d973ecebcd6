#pragma once
// Secrets kept out of what the program writes. A secret is shown at most in
// its short form: its first 8 characters and "…" (only "…" for one shorter
// than 24 characters, which 8 characters would give away).

#include <string>
#include <string_view>
#include <vector>

namespace mirvel::util {

std::string secret_short_form(std::string_view secret);

// A secret with what its short form needs, worked out once.
struct Secret {
    std::string text;
    std::size_t shown = 0;   // bytes of `text` that the short form shows
    std::string short_form;

    static Secret of(std::string_view text);
};

// Filters one output stream: every occurrence of a secret becomes its short
// form, also when it arrives in pieces over several writes. The end of a write
// that may be the start of a secret is held back until the next write shows
// whether it is one; a start no longer than the short form shows is written
// at once (the short form would show it anyway), and the rest of the secret
// is replaced when it follows.
class SecretFilter {
public:
    // The text to write for `text`.
    std::string filter(std::string_view text, const std::vector<Secret>& secrets);
    // Whatever is held back, for the end of output.
    std::string flush();

private:
    std::string held_;          // not yet written
    std::string written_tail_;  // the last bytes written, for a secret that goes on in the next write
};

}  // namespace mirvel::util
