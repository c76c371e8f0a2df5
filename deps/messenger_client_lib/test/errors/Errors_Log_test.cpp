/*
 * Pins down what the client reports in words: the text of every error value, the prefix of a log
 * line, and how lines become Boost.Log records. The error part asks the category directly and
 * through make_client_error_code, which must agree. The log part writes through temporary Log_Line
 * objects on a Log_Source and reads the finished records back from a Log_Capture, which has to
 * exist before the first line is written. The logging core is shared by the whole process, so a
 * test that switches it off must switch it on again.
 */
#include <gtest/gtest.h>

#include <thread>

#include "../support/Log_Capture.h"
#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "messenger_client_lib/src/lib/errors/Log_Line.h"

namespace com::corvelant::messenger::lib {
namespace {

// The last three rows are values without a text of their own, one below the range and two inside
// it; they share one fallback text yet still belong to the client's category.
TEST(ClientErrorTexts, EveryValueAndTheGaps) {
    const std::pair<int, const char*> cases[] = {
        {1000, "Method not implemented"},
        {1001, "Illegal state for this operation"},
        {1002, "Exception during operation"},
        {1003, "Not Found"},
        {1004, "Message size exceeded"},
        {1100, "Operation canceled"},
        {1101, "Outdated client version"},
        {1200, "The specified account does not exist on this device"},
        {1210, "No device has been set"},
        {1211, "No newer data available"},
        {1250, "Refusing to upload file this large"},
        {1251, "Error during upload"},
        {1403, "HTTP Forbidden"},
        {1500, "HTTP Internal Server Error"},
        {1503, "HTTP Service Unavailable"},
        {1900, "Could not parse proto message"},
        {1901, "Could not serialize proto message"},
        {1910, "Fingerprint error"},
        {1911, "Public key error (encryption)"},
        {1912, "Private key error (encryption)"},
        {1913, "Public key error (decryption)"},
        {1914, "Private key error (decryption)"},
        {1915, "Public key error (generic)"},
        {1916, "Private key error (generic)"},
        {1920, "Encryption error"},
        {1921, "Decryption error"},
        {1930, "Signature size error"},
        {1931, "Signature verification error"},
        {1932, "Signing error"},
        {2000, "No known authentication credentials for server"},
        {2001, "Invalid credentials for server"},
        {2002, "Already trying to do this operation"},
        {2003, "invalid login reply from server"},
        {2004, "Server permission denied"},
        {2005, "Server timeout"},
        {2006, "Server unavailable"},
        {2009, "Failed precondition"},
        {2010, "Server error"},
        {2011, "Already exists"},
        {2012, "Resource exhausted"},
        {999, "Unknown error number"},
        {2007, "Unknown error number"},
        {2008, "Unknown error number"},
    };
    const auto& category = messenger_client_error_category();
    EXPECT_STREQ(category.name(), "Messenger_Client_Error");
    EXPECT_EQ(category.message(0), "Ok");
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(category.message(value), text) << value;
        // Addresses are compared because an error category is identified by its object: two error
        // codes are equal only when value and category object both match.
        EXPECT_EQ(&make_client_error_code(value).category(), &category) << value;
    }
    // Zero is the exception: it must equal a default std::error_code, whose category is the system
    // one, so success compares equal whichever way it was made.
    EXPECT_EQ(make_client_error_code(0), std::error_code());
    EXPECT_EQ(make_client_error_code(1001).message(), "Illegal state for this operation");
}

// Severities 1 and 2 both read INFO, zero and below read VERBOSE with the magnitude added when it
// is not zero (-3 gives VERBOSE3), and 5 is past the known ones. The file name is what follows the
// last slash of either kind, so "dir/" leaves it empty.
TEST(LogLinePrefix, SeveritiesAndPaths) {
    const struct {
        int severity;
        const char* path;
        int line;
        const char* prefix;
    } cases[] = {
        {1, "C:\\a\\b\\Client_Root.cpp", 55, "[INFO][Client_Root.cpp:55] "},
        {1, "a/b/Client_Root.cpp", 55, "[INFO][Client_Root.cpp:55] "},
        {2, "Client_Root.cpp", 7, "[INFO][Client_Root.cpp:7] "},
        {-3, "x.cpp", 1, "[VERBOSE3][x.cpp:1] "},
        {0, "x.cpp", 1, "[VERBOSE][x.cpp:1] "},
        {3, "x.cpp", 1, "[WARNING][x.cpp:1] "},
        {4, "x.cpp", 1, "[ERROR][x.cpp:1] "},
        {5, "x.cpp", 1, "[UNKNOWN][x.cpp:1] "},
        {1, "dir/", 2, "[INFO][:2] "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(log_line_prefix(c.severity, c.path, c.line), c.prefix) << c.path;
    }
}

TEST(LogLine, OneRecordPerLineOnTheSourcesChannelEvenFromManyThreads) {
    messenger_test::Log_Capture capture;
    Log_Source source("Client_Root");
    {
        // An ERROR line is an ordinary record: nothing ends.
        Log_Line(source, "src/lib/Client_Root.cpp", 55, LOG_ERROR) << "ctor " << 42;
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // `t` is captured by value because the loop changes it while the threads run; `source` is
        // shared by reference on purpose, and the joins below keep it alive long enough.
        threads.emplace_back([&source, t] {
            for (int i = 0; i < 50; ++i) {
                Log_Line(source, "f.cpp", t, LOG_INFO) << "thread " << t << " line " << i;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    const auto records = capture.records();
    // One line from the main thread plus 4 threads times 50 lines gives 201. The first record is
    // certain, since its statement ended before a thread was started; the order of the rest is
    // left open.
    ASSERT_EQ(records.size(), 201u);
    EXPECT_EQ(records[0].channel, "Client_Root");
    EXPECT_EQ(records[0].message, "[ERROR][Client_Root.cpp:55] ctor 42");
    for (const auto& record : records) {
        EXPECT_EQ(record.channel, "Client_Root");
        EXPECT_EQ(record.message.find('\n'), std::string::npos);
    }
}

TEST(LogLine, DisabledCoreDropsLines) {
    messenger_test::Log_Capture capture;
    Log_Source source("X");
    // A line written while the core is off is lost, not held back: after logging is on again the
    // capture has just the second one.
    boost::log::core::get()->set_logging_enabled(false);
    Log_Line(source, "f.cpp", 1, LOG_WARNING) << "dropped";
    boost::log::core::get()->set_logging_enabled(true);
    Log_Line(source, "f.cpp", 2, LOG_WARNING) << "kept";
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(capture.records()[0].message, "[WARNING][f.cpp:2] kept");
}

}  // namespace
}  // namespace com::corvelant::messenger::lib
