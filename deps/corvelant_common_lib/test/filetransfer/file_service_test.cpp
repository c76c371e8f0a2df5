// The transfers' file layer: create modes, positioned reads and writes completed on the owner's
// context, the end of a file, closed handles, and the errno conditions behind the result codes.
#include "corvelant_common_lib/src/filetransfer/asyncfile_error.h"
#include "corvelant_common_lib/src/filetransfer/file_service.h"
#include "corvelant_common_lib/src/filetransfer/file_transfer.h"

#include "tempdir/temp_dir.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>

#include <cerrno>
#include <fstream>
#include <future>
#include <thread>

namespace {

namespace af = com::corvelant::asyncfile;
using com::corvelant::commonlib::file_error_to_code;
using com::corvelant::commonlib::socket_error_to_code;

// What one operation reported to its completion, and whether that completion ran on the thread
// that runs io.
struct Result {
    std::error_code error;
    uint64_t count = 0;
    bool onOwnerThread = false;
};

class FileServiceTest : public ::testing::Test {
protected:
    // Members are built in declaration order: io, the work guard, then the thread. The guard must
    // exist before the thread calls run(), which would otherwise return at once for lack of work.
    FileServiceTest() : work(io.get_executor()), ioThread([this] { io.run(); }) { service.start(); }
    ~FileServiceTest() override {
        // The service stops while io still runs. Only dropping the guard then lets run() return;
        // without that, join would block forever.
        service.stop();
        work.reset();
        ioThread.join();
    }

    // Runs one operation and waits for its completion (bounded: a hang fails, not a slow disk).
    template <typename Start>
    Result run(Start start) {
        // The completion shares ownership of the promise, so it does not depend on this stack
        // frame.
        auto done = std::make_shared<std::promise<Result>>();
        auto future = done->get_future();
        const auto owner = ioThread.get_id();
        start([done, owner](std::error_code error, uint64_t count) {
            done->set_value({error, count, std::this_thread::get_id() == owner});
        });
        EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        return future.get();
    }
    Result open(af::File_Handle& h, const std::string& path, int access, int create) {
        // Capturing by reference is fine here because run waits for the completion before it
        // returns.
        return run([&](af::Completion c) { h.open(path, access, create, std::move(c)); });
    }

    cvtest::TempDir dir;
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
    std::thread ioThread;
    af::File_Service service{io};
};

// The temporary stream is closed at the end of the statement, so the data is in the file before a
// test opens it.
void writeFile(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(FileServiceTest, CreateModesOnExistingAndMissingFiles) {
    struct Case {
        int create;
        bool exists;
        uint32_t code;     // 0: opened
        uint64_t size;     // reported
        std::string left;  // content afterwards ("-" for no file)
    };
    // Example: create_new on an existing file reports 2050 and leaves "hello" alone, while
    // create_always opens the same file, empties it and reports size 0.
    const Case cases[] = {
        {af::open_existing, true, 0, 5, "hello"},  {af::open_existing, false, 2051, 0, "-"},
        {af::open_always, true, 0, 5, "hello"},    {af::open_always, false, 0, 0, ""},
        {af::create_always, true, 0, 0, ""},       {af::create_always, false, 0, 0, ""},
        {af::create_new, true, 2050, 5, "hello"},  {af::create_new, false, 0, 0, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case gets its own file name, so nothing left by an earlier case can decide its
        // result.
        const std::string path = dir.file("f" + std::to_string(n++));
        if (c.exists) writeFile(path, "hello");
        af::File_Handle handle(service);
        const Result r = open(handle, path, af::write, c.create);
        EXPECT_TRUE(r.onOwnerThread);
        EXPECT_EQ(r.error ? file_error_to_code(r.error) : 0u, c.code) << c.create << " " << c.exists;
        EXPECT_EQ(r.count, c.size) << c.create << " " << c.exists;
        EXPECT_EQ(handle.is_open(), c.code == 0);
        handle.close();
        // "-" tells a missing file from an empty one, which reads as "".
        EXPECT_EQ(std::ifstream(path).good() ? readFile(path) : "-", c.left) << c.create << " " << c.exists;
    }
    af::File_Handle handle(service);
    // 4 is not a create mode. Such a call throws at once and does not go through the completion,
    // so no wait is needed.
    EXPECT_THROW(handle.open(dir.file("x"), af::write, 4, [](std::error_code, uint64_t) {}), std::invalid_argument);
}

TEST_F(FileServiceTest, PositionedWritesAndReadsUpToTheEnd) {
    af::File_Handle handle(service);
    ASSERT_FALSE(open(handle, dir.file("rw"), af::read_write, af::create_new).error);
    const std::string tail = "world";
    // The write starts at offset 6 of an empty file, leaving a gap at 0 to 5 that the next write
    // fills. This shows that the offset counts, not the order of the calls.
    Result r = run([&](af::Completion c) { handle.write_at(tail.data(), 6, 5, std::move(c)); });
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.count, 5u);
    const std::string head = "hello ";
    r = run([&](af::Completion c) { handle.write_at(head.data(), 0, 6, std::move(c)); });
    EXPECT_EQ(readFile(dir.file("rw")), "hello world");
    char buffer[16] = {};
    // From offset 6 of 11 bytes only 5 are left: a short read is a success with a smaller count.
    r = run([&](af::Completion c) { handle.read_at(buffer, 6, 16, std::move(c)); });
    EXPECT_FALSE(r.error);
    EXPECT_EQ(std::string(buffer, r.count), "world");
    // Offset 11 is exactly the end, where nothing can be read, and that is reported as
    // end_of_file.
    r = run([&](af::Completion c) { handle.read_at(buffer, 11, 16, std::move(c)); });
    EXPECT_EQ(r.error, af::make_error_code(af::Io_Status::end_of_file));
    EXPECT_EQ(r.count, 0u);
    // Asking for no bytes succeeds with a count of 0, so a zero count alone does not mean the end
    // of the file.
    r = run([&](af::Completion c) { handle.read_at(buffer, 0, 0, std::move(c)); });
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.count, 0u);
    // The result is true on failure. The file can be removed while the handle is still open.
    EXPECT_FALSE(handle.remove(dir.file("rw")));
    EXPECT_TRUE(handle.remove(dir.file("rw")));  // gone already
    handle.close();
    // A closed handle still calls the completion, with EBADF; a dropped completion would leave the
    // caller waiting.
    r = run([&](af::Completion c) { handle.read_at(buffer, 0, 4, std::move(c)); });
    EXPECT_EQ(r.error, std::error_code(EBADF, std::system_category()));
    r = run([&](af::Completion c) { handle.write_at(buffer, 0, 4, std::move(c)); });
    EXPECT_EQ(r.error, std::error_code(EBADF, std::system_category()));
}

TEST_F(FileServiceTest, AnUploadSourceOpenedForReadingStaysIntact) {
    writeFile(dir.file("src"), "keep me");
    af::File_Handle handle(service);
    EXPECT_FALSE(open(handle, dir.file("src"), af::read, af::open_existing).error);
    EXPECT_EQ(readFile(dir.file("src")), "keep me");
    // A directory is not a file to read.
    af::File_Handle other(service);
    // Linux lets a directory be opened for reading, so the refusal has to come from the file
    // layer.
    EXPECT_TRUE(open(other, dir.path(), af::read, af::open_existing).error);
    EXPECT_FALSE(other.is_open());
}

TEST_F(FileServiceTest, AStoppedServiceCancelsLaterOperations) {
    // The fixture's destructor stops the service again, so stop must bear a second call.
    service.stop();
    af::File_Handle handle(service);
    const Result r = open(handle, dir.file("late"), af::write, af::create_new);
    EXPECT_EQ(file_error_to_code(r.error), 2066u);
    // Cancelled means that nothing was done: the file must not have been created.
    EXPECT_FALSE(std::ifstream(dir.file("late")).good());
}

TEST(FileErrorTable, ErrnoValuesMapToTheirCodes) {
    // 2052 is shared by several errors with no closer code here, such as EIO, EISDIR and EROFS.
    const std::pair<int, uint32_t> cases[] = {
        {ENOENT, 2051},       {ENOTDIR, 2054}, {EACCES, 2049},  {EPERM, 2049},  {EEXIST, 2050},
        {ENOSPC, 2060},       {EDQUOT, 2060},  {ENAMETOOLONG, 2048}, {EFBIG, 2057}, {EBUSY, 2058},
        {ETXTBSY, 2058},      {ECANCELED, 2066}, {EIO, 2052},   {EISDIR, 2052}, {EROFS, 2052},
    };
    for (const auto& [error, code] : cases) {
        EXPECT_EQ(file_error_to_code(std::error_code(error, std::system_category())), code) << error;
        // The same errno value must map alike in both standard categories, since library calls may
        // report either.
        EXPECT_EQ(file_error_to_code(std::error_code(error, std::generic_category())), code) << error;
    }
    // Only operating-system errors match; the end of a file is no "file not found".
    EXPECT_EQ(file_error_to_code(af::make_error_code(af::Io_Status::end_of_file)), 2052u);
    // The category's message numbers are the result codes themselves, so 2050 names the code that
    // EEXIST maps to.
    EXPECT_EQ(af::error_category().message(2050), "file_already_exists");
    EXPECT_EQ(af::error_category().message(1), "Unknown error");
}

TEST(FileErrorTable, SocketErrorsThatMeanALostConnection) {
    // The second argument is the code for errors that do not mean a lost connection: ECONNRESET
    // gives 2063, ECONNREFUSED gives back the 2052 passed in.
    for (int error : {EPIPE, ENETDOWN, ENETRESET, ECONNRESET}) EXPECT_EQ(socket_error_to_code(error, 2052), 2063u);
    for (int error : {ECONNREFUSED, ETIMEDOUT, 0}) EXPECT_EQ(socket_error_to_code(error, 2052), 2052u);
}

}  // namespace
