/*
 * Exercises the library's life cycle through its flat functions: calls before a library exists,
 * handler ids, a port that cannot be bound, log output, registration error texts and the timer
 * thread. The library is one instance for the whole process, so each test that starts it also
 * destroys it before it ends, and the next test relies on that. Results are checked by return
 * code, by the handler list and, in places, by looking at the instance directly.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include <filesystem>
#include <vector>

#include "clientlib/clientlib_private.h"
#include "clientlib_api/cv3client.h"
#include "corvelant_common_lib/src/encryption/cryptlib.h"
#include "tempdir/temp_dir.h"
#include "corvelant_common_lib/src/time/timer_thread.h"
#include "corvelog/log.h"
#include "log_capture.h"

namespace {

// The library returns an array ended by a 0, which must go back through cv3client_freeMemory. The
// copy gets its own closing 0, so an empty list compares as {0} and a null array gives the same.
std::vector<uint64_t> handlerList() {
    uint64_t* ids = nullptr;
    EXPECT_EQ(cv3client_getServerConnectionHandlerList(&ids), 0u);
    std::vector<uint64_t> out;
    for (size_t i = 0; ids && ids[i]; ++i) out.push_back(ids[i]);
    out.push_back(0);
    cv3client_freeMemory(ids);
    return out;
}

// Needs a process without a running library. Each of the two refused calls must log exactly one
// entry, which carries the handler id it was given, or 0 where the function takes none.
TEST(ApiFrame, BeforeInitialisation) {
    LogCapture log;
    uint64_t* ids = nullptr;
    EXPECT_EQ(cv3client_getServerConnectionHandlerList(&ids), 1801u);
    EXPECT_EQ(cv3client_destroyServerConnectionHandler(5), 1801u);
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(entries[i].channel, "ClientLib");
        EXPECT_EQ(entries[i].message, "calling clientlib functions on uninitialized clientLib");
    }
    EXPECT_EQ(entries[0].id, 0u);
    EXPECT_EQ(entries[1].id, 5u);
    EXPECT_EQ(cv3client_freeMemory(nullptr), 0u);
    EXPECT_EQ(cv3client_stopIdentityImprovement(), 0u);
    EXPECT_EQ(cv3client_destroyClientLib(), 0u);
    // The name is allocated by the library, so it is released with cv3client_freeMemory even
    // though no library was started.
    char* name = nullptr;
    EXPECT_EQ(cv3client_uniqueIdentifierToFileName("AAAAAAAAAAAAAAAAAAAAAAAAAAA=", &name), 0u);  // no library needed
    cv3client_freeMemory(name);
}

TEST(ApiFrame, HandlerIdsAreNeverReused) {
    ClientUIFunctions ui{};
    ClientUIFunctionsRare rare{};
    ASSERT_EQ(cv3client_initClientLib(&ui, &rare, 0, nullptr, ""), 0u);
    ClientLibPrivate* const first = ClientLibPrivate::instance();
    ASSERT_NE(first, nullptr);
    // A second call with other callbacks changes nothing: same library, first callback table.
    ClientUIFunctions other{};
    other.onConnectStatusChangeEvent = [](uint64_t, int, unsigned) {};
    ASSERT_EQ(cv3client_initClientLib(&other, nullptr, 2, nullptr, ""), 0u);
    EXPECT_EQ(ClientLibPrivate::instance(), first);
    // The first table left this callback null and the second one set it, so null proves that the
    // first table is still in use.
    EXPECT_EQ(first->uiFunctions().onConnectStatusChangeEvent, nullptr);
    EXPECT_EQ(handlerList(), (std::vector<uint64_t>{0}));
    uint64_t a = 0, b = 0, c = 0;
    ASSERT_EQ(cv3client_spawnNewServerConnectionHandler(0, &a), 0u);
    ASSERT_EQ(cv3client_spawnNewServerConnectionHandler(0, &b), 0u);
    EXPECT_EQ(cv3client_destroyServerConnectionHandler(a), 0u);
    EXPECT_EQ(cv3client_destroyServerConnectionHandler(a), 1799u);
    ASSERT_EQ(cv3client_spawnNewServerConnectionHandler(0, &c), 0u);
    // Handler 1 is destroyed before the third spawn, yet that spawn gets 3 and not the freed 1;
    // the list then holds 2 and 3.
    EXPECT_EQ((std::vector<uint64_t>{a, b, c}), (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_EQ(handlerList(), (std::vector<uint64_t>{2, 3, 0}));
    EXPECT_EQ(cv3client_stopConnection(1, ""), 1799u);
    EXPECT_EQ(cv3client_stopConnection(2, ""), 1794u);  // not connected
    EXPECT_EQ(cv3client_destroyClientLib(), 0u);

    // A new library starts its ids at 1 again.
    ASSERT_EQ(cv3client_initClientLib(&ui, &rare, 0, nullptr, ""), 0u);
    ASSERT_EQ(cv3client_spawnNewServerConnectionHandler(0, &a), 0u);
    EXPECT_EQ(a, 1u);
    cv3client_destroyClientLib();
}

TEST(ApiFrame, PortThatCannotBeBoundGives257AndUsesUpTheId) {
    // Hold the port on every family the system offers, so that the handler can bind none of them.
    int v4 = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(v4, 0);
    sockaddr_in a4{};
    a4.sin_family = AF_INET;
    a4.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(v4, reinterpret_cast<sockaddr*>(&a4), sizeof a4), 0);
    socklen_t len = sizeof a4;
    // Binding to port 0 lets the system choose a free port; getsockname tells which one, so that
    // the IPv6 socket can take the same number.
    ASSERT_EQ(getsockname(v4, reinterpret_cast<sockaddr*>(&a4), &len), 0);
    const int port = ntohs(a4.sin_port);
    int v6 = socket(AF_INET6, SOCK_DGRAM, 0);
    if (v6 >= 0) {
        // Without this option an IPv6 wildcard socket may cover IPv4 as well and collide with the
        // socket bound above.
        int only = 1;
        setsockopt(v6, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
        sockaddr_in6 a6{};
        a6.sin6_family = AF_INET6;
        a6.sin6_port = htons(static_cast<uint16_t>(port));
        if (bind(v6, reinterpret_cast<sockaddr*>(&a6), sizeof a6) != 0) {
            // Saved first, because close may overwrite errno before the skip message is built.
            const int error = errno;
            close(v4);
            close(v6);
            // The system has IPv6, but this port is taken there by someone else: the handler
            // could still bind nothing, yet the test would not be the one holding it.
            GTEST_SKIP() << "cannot hold port " << port << " on IPv6: " << std::strerror(error);
        }
    }  // else: no IPv6 on this system; the handler binds IPv4 only

    ClientUIFunctions ui{};
    ClientUIFunctionsRare rare{};
    ASSERT_EQ(cv3client_initClientLib(&ui, &rare, 0, nullptr, ""), 0u);
    // 99 is a marker: the failed spawn must leave the output untouched. The next spawn yields 2,
    // which shows that the failure consumed id 1.
    uint64_t id = 99;
    EXPECT_EQ(cv3client_spawnNewServerConnectionHandler(port, &id), 257u);
    EXPECT_EQ(id, 99u);
    EXPECT_EQ(handlerList(), (std::vector<uint64_t>{0}));
    ASSERT_EQ(cv3client_spawnNewServerConnectionHandler(0, &id), 0u);
    EXPECT_EQ(id, 2u);
    cv3client_destroyClientLib();
    // The sockets stay open until here, since closing them before the failing spawn would free the
    // port.
    close(v4);
    if (v6 >= 0) close(v6);
}

TEST(ApiFrame, UserLogSinkForwardsEntries) {
    // Static because a lambda that becomes a plain function pointer cannot capture, so it can
    // reach only variables with static storage.
    static std::vector<std::string> seen;
    ClientUIFunctions ui{};
    ui.onUserLoggingMessageEvent = [](const char* message, int, const char* channel, uint64_t, const char*,
                                      const char*) { seen.push_back(std::string(channel) + ":" + message); };
    ClientUIFunctionsRare rare{};
    ASSERT_EQ(cv3client_initClientLib(&ui, &rare, 4, nullptr, ""), 0u);
    uint64_t* ids = nullptr;
    cv3client_destroyServerConnectionHandler(77);
    cv3client_getServerConnectionHandlerList(&ids);
    cv3client_freeMemory(ids);
    cv3client_destroyClientLib();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().rfind(":Corvelant Client ", 0), 0u);
    // The count is taken after the library's end; an entry written from then on must no longer
    // reach the callback.
    size_t before = seen.size();
    writeLogEntry("after destruction", LogLevel_INFO, "", 0);
    EXPECT_EQ(seen.size(), before);
}
// The first three rows have texts of their own. The code -99 belongs to none of them and falls
// back to the general text, which still shows the number.
TEST(ApiFrame, CryptoRegistrationFailuresNameTheRegistrationAndCode) {
    struct Case {
        int code;
        const char* text;
    } cases[] = {
        {cryptlib_error::cipher_registration, "Received Error (13): registering the cipher \"rijndael\" failed (-2)"},
        {cryptlib_error::hash_registration,
         "Received Error (14): registering the hashes \"sha256\", \"sha512\" and \"sha1\" failed (-4)"},
        {cryptlib_error::prng_registration,
         "Received Error (16): registering the random generator \"yarrow\" failed (-3)"},
        {-99, "Received Error (13): crypto registration failed (-99)"},
    };
    for (const auto& c : cases) EXPECT_EQ(cryptoRegistrationFailureText(c.code), c.text);
}

// The timer thread is shared by the process, so it must have stopped by the time the destroy call
// returns, not some time later.
TEST(ApiFrame, LibraryEndStopsAndJoinsTheSharedTimerThread) {
    ClientUIFunctions ui{};
    ClientUIFunctionsRare rare{};
    ASSERT_EQ(cv3client_initClientLib(&ui, &rare, 0, nullptr, ""), 0u);
    EXPECT_TRUE(TimerThread::shared().running());
    EXPECT_EQ(cv3client_destroyClientLib(), 0u);
    EXPECT_FALSE(TimerThread::shared().running());
}

TEST(ApiFrame, LogFileIsNamedAfterTheStartTimeInTheGivenFolder) {
    cvtest::TempDir dir;
    const std::string folder = dir.file("nested/logs");  // created by the library
    ClientUIFunctions ui{};
    ClientUIFunctionsRare rare{};
    ASSERT_EQ(cv3client_initClientLib(&ui, &rare, 1, folder.c_str(), ""), 0u);
    writeLogEntry("line for the file", LogLevel_INFO, "", 0);
    // The library is ended before the folder is read, so the check looks at the finished log file.
    EXPECT_EQ(cv3client_destroyClientLib(), 0u);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    ASSERT_EQ(names.size(), 1u);
    // cv3client_YYYY-MM-DD__hh_mm_ss.uuuuuu.log ('9' stands for a digit)
    const std::string shape = "cv3client_9999-99-99__99_99_99.999999.log";
    // Equal length is checked first, which keeps names[0][i] in range in the loop. The cast there
    // is needed because isdigit is undefined for negative char values.
    bool matches = names[0].size() == shape.size();
    for (size_t i = 0; matches && i < shape.size(); ++i)
        matches = shape[i] == '9' ? std::isdigit(static_cast<unsigned char>(names[0][i])) != 0 : names[0][i] == shape[i];
    EXPECT_TRUE(matches) << names[0];
    EXPECT_GT(std::filesystem::file_size(std::filesystem::path(folder) / names[0]), 0u);
}
}  // namespace
