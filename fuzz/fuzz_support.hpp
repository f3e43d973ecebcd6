#pragma once
// Small helpers shared by the fuzz targets.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>

namespace fuzzsupport {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// A private folder for targets that read files, removed at exit; on a RAM
// disk when there is one, since every input is written once.
inline const std::filesystem::path& scratch_dir() {
    static const std::filesystem::path dir = [] {
        const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        std::filesystem::path p = std::filesystem::path(base) / ("mirvel-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(p);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(scratch_dir(), ec);
        });
        return p;
    }();
    return dir;
}

inline void write_whole(const std::filesystem::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// A stated property that breaks fails the input: libFuzzer reports it (abort),
// the replay test of the saved inputs sees an exception.
#ifdef MIRVEL_FUZZ_REPLAY
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition))                                                                          \
            throw std::logic_error(std::string("property failed: ") + #condition + " (" + __FILE__ + \
                                   ":" + std::to_string(__LINE__) + ")");                         \
    } while (0)
#else
#define FUZZ_CHECK(condition)                                                                          \
    do {                                                                                               \
        if (!(condition)) {                                                                            \
            std::fprintf(stderr, "property failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__);     \
            std::abort();                                                                              \
        }                                                                                              \
    } while (0)
#endif

}  // namespace fuzzsupport
