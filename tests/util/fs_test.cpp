#include "util/fs.hpp"

#include "support/support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>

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

// A holder that removes the lock file before letting go (logout does) leaves a
// run that waited on it holding the lock of a file nobody else will open: it
// must lock the file at the path instead, which a third run may hold by then.
TEST(FileLock, RemovedWhileHeldExcludesAsBefore) {
    TempDir dir;
    const std::string path = (dir.path() / "auth.json").string();
    auto first = std::make_unique<FileLock>(path, std::chrono::milliseconds(100));
    std::atomic<bool> second_holds{false};
    std::thread second([&] {
        FileLock lock(path, std::chrono::seconds(20));
        second_holds = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // second waits on the first's file
    first->remove();
    auto third = std::make_unique<FileLock>(path, std::chrono::milliseconds(100));  // a new file at the path
    first.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(second_holds);
    third.reset();
    second.join();
    EXPECT_TRUE(second_holds);
}

