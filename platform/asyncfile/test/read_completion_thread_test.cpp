/*
 * Exercises ReadableFile and CompletionThread through files in a temporary directory. Reads are
 * submitted one at a time and awaited through a promise, while the task test queues a hundred at
 * once and relies on destruction to finish them.
 */
#include "asyncfile/read_completion_thread.h"
#include "tempdir/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <string>
#include <vector>

namespace {


struct Result {
    int error;
    uint32_t bytes;
    bool on_thread;
};

TEST(CompletionThread, ReadsAtOffsetOnItsOwnThreadAndStopsAtEndOfFile) {
    cvtest::TempDir dir;
    int error = -1;
    auto handle = cvplatform::ReadableFile::open(dir.write("f", "0123456789"), error);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(error, 0);

    cvplatform::CompletionThread thread;
    struct Case {
        uint64_t offset;
        uint32_t bytes;
        int error;
        std::string data;
    };
    // The last offset turns negative when cast to off_t, so pread refuses it and no bytes are
    // counted.
    const Case cases[] = {
        {2, 3, 0, "234"},
        {8, 5, 0, "89"},                       // short at the end of the file
        {10, 4, 0, ""},                        // at the end: nothing, no error
        {uint64_t{1} << 63, 4, EINVAL, ""},    // offset beyond what the system takes
    };
    for (const auto& c : cases) {
        std::vector<char> buffer(c.bytes, '\0');
        std::promise<Result> done;
        ASSERT_TRUE(thread.submitRead(handle, c.offset, buffer.data(), c.bytes, [&](int e, uint32_t n) {
            done.set_value({e, n, thread.onThread()});
        }));
        const Result r = done.get_future().get();
        EXPECT_EQ(r.error, c.error) << c.offset;
        EXPECT_TRUE(r.on_thread);
        // The string is built from the reported count, so this checks the count and the bytes
        // together.
        EXPECT_EQ(std::string(buffer.data(), r.bytes), c.data) << c.offset;
    }
}

TEST(CompletionThread, OpenFailsForMissingFilesAndDirectories) {
    // error starts at 0, so the expected codes can only come from open.
    int error = 0;
    EXPECT_EQ(cvplatform::ReadableFile::open("/nonexistent/file", error), nullptr);
    EXPECT_EQ(error, ENOENT);
    cvtest::TempDir dir;
    EXPECT_EQ(cvplatform::ReadableFile::open(dir.path(), error), nullptr);
    EXPECT_EQ(error, EISDIR);
}

TEST(CompletionThread, RunsTasksInOrderAndDrainsOnDestruction) {
    std::vector<int> order;
    {
        // Leaving this block destroys the thread, and the join makes it valid to read order
        // without a lock.
        cvplatform::CompletionThread thread;
        for (int i = 0; i < 100; ++i) ASSERT_TRUE(thread.post([&order, i] { order.push_back(i); }));
    }
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

}  // namespace
