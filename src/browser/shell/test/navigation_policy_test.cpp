#include "shell/navigation_policy.h"

#include <gtest/gtest.h>

#include "cef/cef_request.h"

namespace com::corvelant::client::ui {
namespace {

TEST(NavigationPolicy, HostsMatchWholeLabelsOnly) {
    struct {
        const char* host;
        const char* suffix;
        bool matches;
    } cases[] = {
        {"video.example", "video.example", true},
        {"www.video.example", "video.example", true},
        {"evilvideo.example", "video.example", false},  // same letters, no dot before them
        {"video.example.evil", "video.example", false},
        {"", "", true},
        {"default", "", false},  // an empty home host allows only itself
        {"", "default", false},
    };
    for (const auto& c : cases) EXPECT_EQ(host_matches_suffix(c.host, c.suffix), c.matches) << c.host << " / " << c.suffix;
}

TEST(NavigationPolicy, LinksStayHomeOtherNavigationsMayReachAllowedHosts) {
    const std::vector<std::string> allowed = {"video.example", "cdn.example"};
    const char* home = "cvui://default/index.html#/loading";
    struct {
        const char* url;
        int transition;
        bool cancelled;
    } cases[] = {
        {"cvui://default/index.html#/main", TT_LINK, false},
        {"cvui://default/other.html", TT_EXPLICIT, false},
        {"https://video.example/watch", TT_LINK, true},  // a plain link to another host
        {"https://video.example/embed", TT_AUTO_SUBFRAME, false},
        {"https://www.video.example/embed", TT_AUTO_SUBFRAME, false},
        {"https://evilvideo.example/embed", TT_AUTO_SUBFRAME, true},
        {"https://other.example/", TT_AUTO_SUBFRAME, true},
        {"https://video.example/watch", TT_LINK | TT_FORWARD_BACK_FLAG, false},  // qualified: not a plain link
        {"not a url", TT_EXPLICIT, true},
        {"not a url", TT_LINK, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(navigation_cancelled(c.url, home, c.transition, allowed), c.cancelled) << c.url << " " << c.transition;
}

TEST(NavigationPolicy, AnEmptyHomeHostAllowsNoOtherHost) {
    const std::vector<std::string> allowed = {"video.example"};
    EXPECT_TRUE(navigation_cancelled("https://other.example/", "", TT_LINK, allowed));
    EXPECT_TRUE(navigation_cancelled("https://other.example/", "", TT_EXPLICIT, allowed));
    EXPECT_FALSE(navigation_cancelled("https://video.example/", "", TT_EXPLICIT, allowed));
}

TEST(NavigationPolicy, OnlyWellFormedWebAndMailAddressesGoToTheDesktop) {
    struct {
        const char* target;
        bool opened;
    } cases[] = {
        {"https://example.org/page", true},
        {"http://example.org/a?b=c", true},
        {"mailto:someone@example.org", true},
        {"https://example.org/page.", false},
        {"https://example.org/page,", false},
        {"https://example.org/page:", false},
        {"https://example.org/page;", false},
        {"https://example.org/page\"", false},
        {"https://example.org/page'", false},
        {"https://example.org/page)", false},
        {"https://example.org/page]", false},
        {"https://example.org/a b", false},
        {"https://example.org/a<b", false},
        {"https://x", false},  // the pattern needs two characters after the scheme
        {"MAILTO:someone@example.org", false},
        {"HTTPS://example.org/page", false},
        {"ftp://example.org/file", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
    };
    for (const auto& c : cases) {
        const auto address = popup_address_to_open(c.target);
        EXPECT_EQ(address.has_value(), c.opened) << c.target;
        if (address) {
            EXPECT_EQ(*address, c.target);
        }
    }
}

}  // namespace
}  // namespace com::corvelant::client::ui
