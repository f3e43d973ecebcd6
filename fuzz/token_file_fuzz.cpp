// The token file reader: any file content gives saved tokens or none, never a
// crash, and tokens that were read survive being saved and read again.

#include "fuzz_support.hpp"
#include "oauth/seams.hpp"
#include "oauth/tokens.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace oauth = mirvel::oauth;
    static const std::string path = (fuzzsupport::scratch_dir() / "auth" / "auth.json").string();
    static oauth::ScopedSeams seams(oauth::Seams{.auth_file_path = path});

    std::filesystem::create_directories(fuzzsupport::scratch_dir() / "auth");
    fuzzsupport::write_whole(path, fuzzsupport::as_text(data, size));
    const auto tokens = oauth::load_saved_tokens();
    if (!tokens) return 0;
    (void)oauth::_token_is_still_valid(*tokens);
    oauth::save_tokens(*tokens);
    const auto again = oauth::load_saved_tokens();
    FUZZ_CHECK(again.has_value());
    // A lifetime of 0 is written as 0 and, like a missing one, reads back as
    // the default lifetime; everything else comes back as it was.
    auto expected = *tokens;
    if (expected.expires_in == 0) {
        FUZZ_CHECK(again->expires_in > 0);
        expected.expires_in = again->expires_in;
    }
    FUZZ_CHECK(*again == expected);
    return 0;
}
