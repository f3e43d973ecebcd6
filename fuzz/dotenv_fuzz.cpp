// The .env reader: any file text gives a list of assignments with usable names.

#include "corvane/startup/dotenv.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto assignments = mirvel::corvane::parse_dotenv(fuzzsupport::as_text(data, size));
    for (const auto& entry : assignments) {
        const std::string& name = entry.first;
        // A name is what setenv accepts: not empty, no "=" and no NUL.
        FUZZ_CHECK(!name.empty());
        FUZZ_CHECK(name.find('=') == std::string::npos);
        FUZZ_CHECK(name.find('\0') == std::string::npos);
    }
    return 0;
}
