/*
 * Tests the read worker against a real temporary file: reads at offsets inside, across and past
 * the end, failures to open, and the order and completeness of posted tasks. Each read's callback
 * hands its outcome to the test thread through a promise, so assertions run there and not on the
 * worker.
 */
#include "asyncfile/completion_thread.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <future>
#include <string>
#include <vector>

namespace {

class TempFile {
public:
    explicit TempFile(const std::string& content) {
        // mkstemp fills in the X characters in place, which is why it gets the string's writable
        // buffer; pattern then holds the real name.
        std::string pattern = ::testing::TempDir() + "cvplatform_XXXXXX";
        const int fd = ::mkstemp(pattern.data());
        ::close(fd);
        path_ = pattern;
        std::ofstream(path_, std::ios::binary) << content;
    }
    ~TempFile() { ::unlink(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

struct Result {
    int error;
    uint32_t bytes;
    bool on_thread;
};

TEST(CompletionThread, ReadsAtOffsetOnItsOwnThreadAndStopsAtEndOfFile) {
    TempFile file("0123456789");
    int error = -1;
    auto handle = cvplatform::ReadableFile::open(file.path(), error);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(error, 0);

    cvplatform::CompletionThread thread;
    struct Case {
        uint64_t offset;
        uint32_t bytes;
        int error;
        std::string data;
    };
    const Case cases[] = {
        {2, 3, 0, "234"},
        {8, 5, 0, "89"},                       // short at the end of the file
        {10, 4, 0, ""},                        // at the end: nothing, no error
        {uint64_t{1} << 63, 4, EINVAL, ""},    // offset beyond what the system takes
    };
    for (const auto& c : cases) {
        std::vector<char> buffer(c.bytes, '\0');
        // Waiting on the future in each turn keeps the buffer and the promise, which the worker
        // uses by address, alive until the callback has delivered its result.
        std::promise<Result> done;
        ASSERT_TRUE(thread.submitRead(handle, c.offset, buffer.data(), c.bytes, [&](int e, uint32_t n) {
            done.set_value({e, n, thread.onThread()});
        }));
        const Result r = done.get_future().get();
        EXPECT_EQ(r.error, c.error) << c.offset;
        EXPECT_TRUE(r.on_thread);
        EXPECT_EQ(std::string(buffer.data(), r.bytes), c.data) << c.offset;
    }
}

TEST(CompletionThread, OpenFailsForMissingFilesAndDirectories) {
    int error = 0;
    EXPECT_EQ(cvplatform::ReadableFile::open("/nonexistent/file", error), nullptr);
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(cvplatform::ReadableFile::open(::testing::TempDir(), error), nullptr);
    EXPECT_EQ(error, EISDIR);
}

TEST(CompletionThread, RunsTasksInOrderAndDrainsOnDestruction) {
    // Declared outside the block so that it outlives the worker. The destructor's join finishes
    // the tasks and makes their writes visible here, so no lock is needed.
    std::vector<int> order;
    {
        cvplatform::CompletionThread thread;
        for (int i = 0; i < 100; ++i) ASSERT_TRUE(thread.post([&order, i] { order.push_back(i); }));
    }
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

}  // namespace
