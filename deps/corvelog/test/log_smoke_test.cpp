/*
 * Logs a CRITICAL entry in a child process, which must exit with 1.
 */
#include "corvelog/log.h"

#include <gtest/gtest.h>

TEST(LogSmoke, CriticalEndsProcessWithCodeOne) {
    EXPECT_EXIT(writeLogEntry("boom", LogLevel_CRITICAL, "test", 0), testing::ExitedWithCode(1), "");
}
