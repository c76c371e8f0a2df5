/*
 * Checks the one-line system description, first with fixed kernel strings and os-release texts,
 * then with what the running machine reports.
 */
#include "os/os_description.h"

#include <gtest/gtest.h>

namespace {

TEST(OsDescription, OneLineFromUnameAndOsRelease) {
    struct Case {
        const char* os_release;
        const char* expected;
    };
    // An empty os-release text leaves out the "; " as well as the name, and a tab or carriage
    // return in the value becomes a space.
    const Case cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
         "Debian GNU/Linux 12 (bookworm); Linux 6.1.0 #1 SMP x86_64"},
        {"PRETTY_NAME=Plain\n", "Plain; Linux 6.1.0 #1 SMP x86_64"},
        {"", "Linux 6.1.0 #1 SMP x86_64"},
        {"PRETTY_NAME=\"Bad\tname\rhere\"", "Bad name here; Linux 6.1.0 #1 SMP x86_64"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(osDescriptionText("Linux", "6.1.0", "#1 SMP", "x86_64", c.os_release), c.expected);
}

TEST(OsDescription, ThisMachineNamesItsKernel) {
    const std::string text = osDescriptionText();
    EXPECT_NE(text.find("Linux"), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos);
}

}  // namespace
