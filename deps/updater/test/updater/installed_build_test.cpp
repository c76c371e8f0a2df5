#include "update_fixture.h"
#include "updater/release.h"

namespace {

using namespace client::updater;
using update_service::write_file;
using updater_test::Captured_Log;

constexpr uint64_t BUILT_IN = 1765929600;  // "Build:" of the built-in version data

TEST(InstalledBuild, ReadsBuildJsonOrFallsBackWithAWarning) {
    const struct {
        const char* name;
        const char* content;  // null: no file
        uint64_t build;
        bool warned;
    } cases[] = {
        {"build record", R"({"build": 1765930000})", 1765930000, false},
        {"missing", nullptr, BUILT_IN, true},
        {"not JSON", "build 5", BUILT_IN, true},
        {"text", R"({"build": "1765930000"})", BUILT_IN, true},
        {"negative", R"({"build": -5})", BUILT_IN, true},
        {"fraction", R"({"build": 5.5})", BUILT_IN, true},
        {"not an object", "[5]", BUILT_IN, true},
    };
    for (const auto& c : cases) {
        cvtest::TempDir dir;
        if (c.content) write_file(dir.file("build.json"), c.content);
        Captured_Log log;
        EXPECT_EQ(installed_build(dir.path()), c.build) << c.name;
        EXPECT_EQ(!log.lines().empty(), c.warned) << c.name;
    }
}

TEST(InstalledBuild, FileOverTheCapIsNotRead) {
    cvtest::TempDir dir;
    write_file(dir.file("build.json"), R"({"build": 7})" + std::string(64 * 1024, ' '));
    Captured_Log log;
    EXPECT_EQ(installed_build(dir.path()), BUILT_IN);
    EXPECT_TRUE(log.contains("too large"));
}

}  // namespace
