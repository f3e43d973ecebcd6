// Every saved fuzz input, replayed through its target: the inputs that once
// made a target fail stay fixed, and the inputs at the size limits (nested
// past the parsers' depth limit, values of 64 KiB and more) and the seed
// inputs keep passing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
int fuzz_cli_args(const std::uint8_t*, std::size_t);
int fuzz_config_payload(const std::uint8_t*, std::size_t);
int fuzz_dotenv(const std::uint8_t*, std::size_t);
int fuzz_token_file(const std::uint8_t*, std::size_t);
int fuzz_history_file(const std::uint8_t*, std::size_t);
int fuzz_frame(const std::uint8_t*, std::size_t);
int fuzz_markdown(const std::uint8_t*, std::size_t);
int fuzz_multipart_name(const std::uint8_t*, std::size_t);
}

namespace {

namespace fs = std::filesystem;

struct FuzzTarget {
    std::string name;
    int (*run)(const std::uint8_t*, std::size_t);
};

void PrintTo(const FuzzTarget& target, std::ostream* os) { *os << target.name; }

std::vector<fs::path> inputs_of(const std::string& target) {
    std::vector<fs::path> files;
    std::stringstream dirs(MIRVEL_FUZZ_INPUT_DIRS);
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const fs::path folder = fs::path(dir) / target;
        if (!fs::is_directory(folder)) continue;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

class Replay : public ::testing::TestWithParam<FuzzTarget> {};

TEST_P(Replay, SavedInputsPass) {
    const auto files = inputs_of(GetParam().name);
    EXPECT_FALSE(files.empty()) << "no saved inputs for " << GetParam().name;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A buffer of exactly the input's size, as the fuzzer gives it, so a
        // read past the end hits the sanitizer's red zone.
        const auto data = std::make_unique<std::uint8_t[]>(text.size());
        std::copy(text.begin(), text.end(), data.get());
        EXPECT_NO_THROW(GetParam().run(data.get(), text.size())) << file;
    }
}

INSTANTIATE_TEST_SUITE_P(Fuzz, Replay,
                         ::testing::Values(FuzzTarget{"cli_args", fuzz_cli_args},
                                           FuzzTarget{"config_payload", fuzz_config_payload},
                                           FuzzTarget{"dotenv", fuzz_dotenv},
                                           FuzzTarget{"token_file", fuzz_token_file},
                                           FuzzTarget{"history_file", fuzz_history_file},
                                           FuzzTarget{"frame", fuzz_frame},
                                           FuzzTarget{"markdown", fuzz_markdown},
                                           FuzzTarget{"multipart_name", fuzz_multipart_name}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
