// The page's console warnings and errors in the program's log: one line each, a limited number a
// minute, the rest counted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "captured_app_log.h"
#include "cef/cef_app.h"
#include "clock/fake_clock.h"
#include "shell/client_handler.h"

namespace com::corvelant::client::ui {
namespace {

std::vector<std::string> PageLines(const CapturedAppLog& log) {
    std::vector<std::string> out;
    for (const auto& line : log.lines())
        if (line.find("Page: ") != std::string::npos) out.push_back(line);
    return out;
}

std::string Repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(ClientHandlerConsoleTest, EachMessageIsOneLogLine) {
    CapturedAppLog log;
    FakeClock clock;
    CefRefPtr<ClientHandler> handler(new ClientHandler(nullptr, "cvui://default/index.html", clock));
    struct Case {
        int level;
        std::string text, source;
        int line;
        std::string logged;
    } cases[] = {
        {LOGSEVERITY_ERROR, "cv-error unhandled rejection: TypeError: x is undefined", "cvui://default/app.js", 214,
         "[error] Page: cv-error unhandled rejection: TypeError: x is undefined (cvui://default/app.js:214)"},
        {LOGSEVERITY_WARNING, "careful", "", 0, "[warning] Page: careful (:0)"},
        // A message with line breaks stays one line of the log.
        {LOGSEVERITY_ERROR, "first\nsecond\r\x1b[31m", "cvui://default/a.js", 3,
         "[error] Page: first second  [31m (cvui://default/a.js:3)"},
        // Long text is cut at a character: byte 1024 (from 0) is inside a two-byte letter.
        {LOGSEVERITY_ERROR, "y" + Repeat("\xC3\xA9", 600), "s", 1, "[error] Page: y" + Repeat("\xC3\xA9", 511) + " (s:1)"},
    };
    for (const auto& c : cases) {
        const size_t before = PageLines(log).size();
        EXPECT_FALSE(handler->OnConsoleMessage(nullptr, c.level, c.text, c.source, c.line));
        const auto lines = PageLines(log);
        ASSERT_EQ(before + 1, lines.size()) << c.text.substr(0, 40);
        EXPECT_EQ(c.logged, lines.back());
    }
}

TEST(ClientHandlerConsoleTest, AtMostSoManyLinesAMinuteAndTheRestCounted) {
    CapturedAppLog log;
    FakeClock clock;
    const size_t limit = PageConsoleLog::kLinesPerMinute;
    {
        CefRefPtr<ClientHandler> handler(new ClientHandler(nullptr, "cvui://default/index.html", clock));
        for (size_t i = 0; i < limit + 5; ++i) {
            handler->OnConsoleMessage(nullptr, LOGSEVERITY_ERROR, "e" + std::to_string(i), "s", 1);
            clock.advance(std::chrono::seconds(1));
        }
        EXPECT_EQ(limit, PageLines(log).size());
        EXPECT_EQ("[error] Page: e" + std::to_string(limit - 1) + " (s:1)", PageLines(log).back());

        // The next minute: the count of those left out, then the line.
        clock.advance(std::chrono::seconds(60));
        handler->OnConsoleMessage(nullptr, LOGSEVERITY_WARNING, "later", "s", 2);
        auto lines = PageLines(log);
        ASSERT_EQ(limit + 2, lines.size());
        EXPECT_EQ("[warning] Page: 5 more console messages were left out", lines[limit]);
        EXPECT_EQ("[warning] Page: later (s:2)", lines[limit + 1]);

        // A flood within that minute.
        for (int i = 0; i < 10000; ++i) handler->OnConsoleMessage(nullptr, LOGSEVERITY_ERROR, "flood", "s", 3);
        EXPECT_EQ(2 * limit + 1, PageLines(log).size());
    }
    // The handler goes: its count is not lost.
    const auto lines = PageLines(log);
    ASSERT_EQ(2 * limit + 2, lines.size());
    EXPECT_EQ("[warning] Page: " + std::to_string(10000 - (limit - 1)) + " more console messages were left out",
              lines.back());
}

}  // namespace
}  // namespace com::corvelant::client::ui
