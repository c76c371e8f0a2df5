/*
 * Checks the log's file names, rotation, pruning, setup and stored level on real files in a
 * temporary folder, with a fake clock moved by hand. The sink tests drive DailyFileSink directly
 * with a pattern of bare text, so that file contents can be compared byte for byte. The setup
 * tests go through the whole asynchronous logger and shut it down before reading, because only
 * then is the queue known to be written. The time zone is fixed to UTC, so the times given to the
 * clock appear unchanged in the names.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cctype>
#include <string>
#include <vector>

#include <spdlog/pattern_formatter.h>
#include <spdlog/spdlog.h>

#include "app_log/application_log.h"
#include "app_log/daily_file_sink.h"
#include "app_logger/app_logger.h"
#include "cef/cef_command_line.h"
#include "clock/fake_clock.h"
#include "settings_db/settings_database.h"
#include "tempdir/temp_dir.h"
#include "updater_log/updater_log.h"

namespace fs = std::filesystem;
using std::chrono::system_clock;

namespace {

// A UTC calendar time.
system_clock::time_point utc(int year, int month, int day, int hour, int minute, int second = 0) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // timegm reads the fields as UTC whatever TZ says, unlike mktime, which the sink uses.
    return system_clock::from_time_t(::timegm(&t));
}

std::string read_file(const fs::path& path) {
    // Binary mode, so that the "\r\n" endings are compared as written.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class ApplicationLog : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);  // each test case runs in a process of its own
        ::tzset();
    }
    // Also runs after the tests that have shut the log down themselves, so a second shutdown must
    // do no harm.
    void TearDown() override { shutdown_application_log(); }

    // Writes one line through the sink, as the logger's worker does.
    static void write(DailyFileSink& sink, const std::string& text) {
        // Goes in through the public log(), which takes the mutex and then calls sink_it_, where
        // rotation is decided.
        sink.log(spdlog::details::log_msg(spdlog::source_loc{}, "default", spdlog::level::info, text));
        // Flushed so that read_file sees the line while the sink still holds the file open.
        sink.flush();
    }
    std::shared_ptr<DailyFileSink> make_sink(DailyFileSink::Limits limits = {}) {
        auto sink = std::make_shared<DailyFileSink>(fs::path(dir.path()) / "cv5client.log", clock, limits);
        // Each line on disk is its text plus two bytes; the size test counts on this.
        sink->set_formatter(std::make_unique<spdlog::pattern_formatter>("%v", spdlog::pattern_time_type::local, "\r\n"));
        return sink;
    }
    // The stamp may carry a further file's number, as in "2024-05-17_14-32.3".
    fs::path log_file(const char* stamp) const { return fs::path(dir.path()) / ("cv5client_" + std::string(stamp) + ".log"); }

    cvtest::TempDir dir;
    // The 10 seconds do not show in the first file's name, which ends in 14-32.
    FakeClock clock{utc(2024, 5, 17, 14, 32, 10)};
};

TEST_F(ApplicationLog, FileNamesAndRotationPointsArePureFunctionsOfTheTime) {
    std::tm t{};
    // Years count from 1900 and months from 0, so 124 and 0 must come out as 2024-01.
    t.tm_year = 124;
    t.tm_mon = 0;
    t.tm_mday = 2;
    t.tm_hour = 3;
    t.tm_min = 4;
    EXPECT_EQ(daily_log_file_name("/logs/cv5client.log", t), fs::path("/logs/cv5client_2024-01-02_03-04.log"));

    struct Case {
        system_clock::time_point now, next;
    };
    // Covers a point later today, one second before it, the point itself, the turn of a year and a
    // leap day.
    const Case cases[] = {
        {utc(2024, 5, 17, 14, 32), utc(2024, 5, 18, 2, 3)},
        {utc(2024, 5, 18, 2, 2, 59), utc(2024, 5, 18, 2, 3)},
        {utc(2024, 5, 18, 2, 3), utc(2024, 5, 19, 2, 3)},  // a point is never its own successor
        {utc(2024, 12, 31, 23, 59), utc(2025, 1, 1, 2, 3)},
        {utc(2024, 2, 28, 12, 0), utc(2024, 2, 29, 2, 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(next_daily_rotation(c.now, 2, 3), c.next);
}

TEST_F(ApplicationLog, FilesAcrossAStartARotationAndASecondStartInTheSameMinute) {
    {
        auto sink = make_sink();
        EXPECT_EQ(sink->current_file(), log_file("2024-05-17_14-32"));
        write(*sink, "one");
        // One second before the rotation point, so "two" still joins "one" in the first file.
        clock.set_wall(utc(2024, 5, 18, 2, 2, 59));
        write(*sink, "two");
        // Rotation happens only when a line is written, so the new file is named 07-15 and not
        // 02-03.
        clock.set_wall(utc(2024, 5, 18, 7, 15, 30));  // nothing logged between 02:03 and 07:15
        write(*sink, "three");
        EXPECT_EQ(sink->current_file(), log_file("2024-05-18_07-15"));
        // The point after 07:15 on the 18th is 02:03 on the 19th; a minute before it, "four" stays
        // with "three".
        clock.set_wall(utc(2024, 5, 19, 2, 2));
        write(*sink, "four");
        // Exactly at the point: the comparison includes equality, so "five" opens the new file.
        clock.set_wall(utc(2024, 5, 19, 2, 3));
        write(*sink, "five");
        EXPECT_EQ(sink->current_file(), log_file("2024-05-19_02-03"));
    }
    // Back in the first file's minute, 40 seconds on. The second sink must append to that file,
    // which the text "again" after "two" shows.
    clock.set_wall(utc(2024, 5, 17, 14, 32, 50));
    auto second = make_sink();
    write(*second, "again");
    EXPECT_EQ(read_file(log_file("2024-05-17_14-32")), "one\r\ntwo\r\nagain\r\n");
    EXPECT_EQ(read_file(log_file("2024-05-18_07-15")), "three\r\nfour\r\n");
    EXPECT_EQ(read_file(log_file("2024-05-19_02-03")), "five\r\n");
}

TEST_F(ApplicationLog, ARotationThatCannotOpenItsFileKeepsTheCurrentOneAndRetriesAtTheNext) {
    auto sink = make_sink();
    // A directory under the wanted name makes fopen fail whatever rights the user running the test
    // has.
    fs::create_directory(log_file("2024-05-18_07-15"));  // in the way of the next file
    clock.set_wall(utc(2024, 5, 18, 7, 15));
    testing::internal::CaptureStderr();
    write(*sink, "three");
    // The first failure has already moved the rotation point to the next day, so this line makes
    // no new attempt and the message appears once.
    write(*sink, "four");
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "Cannot open the log file " + log_file("2024-05-18_07-15").string() + "; logging goes on in " +
                        log_file("2024-05-17_14-32").string() + "\n");
    EXPECT_EQ(read_file(log_file("2024-05-17_14-32")), "three\r\nfour\r\n");

    // Past the next rotation point, where the name is free and the open succeeds.
    clock.set_wall(utc(2024, 5, 19, 2, 4));
    write(*sink, "five");
    EXPECT_EQ(read_file(log_file("2024-05-19_02-04")), "five\r\n");
}

TEST_F(ApplicationLog, FilesOverFourWeeksOldGoAtAStartAndAtARotation) {
    // The start is at 14:32:10 on 17 May, so the limit is 14:32:10 on 19 April: the file of 14:31
    // that day is just too old.
    const std::vector<std::string> gone_at_start = {"cv5client_2024-04-19_14-31.log", "cv5client_2019-01-01_00-00.log"};
    // Inside the limit at the start; at 10:01 on 18 May the limit has reached 10:01 on 20 April
    // and passed it.
    const std::string gone_at_rotation = "cv5client_2024-04-20_10-00.log";
    // The first is recent enough; the others do not parse as names of this base, so their old
    // dates must not count.
    const std::vector<std::string> never = {"cv5client_2024-05-10_09-00.log", "other_2019-01-01_00-00.log",
                                            "cv5client_2019-01-01_00-00.log.old", "cv5client_2019-01-01_00-0x.log",
                                            "cv5client.log", "notes.txt"};
    for (const auto& names : {gone_at_start, std::vector<std::string>{gone_at_rotation}, never})
        for (const auto& name : names) std::ofstream(fs::path(dir.path()) / name) << "old lines";
    auto sink = make_sink();
    const auto present = [&](const std::string& name) { return fs::exists(fs::path(dir.path()) / name); };
    for (const auto& name : gone_at_start) EXPECT_FALSE(present(name)) << name;
    EXPECT_TRUE(present(gone_at_rotation));
    clock.set_wall(utc(2024, 5, 18, 10, 1));
    write(*sink, "next day");
    EXPECT_FALSE(present(gone_at_rotation));
    for (const auto& name : never) EXPECT_TRUE(present(name)) << name;
    EXPECT_TRUE(present("cv5client_2024-05-17_14-32.log"));
    EXPECT_TRUE(present("cv5client_2024-05-18_10-01.log"));
}

// A chatty day: each file stays within its size bound (a line that would pass it opens the next
// file of the minute), the files together within theirs (the oldest go), and a start in the same
// minute continues the newest file that has room.
TEST_F(ApplicationLog, FilesRotateBySizeWithinADayAndTheirTotalIsBounded) {
    const auto line = [](int n) {
        // Padded to 28 characters whatever the number, so that the sizes below work out the same
        // for one and two digits.
        std::string text = "line " + std::to_string(n);
        return text + std::string(28 - text.size(), '.');  // 30 bytes with "\r\n"
    };
    const auto lines = [&](int from, int to) {
        std::string all;
        for (int n = from; n <= to; ++n) all += line(n) + "\r\n";
        return all;
    };
    {
        auto sink = make_sink(DailyFileSink::Limits{/*file_bytes=*/100, /*total_bytes=*/200});
        // Three lines make 90 bytes and a fourth would make 120, over 100. Ten lines therefore
        // fill the first file, .1 and .2 with three each and leave one in .3.
        for (int n = 0; n < 10; ++n) write(*sink, line(n));
        EXPECT_EQ(sink->current_file(), log_file("2024-05-17_14-32.3"));
    }
    // When .3 opens, the three full files add up to 270 bytes against a bound of 200, so the first
    // one goes.
    EXPECT_FALSE(fs::exists(log_file("2024-05-17_14-32")));  // the oldest, beyond 200 bytes together
    EXPECT_EQ(read_file(log_file("2024-05-17_14-32.1")), lines(3, 5));
    EXPECT_EQ(read_file(log_file("2024-05-17_14-32.2")), lines(6, 8));
    EXPECT_EQ(read_file(log_file("2024-05-17_14-32.3")), lines(9, 9));

    clock.set_wall(utc(2024, 5, 17, 14, 32, 40));
    // The newest file, .3, holds 30 bytes and is continued. Its 30 with the 90 of .2 and the 90 of
    // .1 make 210, so this start already removes .1.
    auto again = make_sink(DailyFileSink::Limits{/*file_bytes=*/100, /*total_bytes=*/200});
    EXPECT_EQ(again->current_file(), log_file("2024-05-17_14-32.3"));
    for (int n = 10; n < 13; ++n) write(*again, line(n));
    EXPECT_EQ(read_file(log_file("2024-05-17_14-32.3")), lines(9, 11));
    EXPECT_EQ(read_file(log_file("2024-05-17_14-32.4")), lines(12, 12));
    EXPECT_FALSE(fs::exists(log_file("2024-05-17_14-32.1")));
    // The daily rotation point is kept, and a new minute starts at its first file.
    clock.set_wall(utc(2024, 5, 18, 2, 3));
    // The time alone causes this rotation: .4 holds 30 bytes and has room for the line.
    write(*again, line(13));
    EXPECT_EQ(again->current_file(), log_file("2024-05-18_02-03"));
    // A line larger than the bound goes whole into a file of its own.
    write(*again, std::string(150, 'x'));
    // The 152 bytes do not fit after the 30 already there, so .1 is opened, and being empty it
    // takes the line whole.
    EXPECT_EQ(again->current_file(), log_file("2024-05-18_02-03.1"));
    EXPECT_EQ(read_file(log_file("2024-05-18_02-03")), lines(13, 13));

    // The further files' names are read back as the minute's files, with their numbers.
    unsigned part = 0;
    EXPECT_EQ(daily_log_file_time(fs::path(dir.path()) / "cv5client.log", "cv5client_2024-05-17_14-32.12.log", &part),
              utc(2024, 5, 17, 14, 32));
    EXPECT_EQ(part, 12u);
    // Refused in turn for a number after the extension, a leading zero, no digits, too many
    // digits, a letter, and "_" in place of the dot.
    for (const char* other : {"cv5client_2024-05-17_14-32.log.1", "cv5client_2024-05-17_14-32.01.log",
                              "cv5client_2024-05-17_14-32..log", "cv5client_2024-05-17_14-32.123456.log",
                              "cv5client_2024-05-17_14-32.x.log", "cv5client_2024-05-17_14-32_1.log"})
        EXPECT_FALSE(daily_log_file_time(fs::path(dir.path()) / "cv5client.log", other)) << other;
}

TEST_F(ApplicationLog, AStartFileThatCannotBeOpenedFailsTheStart) {
    // Takes the name of the very first file, so the constructor has no earlier file to fall back
    // on and must throw.
    fs::create_directory(log_file("2024-05-17_14-32"));
    try {
        make_sink();
        FAIL() << "no exception";
    } catch (const spdlog::spdlog_ex& e) {
        EXPECT_EQ(std::string(e.what()), "Failed opening file " + log_file("2024-05-17_14-32").string() + " for writing");
    }
}

TEST_F(ApplicationLog, ALogsFolderThatCannotBeMadeLogsToStandardErrorAndTheStartGoesOn) {
    // A plain file as the parent makes creating the folder fail whoever runs the test.
    std::ofstream(fs::path(dir.path()) / "data") << "a file where the data folder should be";
    const fs::path logs = fs::path(dir.path()) / "data" / "logs";
    // Capture starts before setup, which is where the reason is printed.
    testing::internal::CaptureStderr();
    auto logger = setup_application_log(logs, clock);
    ASSERT_TRUE(logger);
    EXPECT_EQ(get_application_logger(), logger);
    logger->warn("still heard");
    logger->flush();
    // Stops the worker first, so that the warning has reached standard error before the capture is
    // read.
    shutdown_application_log();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("the log cannot be written to " + logs.string()), std::string::npos) << said;
    // The level tag shows that the usual pattern applies to the fallback sink as well.
    EXPECT_NE(said.find("[warning] still heard"), std::string::npos) << said;
}

TEST_F(ApplicationLog, SetUpMakesTheRegisteredAsynchronousLoggerOfTheProcess) {
    // Neither "data" nor "logs" exists yet, so setup has to make both.
    const fs::path logs = fs::path(dir.path()) / "data" / "logs";
    auto logger = setup_application_log(logs, clock);
    struct stat st {};
    ASSERT_EQ(::stat(logs.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(spdlog::get("default"), logger);
    EXPECT_EQ(get_application_logger(), logger);
    EXPECT_EQ(updater::logger(), logger);
    EXPECT_EQ(logger->level(), spdlog::level::info);
    EXPECT_EQ(logger->flush_level(), spdlog::level::warn);

    logger->info("hello {}", 1);
    // Must not reach the file: the second line read below has to be the updater's.
    logger->debug("below the level");
    updater::logger()->warn("from the updater");
    logger->flush();
    shutdown_application_log();  // the worker writes what is queued before it ends
    const std::string text = read_file(logs / "cv5client_2024-05-17_14-32.log");
    // "[YYYY-MM-DD hh:mm:ss.mmm] [level] message\r\n"
    const auto stamp_shape = [](const std::string& line) {
        // A 'd' stands for any digit and other characters for themselves. The shape is 26
        // characters long, hence the substr(26) below.
        const std::string shape = "[dddd-dd-dd dd:dd:dd.ddd] ";
        if (line.size() < shape.size()) return false;
        for (std::size_t i = 0; i < shape.size(); ++i)
            if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[i]) return false;
        return true;
    };
    const auto split = text.find("\r\n");
    ASSERT_NE(split, std::string::npos) << text;
    const std::string first = text.substr(0, split), second = text.substr(split + 2);
    EXPECT_TRUE(stamp_shape(first)) << first;
    EXPECT_EQ(first.substr(26), "[info] hello 1");
    EXPECT_TRUE(stamp_shape(second)) << second;
    // The second part runs to the end of the file, so equality also proves that no third line was
    // written.
    EXPECT_EQ(second.substr(26), "[warning] from the updater\r\n");
    EXPECT_EQ(get_application_logger(), nullptr);
    // The updater is given a discarding logger again, not a null pointer.
    EXPECT_EQ(updater::logger()->name(), "null_logger");
}

TEST_F(ApplicationLog, TheCommandLineChoosesTheLogsFolderOfItsDataFolder) {
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    auto command_line = CefCommandLine::CreateCommandLine();
    // The switch's value becomes the suffix of the data folder: "work" gives CV5Client_work.
    command_line->AppendSwitchWithValue("cpa", "work");
    auto logger = setup_application_log(*command_line, clock);
    logger->warn("w");
    logger->flush();
    shutdown_application_log();
    EXPECT_TRUE(fs::exists(fs::path(dir.path()) / "CV5Client_work" / "logs" / "cv5client_2024-05-17_14-32.log"));
}

TEST_F(ApplicationLog, TheStoredLevelIsAppliedWhenItIsANumberOfTheScale) {
    SettingsDatabase db(clock);
    ASSERT_TRUE(db.open(dir.path()));
    // A logger of the test's own, to show that the level reaches registered loggers and not just
    // spdlog's global setting.
    auto registered = std::make_shared<spdlog::logger>("registered");
    spdlog::register_logger(registered);
    struct Case {
        const char* stored;  // null: no row
        int level;
    };
    // A refused value shows as 2, the level set before each case; no row also gives 2, but through
    // the default "2". " +4" and "1x" show what the parser tolerates, 7 and -1 lie just outside
    // the scale, and 99999999999 does not fit an int.
    const Case cases[] = {
        {nullptr, 2}, {"3", 3}, {"abc", 2}, {"1x", 1}, {" +4", 4}, {"0", 0}, {"6", 6},
        {"7", 2},     {"-1", 2}, {"99999999999", 2}, {"", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(none)");
        // Reset each time, so that a refused value cannot pass on the level left by the case
        // before.
        spdlog::set_level(spdlog::level::info);
        // The null case needs the row absent, so a row is removed only if there is one.
        if (c.stored) db.set_value("General", "log_level", SettingsValue::text(c.stored));
        else if (db.select_row("General", "log_level")) db.remove_value("General", "log_level");
        apply_stored_log_level(db);
        EXPECT_EQ(spdlog::get_level(), c.level);
        EXPECT_EQ(registered->level(), c.level);
    }
}

}  // namespace
