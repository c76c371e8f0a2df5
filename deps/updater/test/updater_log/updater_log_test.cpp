/*
 * Checks that the updater's logger starts as null_logger, that set_logger redirects later lines,
 * and that a null pointer brings null_logger back.
 */
#include <gtest/gtest.h>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "updater_log/updater_log.h"

namespace {

TEST(UpdaterLog, DiscardsUntilPointedAtAnotherLogger) {
    ASSERT_NE(spdlog::get("null_logger"), nullptr);  // registered at start
    EXPECT_EQ(updater::logger()->name(), "null_logger");
    updater::logger()->error("dropped");

    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(10);
    sink->set_pattern("%n %v");
    updater::set_logger(std::make_shared<spdlog::logger>("default", sink));
    updater::logger()->info("patch staged");
    // "dropped" was logged before the switch, so it must not appear here.
    EXPECT_EQ(sink->last_formatted(), std::vector<std::string>{"default patch staged\n"});

    updater::set_logger(nullptr);
    EXPECT_EQ(updater::logger()->name(), "null_logger");
}

}  // namespace
