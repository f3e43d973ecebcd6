// The command line: any argument vector parses to a record or to an exit with
// its text, never to a crash or an exception. Arguments are separated by NUL
// bytes; the first byte picks the terminal width the help is laid out for.

#include "corvane/startup/cli_args.hpp"
#include "fuzz_support.hpp"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int columns = static_cast<int>(data[0]) - 16;  // narrow, zero and negative widths too
    const std::string_view rest = fuzzsupport::as_text(data + 1, size - 1);
    std::vector<std::string> argv;
    std::size_t start = 0;
    while (start <= rest.size()) {
        const std::size_t end = rest.find('\0', start);
        argv.emplace_back(rest.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    const auto outcome = mirvel::corvane::parse_command_line(argv, columns);
    if (outcome.args) {
        FUZZ_CHECK(outcome.exit_status == 0);
        FUZZ_CHECK(outcome.args->command == "run" || outcome.args->command == "login" ||
                   outcome.args->command == "logout");
    } else {
        FUZZ_CHECK(outcome.exit_status == 0 || outcome.exit_status == 2);
    }
    // The number readers behind --timeout and --idle-finish-seconds.
    (void)mirvel::corvane::parse_python_int(rest);
    (void)mirvel::corvane::parse_python_float(rest);
    return 0;
}
