/*
 * Exercises asynchronous reads whose completions run on the completion thread of an
 * AsyncFileService. A file accepts one read at a time, and dropping the last reference to it
 * closes it, which cancels a queued read or waits for a running completion. The tests steer the
 * timing by posting their own tasks to that thread: Gate blocks it so that a read stays pending,
 * and drain waits until the tasks posted earlier have run. A gate must be released before drain is
 * called, or drain waits forever.
 */
#include "files/async_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "asyncfile/read_completion_thread.h"
#include "corvelog/log.h"
#include "tempdir/temp_dir.h"

namespace {

// A file with `content` that lives as long as the object.
class TempFile {
public:
    explicit TempFile(const std::string& content) : path_(dir_.write("file", content)) {}
    const std::string& path() const { return path_; }

private:
    // Declared before path_ because members are initialised in declaration order: the folder must
    // exist before the constructor writes the file into it.
    cvtest::TempDir dir_;
    std::string path_;
};

// Holds the completion thread inside a task until released, so reads stay in flight.
class Gate {
public:
    explicit Gate(AsyncFileService& service) {
        // The task holds its own handle on the shared state and no reference to the gate, so it
        // may still be returning from wait while the Gate is destroyed.
        service.completionThread().post([f = open_.get_future().share()] { f.wait(); });
    }
    // Leaving the scope opens the gate in each case, also when a failed ASSERT returns early;
    // otherwise the completion thread would stay blocked.
    ~Gate() { release(); }
    void release() {
        // A second set_value on the same promise throws, so the flag lets an explicit release be
        // followed by the destructor.
        if (!released_) open_.set_value();
        released_ = true;
    }

private:
    std::promise<void> open_;
    bool released_ = false;
};

// Relies on tasks running in the order they were posted. Must not be called on the completion
// thread, which would then wait for itself. The task may capture by reference because this
// function does not return before it has run.
void drain(AsyncFileService& service) {
    std::promise<void> done;
    service.completionThread().post([&] { done.set_value(); });
    done.get_future().wait();
}

using namespace std::string_literals;
// The s suffix keeps the embedded zero bytes; taken as a plain C string the text would end after
// five characters. The part up to the last zero is 4 + 4 + 8 + 4 = 20 bytes, the header length the
// tests read.
const std::string kContent = "RIFF\x24\x00\x00\x00WAVEfmt \x10\x00\x00\x00 and more bytes after the header"s;

TEST(AsyncFile, ReadCompletesOnTheCompletionThread) {
    TempFile file(kContent);
    AsyncFileService service;
    auto f = AsyncFile::open(file.path(), service);
    ASSERT_NE(f, nullptr);

    auto header = std::make_shared<AsyncBuffer>();
    std::promise<std::tuple<bool, uint32_t, std::thread::id>> result;
    std::shared_ptr<IAsyncBuffer> got;
    ASSERT_EQ(AsyncFile::read(f, 0, 20, header,
                              [&](bool ok, uint32_t bytes, std::shared_ptr<IAsyncBuffer> buffer) {
                                  // Stored before set_value, which synchronises with get() in the
                                  // test, so the test can read it without a lock.
                                  got = buffer;
                                  result.set_value({ok, bytes, std::this_thread::get_id()});
                              }),
              AsyncFile::IO_OK);
    const auto [ok, bytes, thread] = result.get_future().get();
    EXPECT_TRUE(ok);
    EXPECT_EQ(bytes, 20u);
    EXPECT_EQ(thread, service.completionThread().threadId());
    EXPECT_EQ(got, header);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(header->data()), 20), kContent.substr(0, 20));
}

TEST(AsyncFile, ShortReadAtTheEndAndChainedReadFromACompletion) {
    TempFile file(kContent);
    AsyncFileService service;
    auto f = AsyncFile::open(file.path(), service);
    ASSERT_NE(f, nullptr);
    // The second read asks for 100 bytes, more than an AsyncBuffer takes, hence the buffer with an
    // explicit size.
    auto tail = std::make_shared<AsyncBufferAlloc>(100);
    std::promise<uint32_t> second;
    ASSERT_EQ(AsyncFile::read(f, 0, 4, std::make_shared<AsyncBuffer>(),
                              [&](bool ok, uint32_t, std::shared_ptr<IAsyncBuffer>) {
                                  ASSERT_TRUE(ok);
                                  // The file is no longer busy inside the completion.
                                  EXPECT_EQ(AsyncFile::read(f, kContent.size() - 5, 100, tail,
                                                            [&](bool, uint32_t n, std::shared_ptr<IAsyncBuffer>) {
                                                                second.set_value(n);
                                                            }),
                                            AsyncFile::IO_OK);
                              }),
              AsyncFile::IO_OK);
    // The read starts 5 bytes before the end and asks for 100, so it succeeds with a count of 5
    // and delivers the tail of "header".
    EXPECT_EQ(second.get_future().get(), 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(tail->data()), 5), "eader");
}

TEST(AsyncFile, SecondReadWhileOneIsInFlightIsBusy) {
    TempFile file(kContent);
    AsyncFileService service;
    auto f = AsyncFile::open(file.path(), service);
    ASSERT_NE(f, nullptr);
    int calls = 0;
    {
        Gate gate(service);
        EXPECT_EQ(AsyncFile::read(f, 0, 4, std::make_shared<AsyncBuffer>(),
                                  [&](bool, uint32_t, std::shared_ptr<IAsyncBuffer>) { ++calls; }),
                  AsyncFile::IO_OK);
        // If the refused read were completed after all it would add 100, so a final count of 1
        // shows both that the first completion ran once and that this one never did.
        EXPECT_EQ(AsyncFile::read(f, 4, 4, std::make_shared<AsyncBuffer>(),
                                  [&](bool, uint32_t, std::shared_ptr<IAsyncBuffer>) { calls += 100; }),
                  AsyncFile::IO_WASBUSY);
    }
    // Besides letting the first read finish, this orders the write to calls before the check
    // below, so a plain int is enough.
    drain(service);
    EXPECT_EQ(calls, 1);
    // The file takes reads again once the completion has run, and a read without a completion is
    // accepted.
    EXPECT_EQ(AsyncFile::read(f, 4, 4, std::make_shared<AsyncBuffer>(), nullptr), AsyncFile::IO_OK);
    drain(service);
}

TEST(AsyncFile, CloseCancelsTheReadInFlightWithoutCallingIt) {
    TempFile file(kContent);
    AsyncFileService service;
    auto f = AsyncFile::open(file.path(), service);
    ASSERT_NE(f, nullptr);
    bool called = false;
    auto owner = std::make_shared<int>(0);  // stands for what a completion keeps alive
    std::weak_ptr<int> watch = owner;
    auto buffer = std::make_shared<AsyncBuffer>();
    {
        Gate gate(service);
        // The lambda copies owner, so after the reset below the pending completion holds the only
        // reference and watch shows when it is destroyed.
        ASSERT_EQ(AsyncFile::read(f, 0, 20, buffer,
                                  [&called, owner](bool, uint32_t, std::shared_ptr<IAsyncBuffer>) { called = true; }),
                  AsyncFile::IO_OK);
        owner.reset();
        f.reset();  // close with the read still queued
        // Checked while the gate is still closed: the completion thread cannot have released
        // anything, so the close itself must have done it.
        EXPECT_TRUE(watch.expired()) << "the dropped completion is released at close";
    }
    drain(service);
    EXPECT_FALSE(called);
    EXPECT_EQ(buffer.use_count(), 1) << "the read released its buffer";
}

// Closing while the completion runs: the close returns only after the completion did, so the
// closer may free what the completion writes to (ASan sees it otherwise); a completion may also
// close its own file without waiting for itself.
TEST(AsyncFile, CloseWaitsForARunningCompletionAndACompletionMayCloseItsFile) {
    TempFile file(kContent);
    AsyncFileService service;
    auto f = AsyncFile::open(file.path(), service);
    ASSERT_NE(f, nullptr);
    // A raw allocation on purpose: its lifetime ends exactly at the delete after the close, so a
    // close that returned too early would make the completion write to freed memory.
    auto* target = new std::vector<int>(16, 0);  // freed by the closer right after the close
    std::promise<void> entered;
    std::promise<void> closing;
    auto closingFuture = closing.get_future().share();
    ASSERT_EQ(AsyncFile::read(f, 0, 20, std::make_shared<AsyncBuffer>(),
                              [&, closingFuture](bool, uint32_t, std::shared_ptr<IAsyncBuffer>) {
                                  entered.set_value();
                                  closingFuture.wait();
                                  // Still inside while the closer waits in the close.
                                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                  (*target)[3] = 7;
                              }),
              AsyncFile::IO_OK);
    // The completion is now running and waits for closing, so the closer is sure to meet a running
    // completion and not a queued one.
    entered.get_future().wait();
    std::thread closer([&] {
        // Lets the completion go on just before the close; its sleep gives this thread time to get
        // into reset while the completion is still inside.
        closing.set_value();
        f.reset();
        delete target;
    });
    closer.join();

    auto own = AsyncFile::open(file.path(), service);
    ASSERT_NE(own, nullptr);
    std::promise<void> closedItself;
    ASSERT_EQ(AsyncFile::read(own, 0, 4, std::make_shared<AsyncBuffer>(),
                              [&](bool, uint32_t, std::shared_ptr<IAsyncBuffer>) {
                                  // Runs on the completion thread itself, where waiting for the
                                  // running completion to end would be a deadlock.
                                  own.reset();
                                  closedItself.set_value();
                              }),
              AsyncFile::IO_OK);
    // The bounded wait turns such a deadlock into a failed check.
    ASSERT_EQ(closedItself.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    drain(service);
}

TEST(AsyncFile, OpenFailureIsLoggedAndGivesNull) {
    std::vector<std::string> logged;
    // Keeps only errors of the "asyncfile" channel, so messages from other channels or levels
    // cannot disturb the exact list below.
    LogUser sink([&](const char* message, int level, const char* channel, uint64_t, const char*, const char*) {
        if (std::string(channel) == "asyncfile" && level == LogLevel_ERROR) logged.push_back(message);
    });
    AsyncFileService service;
    EXPECT_EQ(AsyncFile::open("/nonexistent/x.wav", service), nullptr);
    // 0xC3 starts a two-byte UTF-8 sequence and "(" cannot continue it, so the name is refused as
    // malformed: 84 is EILSEQ on Linux, as 2 is ENOENT.
    EXPECT_EQ(AsyncFile::open("bad\xC3(.wav", service), nullptr);
    EXPECT_THAT(logged, ::testing::ElementsAre("Could not open file /nonexistent/x.wav (error 2)",
                                               "Could not open file bad\xC3(.wav (error 84)"));
}

TEST(AsyncFile, ProcessServiceServesPlainOpen) {
    TempFile file(kContent);
    auto f = AsyncFile::open(file.path());
    ASSERT_NE(f, nullptr);
    std::promise<bool> done;
    ASSERT_EQ(AsyncFile::read(f, 0, 4, std::make_shared<AsyncBuffer>(),
                              [&](bool ok, uint32_t, std::shared_ptr<IAsyncBuffer>) { done.set_value(ok); }),
              AsyncFile::IO_OK);
    EXPECT_TRUE(done.get_future().get());
}

TEST(AsyncFileDeathTest, ReadLargerThanTheBufferEndsTheProcess) {
    TempFile file(kContent);
    // The statement runs in a child process, so the service and its thread are created inside it:
    // threads of the parent do not survive a fork. 21 bytes is one more than an AsyncBuffer takes.
    EXPECT_EXIT(
        {
            AsyncFileService service;
            auto f = AsyncFile::open(file.path(), service);
            (void)AsyncFile::read(f, 0, 21, std::make_shared<AsyncBuffer>(), nullptr);
        },
        ::testing::ExitedWithCode(1), "");
}

}  // namespace
