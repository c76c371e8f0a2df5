/*
 * Runs a table of Range headers through answer_range and checks status, length, start and the two
 * headers of each answer. Each row is one header and file size with the expected answer, so a new
 * case needs only a new row.
 */
#include "resource_handlers/range_rules.h"

#include <gtest/gtest.h>

namespace com::corvelant::client::ui {
namespace {

struct RangeCase {
    const char* header;  // null: no Range header
    std::int64_t size;
    int status;
    std::int64_t start;
    std::int64_t length;
    // Also selects the header checks: an empty string demands that the answer carries no headers.
    const char* content_range;  // "" when none
};

TEST(RangeRules, AnswersEveryHeaderWith200Or206Or416AndNeverPastTheEnd) {
    // For "bytes=900-5000" of 1000 bytes the last byte is cut to 999, which gives 999 - 900 + 1 =
    // 100 bytes; "bytes=-5" reads as 0 to 5 and gives 6.
    const RangeCase cases[] = {
        {nullptr, 1000, 200, 0, 1000, ""},
        {"bytes=100-", 1000, 206, 100, 900, "bytes 100-999/1000"},
        {"bytes=0-99", 1000, 206, 0, 100, "bytes 0-99/1000"},
        {"bytes=900-5000", 1000, 206, 900, 100, "bytes 900-999/1000"},
        {"bytes=0-0", 1000, 206, 0, 1000, "bytes 0-999/1000"},  // a last byte of 0 reads as open
        {"bytes=999-999", 1000, 206, 999, 1, "bytes 999-999/1000"},
        {"bytes=-5", 1000, 206, 0, 6, "bytes 0-5/1000"},        // no first byte reads as 0
        {"bytes=500-100", 1000, 416, 0, 0, ""},
        {"bytes=2000-", 1000, 416, 0, 0, ""},
        {"bytes=1000-", 1000, 416, 0, 0, ""},
        {"bytes=0-1,5-9", 1000, 416, 0, 0, ""},
        {"bytes 0-10", 1000, 416, 0, 0, ""},
        {"items=0-1", 1000, 416, 0, 0, ""},
        {"bytes=", 1000, 416, 0, 0, ""},
        {"bytes=0--5", 1000, 416, 0, 0, ""},                      // a negative last byte
        {"bytes=99999999999999999999999-", 1000, 416, 0, 0, ""},  // saturates, past the end
        {"bytes=0-99999999999999999999999", 1000, 206, 0, 1000, "bytes 0-999/1000"},
        {"bytes=10-20", 0, 206, 0, 0, ""},  // an empty file: no range headers, empty body
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header ? c.header : "(none)");
        const auto header = c.header ? std::optional<std::string>(c.header) : std::nullopt;
        const RangeAnswer answer = answer_range(header, c.size);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.length_bytes, c.length);
        // This bound is checked for each row, including 200 and 416, whose start is not compared
        // with the table.
        EXPECT_LE(answer.start + answer.length_bytes, std::max<std::int64_t>(c.size, 0));
        if (c.status == 206) {
            EXPECT_EQ(answer.start, c.start);
        }
        if (*c.content_range) {
            // Fatal on failure, because the next lines index into the headers.
            ASSERT_EQ(answer.headers.size(), 2u);
            EXPECT_EQ(answer.headers[0], std::make_pair(std::string("Content-Range"), std::string(c.content_range)));
            EXPECT_EQ(answer.headers[1].second, std::to_string(c.length));
        } else {
            EXPECT_TRUE(answer.headers.empty());
        }
    }
}

}  // namespace
}  // namespace com::corvelant::client::ui
