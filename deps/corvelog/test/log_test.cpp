/*
 * Checks how a log entry is laid out, filtered by level and delivered to sinks. The layout tests
 * compare returned text directly; the sink tests construct a Recorder, LogUser or LogFile and then
 * call writeLogEntry(), which reaches them through process-wide state. So a sink must be alive
 * during the call under test, and a changed threshold has to be put back. The critical tests run
 * in a child process and hand their findings back through files in a TempDir.
 */
#include "corvelog/log.h"
#include "tempdir/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* kTime = "2024-03-05 14:07:09.123456";

// A file that cannot be opened reads as an empty string, so a missing log shows up as a failed
// comparison.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A final newline adds no empty element: "a\nb\n" gives two lines, which the size checks below
// count on.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) out.push_back(line);
    return out;
}

using cvtest::TempDir;

// Holds std::string copies, because the sink is handed bare char pointers and the entries are
// examined after the call.
struct Captured {
    std::string message;
    int level;
    std::string channel;
    uint64_t id;
    std::string time;
    std::string line;
};

// A user sink that records what it is handed.
struct Recorder {
    std::vector<Captured> entries;
    // The lambda keeps this, so a Recorder must stay at its address. It is declared after entries
    // and is therefore destroyed first, while the vector still exists.
    LogUser sink{[this](const char* message, int level, const char* channel, uint64_t id, const char* time,
                        const char* line) { entries.push_back({message, level, channel, id, time, line}); }};
};

// The threshold is global; restoring it in the destructor also covers a failed ASSERT, which
// returns from the test early.
class ThresholdGuard {
public:
    ThresholdGuard() : saved_(getLogThreshold()) {}
    ~ThresholdGuard() { setLogThreshold(saved_); }

private:
    int saved_;
};

TEST(LogLine, HeaderFieldsArePaddedAndContinuationLinesIndented) {
    struct Case {
        int level;
        const char* channel;
        uint64_t id;
        const char* message;
        const char* expected;
    };
    // The header is 26 time + 1 + 8 level + 1 + 14 channel + 1 + 3 id + 1 = 55 columns, and
    // continuation lines are indented by that much. Longer fields are not cut: the 19-character
    // channel widens the header by 5, to 60. A level without a name prints as its number, \r\n
    // counts as one break, and a trailing newline adds no line.
    const Case cases[] = {
        {LogLevel_INFO, "CVDNS", 0, "hello", "2024-03-05 14:07:09.123456|INFO    |CVDNS         |0  |hello"},
        {LogLevel_CRITICAL, "", 12345, "x", "2024-03-05 14:07:09.123456|CRITICAL|              |12345|x"},
        {LogLevel_DEVELOP, "IntegrationsService", 7, "",
         "2024-03-05 14:07:09.123456|DEVELOP |IntegrationsService|7  |"},
        {LogLevel_ERROR, "SCHandler", 1, "one\ntwo\r\nthree\n",
         "2024-03-05 14:07:09.123456|ERROR   |SCHandler     |1  |one\n"
         "                                                       two\n"
         "                                                       three"},
        {LogLevel_WARNING, "IntegrationsService", 7, "a\nb",
         "2024-03-05 14:07:09.123456|WARNING |IntegrationsService|7  |a\n"
         "                                                            b"},
        {9, "c", 0, "m", "2024-03-05 14:07:09.123456|9       |c             |0  |m"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatLogLine(kTime, c.level, c.channel, c.id, c.message), c.expected) << c.message;
}

TEST(LogLine, AssertionTextAlwaysHasTheSeparator) {
    EXPECT_EQ(assertionText("res == 0", "src/resolver.cpp", 42), "Assertion \"res == 0\" failed at src/resolver.cpp:42; ");
    EXPECT_EQ(assertionText("a", "f.cpp", 1, "more"), "Assertion \"a\" failed at f.cpp:1; more");
}

TEST(LogSinks, UserSinkGetsEveryPartAndStopsWhenDestroyed) {
    auto recorder = std::make_unique<Recorder>();
    writeLogEntry("first", LogLevel_WARNING, "Chan", 3);
    ASSERT_EQ(recorder->entries.size(), 1u);
    const Captured& e = recorder->entries[0];
    EXPECT_EQ(e.message, "first");
    EXPECT_EQ(e.level, LogLevel_WARNING);
    EXPECT_EQ(e.channel, "Chan");
    EXPECT_EQ(e.id, 3u);
    // 10 for the date, 1 space, 8 for the time, 1 dot and 6 digits of microseconds.
    EXPECT_EQ(e.time.size(), 26u);
    EXPECT_EQ(e.line, formatLogLine(e.time, LogLevel_WARNING, "Chan", 3, "first"));

    // e refers into the recorder, so it must not be used past this point.
    recorder.reset();
    writeLogEntry("after", LogLevel_WARNING, "", 0);  // reaching the destroyed sink would be a use after free
}

TEST(LogSinks, EntryLoggedFromInsideASinkIsDroppedNotRecursed) {
    int calls = 0;
    LogUser echo([&](const char* message, int, const char*, uint64_t, const char*, const char*) {
        // Counted before the nested call, so a recursing logger would show as more than one call.
        ++calls;
        writeLogEntry(std::string("echo of ") + message, LogLevel_INFO, "", 0);
    });
    writeLogEntry("once", LogLevel_INFO, "", 0);
    EXPECT_EQ(calls, 1);
    writeLogEntry("twice", LogLevel_INFO, "", 0);  // the guard was reset after the first entry
    EXPECT_EQ(calls, 2);
}

// A smaller number is more severe, and the threshold level itself still passes.
TEST(LogSinks, ThresholdDropsHigherLevels) {
    ThresholdGuard guard;
    Recorder recorder;
    setLogThreshold(LogLevel_WARNING);
    writeLogEntry("e", LogLevel_ERROR, "", 0);
    writeLogEntry("w", LogLevel_WARNING, "", 0);
    writeLogEntry("d", LogLevel_DEBUG, "", 0);
    writeLogEntry("v", LogLevel_DEVELOP, "", 0);
    ASSERT_EQ(recorder.entries.size(), 2u);
    EXPECT_EQ(recorder.entries[0].message, "e");
    EXPECT_EQ(recorder.entries[1].message, "w");
}

TEST(LogSinks, FileAppendsAndIgnoresLinesBeforeOpen) {
    TempDir dir;
    const std::string path = dir.file("a.log");
    { std::ofstream(path) << "kept\n"; }
    LogFile file;
    writeLogEntry("lost", LogLevel_INFO, "", 0);
    ASSERT_TRUE(file.open(path));
    writeLogEntry("two\nlines", LogLevel_INFO, "F", 1);
    const auto got = lines(readFile(path));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], "kept");
    EXPECT_THAT(got[1], ::testing::EndsWith("|INFO    |F             |1  |two"));
    // got[1] ends in the 3 characters of "two", so its length less 3 is the header width the
    // continuation is indented by.
    EXPECT_EQ(got[2], std::string(got[1].size() - 3, ' ') + "lines");

    LogFile bad;
    // open() reports failure through its result when the parent directory does not exist.
    EXPECT_FALSE(bad.open(dir.file("missing/dir/x.log")));
}

TEST(LogSinks, ManyThreadsNeverInterleaveLines) {
    TempDir dir;
    const std::string path = dir.file("threads.log");
    LogFile file;
    ASSERT_TRUE(file.open(path));
    constexpr int kThreads = 8;
    constexpr int kLines = 500;
    {
        // The jthreads join at the end of this block, so all entries are written before the file
        // is read.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([t] {
                // One letter per thread, so a foreign fragment inside a line is recognisable.
                const std::string body(200, static_cast<char>('a' + t));
                for (int i = 0; i < kLines; ++i)
                    writeLogEntry("T" + std::to_string(t) + " " + body + "\ncont" + std::to_string(t), LogLevel_INFO,
                                  "bench", static_cast<uint64_t>(t));
            });
    }
    const auto got = lines(readFile(path));
    // 8 threads * 500 entries * 2 lines each = 8000.
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kThreads * kLines * 2));
    // Entries may come in any thread order, but the two lines of one entry must be neighbours.
    for (std::size_t i = 0; i < got.size(); i += 2) {
        const std::string& first = got[i];
        // The message holds no bar, so the last one closes the header.
        const auto bar = first.rfind('|');
        ASSERT_NE(bar, std::string::npos) << first;
        const std::string message = first.substr(bar + 1);
        // The 3 are "T", one digit and a space; this and the digit arithmetic below need kThreads
        // to be at most 10.
        ASSERT_EQ(message.size(), 3u + 200u) << first;
        const char t = message[1];
        EXPECT_EQ(message.substr(3), std::string(200, static_cast<char>('a' + (t - '0')))) << first;
        EXPECT_EQ(got[i + 1], std::string(bar + 1, ' ') + "cont" + t) << got[i + 1];
    }
}

TEST(LogCritical, EverySinkWritesThenTheProcessEndsWithOne) {
    TempDir dir;
    const std::string path = dir.file("critical.log");
    const std::string marker = dir.file("callback.txt");
    ThresholdGuard guard;
    // The statement runs in a child process, so variables it changes are lost to the parent; the
    // log and the marker file carry the evidence out.
    EXPECT_EXIT(
        {
            setLogThreshold(LogLevel_ERROR);  // CRITICAL passes whatever the threshold
            LogFile file;
            file.open(path);
            LogUser user([&](const char*, int level, const char*, uint64_t, const char*, const char* line) {
                // The temporary stream closes at the end of the statement, so the text is in the
                // file before the process exits.
                std::ofstream(marker) << level << ' ' << line;
            });
            writeLogEntry("fatal state", LogLevel_CRITICAL, "Core", 9);
            std::ofstream(marker) << "returned";
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_THAT(readFile(path), ::testing::EndsWith("|CRITICAL|Core          |9  |fatal state\n"));
    // 0 is the numeric value of LogLevel_CRITICAL. Had writeLogEntry() returned, the marker would
    // have been overwritten with "returned".
    EXPECT_THAT(readFile(marker), ::testing::StartsWith("0 "));
    EXPECT_THAT(readFile(marker), ::testing::EndsWith("fatal state"));
}

TEST(LogCritical, FailedAssertionIsLoggedAndEndsTheProcess) {
    TempDir dir;
    const std::string path = dir.file("assert.log");
    EXPECT_EXIT(
        {
            LogFile file;
            file.open(path);
            const int res = 1;
            CVLOG_ASSERT_CH(res == 0, "detail", "Resolver", 0);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_THAT(readFile(path), ::testing::HasSubstr("|CRITICAL|Resolver      |0  |Assertion \"res == 0\" failed at "));
    EXPECT_THAT(readFile(path), ::testing::HasSubstr("log_test.cpp:"));
    EXPECT_THAT(readFile(path), ::testing::EndsWith("; detail\n"));
}

}  // namespace
