// The patcher's command line as the log shows it.
#include <gtest/gtest.h>

#include "update_handoff/command_line.h"

namespace client::updater {
namespace {

TEST(Command_Line, QuotesOnlyWhatNeedsIt) {
    const struct {
        const char* text;
        const char* quoted;
    } cases[] = {
        {"", ""},
        {"--log-file", "--log-file"},
        {R"(/opt/app\dir\)", R"(/opt/app\dir\)"},  // no blank: backslashes stay as they are
        {"/opt/my app", "\"/opt/my app\""},
        {"/opt/my app/", "\"/opt/my app/\""},
        {R"(C:\Program Files\App\)", R"("C:\Program Files\App\\")"},  // the closing quote is not escaped
        {R"(a\\ b\\)", R"("a\\ b\\\\")"},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(a\"b)", R"("a\\\"b")"},  // backslashes before a quote are doubled, plus one for the quote
        {"tab\there", "\"tab\there\""},
        {"line\nbreak", "\"line\nbreak\""},
        {"v\vtab", "\"v\vtab\""},
        {"\"", R"("\"")"},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_argument(c.text), c.quoted) << c.text;
}

TEST(Command_Line, JoinsTheArgumentsAfterTheProgram) {
    const struct {
        std::vector<std::string> arguments;
        const char* line;
    } cases[] = {
        {{}, ""},
        {{"/data/update/3f0a-91c2-e7d4-5b60"}, ""},
        {{"/data/update/p", "--start-after-patching", "--log-file", "/home/u/my logs/update.log", "/opt/cv", "4242",
          "/data/update/next"},
         "--start-after-patching --log-file \"/home/u/my logs/update.log\" /opt/cv 4242 /data/update/next"},
        {{"p", "a", "", "b"}, "a  b"},  // an empty argument contributes nothing but its separator
    };
    for (const auto& c : cases) EXPECT_EQ(join_command_line(c.arguments), c.line);
}

}  // namespace
}  // namespace client::updater
