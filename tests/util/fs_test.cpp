#include "util/fs.hpp"

#include "support/support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <stdexcept>
#include <system_error>

using mirvel::util::FileLock;
using testsupport::TempDir;

// Only regular files are read, and without blocking: a FIFO nobody writes to
// would otherwise hold the run for ever.
TEST(ReadFileIfExists, OnlyRegularFiles) {
    TempDir dir;
    const auto file = dir.write("f", "content");
    EXPECT_EQ(mirvel::util::read_file_if_exists(file.string()), "content");
    EXPECT_EQ(mirvel::util::read_file_if_exists((dir.path() / "missing").string()), std::nullopt);
    const auto fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    try {
        mirvel::util::read_file_if_exists(fifo.string());
        ADD_FAILURE() << "a FIFO was read";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().message(), "not a regular file");
    }
    EXPECT_THROW(mirvel::util::read_file_if_exists(dir.str()), std::system_error);
}

// One holder at a time, also within one process; a wait that runs out fails.
TEST(FileLock, ExclusiveWithABoundedWait) {
    TempDir dir;
    const std::string path = (dir.path() / "history.json").string();
    {
        FileLock held(path, std::chrono::milliseconds(100));
        EXPECT_THROW(FileLock(path, std::chrono::milliseconds(50)), std::runtime_error);
    }
    EXPECT_NO_THROW(FileLock(path, std::chrono::milliseconds(50)));
    ASSERT_EQ(::mkfifo((path + "x.lock").c_str(), 0600), 0);
    EXPECT_THROW(FileLock(path + "x", std::chrono::milliseconds(50)), std::system_error);
}
