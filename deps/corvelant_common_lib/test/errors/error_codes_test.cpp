/*
 * Pins the texts getErrorText returns for numeric codes, mostly around the ends of the code
 * groups, where a table is easily one entry too short or too long. Codes fall into groups of 256,
 * so code / 256 is the group and the rest is the index in it.
 */
#include "corvelant_common_lib/src/errors/error_codes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ErrorCodes, QuotedTextsAndGroupEnds) {
    struct Case {
        uint32_t code;
        const char* text;
    };
    // Example: 521 = 2 * 256 + 9 still has a text and 522 must not. 1280 and 5120 probe groups
    // that have no text even at index 0, and 0xFFFFFFFF a group far beyond the others.
    const Case cases[] = {
        {0, "ok"},
        {1, "undefined error"},
        {3, "ok"},
        {4, "unknown error code"},
        {257, "unable to bind network port"},
        {258, "unknown error code"},
        {512, "invalid clientID"},
        {519, "could not validate client identity"},
        {521, "too many clones already connected"},
        {522, "unknown error code"},
        {771, "channel name is already in use"},
        {781, "invalid channel password"},
        {782, "unknown error code"},
        {1028, "invalid server password"},
        {1037, "server version is too old for command"},
        {1280, "unknown error code"},
        {1538, "invalid parameter"},
        {1542, "missing required parameter"},
        {1793, "Connection lost"},
        {1799, "invalid server connection handler ID"},
        {1801, "client library not initialized"},
        {1808, "unknown error code"},
        {2048, "invalid file name"},
        {2071, "file transfer limit reached"},
        {2072, "unknown error code"},
        {2304, "preprocessor disabled"},
        {2328, "Channelmask set bits count (speakers) is not the same as channel (count)"},
        {2329, "unknown error code"},
        {2572, "permission error"},
        {2573, "unknown error code"},
        {4608, "myCorvelant ID is invalid"},
        {4609, "unknown error code"},
        {5120, "unknown error code"},
        {0xFFFFFFFFu, "unknown error code"},
    };
    // The texts are C strings, so EXPECT_STREQ compares their characters and not the pointers.
    for (const Case& c : cases) EXPECT_STREQ(getErrorText(c.code), c.text) << c.code;
}

TEST(ErrorCodes, EveryIndexBelowAGroupsEndHasItsOwnText) {
    // Group 7 and the certificate-chain codes are fully populated, nothing reads as unknown.
    for (uint32_t code = 1792; code <= 1807; ++code)
        EXPECT_NE(std::string(getErrorText(code)), "unknown error code") << code;
    // 4864 is 19 * 256, so the loop covers indexes 0 to 17 of group 19, and 4882 is the first
    // index after them.
    for (uint32_t code = 4864; code <= 4881; ++code)
        EXPECT_NE(std::string(getErrorText(code)), "unknown error code") << code;
    EXPECT_STREQ(getErrorText(4882), "unknown error code");
}

// Ties the named constants to texts: a constant that slipped to a neighbouring code would still be
// a known code, but with the wrong text.
TEST(ErrorCodes, ConstantsMatchTheirTexts) {
    EXPECT_STREQ(getErrorText(cverr::invalid_parameter_size), "invalid parameter size");
    EXPECT_STREQ(getErrorText(cverr::convert_error), "convert error");
    EXPECT_STREQ(getErrorText(cverr::not_connected), "not connected");
}

}  // namespace
