// pty_run: runs a command on a pseudo-terminal of its own and drains what it
// writes, so that a program that renders for a terminal can be timed as a
// person would see it, without a terminal emulator's own cost.
//
//   pty_run [--cols N] [--rows N] [--out FILE] [--rusage FILE] -- COMMAND [ARG...]
//
// The command's standard input, output and error are the pty. Everything it
// writes goes to --out (default: discarded). --rusage writes the command's
// peak resident set size in KiB ("max_rss_kib N") after it has ended. The exit
// status is the command's (128 + signal when a signal ended it).

#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: pty_run [--cols N] [--rows N] [--out FILE] [--rusage FILE] -- COMMAND [ARG...]\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    int cols = 100, rows = 30;
    std::string out_path, rusage_path;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (i + 1 >= argc) usage();
        if (arg == "--cols") cols = std::atoi(argv[++i]);
        else if (arg == "--rows") rows = std::atoi(argv[++i]);
        else if (arg == "--out") out_path = argv[++i];
        else if (arg == "--rusage") rusage_path = argv[++i];
        else usage();
    }
    if (i >= argc) usage();

    FILE* out = nullptr;
    if (!out_path.empty() && !(out = std::fopen(out_path.c_str(), "wb"))) {
        std::perror(out_path.c_str());
        return 2;
    }

    winsize size{};
    size.ws_col = static_cast<unsigned short>(cols);
    size.ws_row = static_cast<unsigned short>(rows);
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, nullptr, &size);
    if (child < 0) {
        std::perror("forkpty");
        return 2;
    }
    if (child == 0) {
        execvp(argv[i], argv + i);
        std::perror(argv[i]);
        _exit(127);
    }

    // Drain in large reads until the slave side is closed by the command (and
    // anything it started); EIO is how Linux reports that on a pty master.
    std::vector<char> buffer(1 << 16);
    while (true) {
        const ssize_t n = read(master, buffer.data(), buffer.size());
        if (n > 0) {
            if (out) std::fwrite(buffer.data(), 1, static_cast<std::size_t>(n), out);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    close(master);
    if (out) std::fclose(out);
    if (!rusage_path.empty()) {
        if (FILE* f = std::fopen(rusage_path.c_str(), "w")) {
            std::fprintf(f, "max_rss_kib %ld\n", usage.ru_maxrss);
            std::fclose(f);
        }
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}
