// The --config payload: a JSON object or loose key:value pairs. Any text gives
// an object, null, or the invocation error, nothing else.

#include "corvane/startup/cli_errors.hpp"
#include "corvane/startup/config_payload.hpp"
#include "fuzz_support.hpp"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(fuzzsupport::as_text(data, size));
    try {
        const auto payload = mirvel::corvane::_parse_config_payload(text);
        FUZZ_CHECK(payload.is_object() || payload.is_null());
    } catch (const mirvel::corvane::CliInvocationError&) {
    }
    if (const auto loose = mirvel::corvane::_parse_loose_config_payload(text)) {
        FUZZ_CHECK(loose->is_object());
        for (const auto& [key, value] : loose->items())
            FUZZ_CHECK(value.is_string() || value.is_boolean() || value.is_null());
    }
    return 0;
}
