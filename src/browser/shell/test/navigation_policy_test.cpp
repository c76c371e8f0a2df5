/*
 * Checks the decisions about addresses with plain strings and CEF's transition and error numbers,
 * without a running browser. One group asks whether a navigation is cancelled, given the home
 * address, the allowed hosts and whether the main frame is meant. The others ask where to go after
 * a failed load and which popup address, possibly rewritten, may go to the desktop. In the last
 * two an empty optional means that nothing is to be loaded or opened.
 */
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

// The last argument is false throughout, which selects the rules for sub-frames. A navigation
// whose transition is exactly TT_LINK has to stay home, even if the target's host is allowed;
// other transitions may also reach allowed hosts over http or https.
TEST(NavigationPolicy, SubFrameLinksStayHomeOtherNavigationsMayReachAllowedHosts) {
    const std::vector<std::string> allowed = {"video.example", "cdn.example"};
    const char* home = "cvui://default/index.html#/loading";
    struct {
        const char* url;
        // An int, because qualifier flags are ORed onto the core type. The whole number is
        // compared: TT_LINK with the forward/back flag is no longer equal to TT_LINK, so it
        // follows the wider rule.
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
        // The home is its scheme and host together; an allowed host is a web host.
        {"https://default/index.html", TT_LINK, true},
        {"https://default/index.html", TT_EXPLICIT, true},
        {"file://default/etc/passwd", TT_EXPLICIT, true},
        {"cvui://default.evil/index.html", TT_LINK, true},
        {"http://video.example/embed", TT_AUTO_SUBFRAME, false},
        {"ftp://video.example/embed", TT_AUTO_SUBFRAME, true},
        {"cvui://video.example/embed", TT_AUTO_SUBFRAME, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(navigation_cancelled(c.url, home, c.transition, allowed, false), c.cancelled) << c.url << " " << c.transition;
}

// With no home to match, the allowed list alone decides for sub-frames, and the main frame may go
// nowhere.
TEST(NavigationPolicy, AnEmptyHomeHostAllowsNoOtherHost) {
    const std::vector<std::string> allowed = {"video.example"};
    EXPECT_TRUE(navigation_cancelled("https://other.example/", "", TT_LINK, allowed, false));
    EXPECT_TRUE(navigation_cancelled("https://other.example/", "", TT_EXPLICIT, allowed, false));
    EXPECT_FALSE(navigation_cancelled("https://video.example/", "", TT_EXPLICIT, allowed, false));
    // Same address and transition as the line above; only the main-frame flag differs, and it
    // turns the answer round.
    EXPECT_TRUE(navigation_cancelled("https://video.example/", "", TT_EXPLICIT, allowed, true));
}

// The main frame holds our page: a dropped address, a script's or a redirect's navigation to an
// allowed host would put another document (or the engine's error page) in its place for good.
TEST(NavigationPolicy, TheMainFrameNeverLeavesHomeWhateverTheNavigation) {
    // The rows below include this very host and a subdomain of it, so their refusal shows that the
    // allowed list does not help in the main frame.
    const std::vector<std::string> allowed = {"corvelant.invalid"};
    const char* home = "cvui://default/index.html#/loading";
    // Each of the 13 addresses has to get the same answer under all 5 transitions, 65 checks in
    // all, so a rule that looks at the transition here would show up.
    const int transitions[] = {TT_LINK, TT_EXPLICIT, TT_AUTO_SUBFRAME, TT_LINK | TT_FORWARD_BACK_FLAG,
                               TT_EXPLICIT | TT_SERVER_REDIRECT_FLAG};
    struct {
        const char* url;
        bool cancelled;
    } cases[] = {
        {"cvui://default/index.html#/main", false},
        {"cvui://default/index.html", false},
        {"https://corvelant.invalid/page", true},
        {"https://www.corvelant.invalid/page", true},
        {"http://corvelant.invalid/", true},
        {"file:///home/user/notes.txt", true},
        {"file://default/etc/passwd", true},
        {"https://default/index.html", true},
        {"cvui://default.evil/index.html", true},
        {"about:blank", true},
        {"data:text/html,<p>x</p>", true},
        {"not a url", true},
        {"", true},
    };
    for (const int transition : transitions)
        for (const auto& c : cases)
            EXPECT_EQ(navigation_cancelled(c.url, home, transition, allowed, true), c.cancelled)
                << c.url << " " << transition;
    // Without a home that parses, nothing loads in the main frame.
    EXPECT_TRUE(navigation_cancelled("not a url", "not a url either", TT_EXPLICIT, allowed, true));
    // Address and home are equal here, and still it is refused: two empty strings must not pass
    // for being at home.
    EXPECT_TRUE(navigation_cancelled("", "", TT_EXPLICIT, allowed, true));
}

// The way back is the start address, unless the load was aborted or the failed page is the start
// page itself. That second comparison ignores the fragment: with home ending in
// "index.html#/loading", a failure of "index.html#/main" or plain "index.html" gives nothing,
// while "missing.html" leads home.
TEST(NavigationPolicy, AFailedLoadOfTheMainFrameGoesBackToTheStartAddress) {
    const char* home = "cvui://default/index.html#/loading";
    struct {
        const char* failed;
        int error;
        const char* back;  // null: nothing is loaded
    } cases[] = {
        {"https://corvelant.invalid/x", ERR_NAME_NOT_RESOLVED, home},
        {"cvui://default/missing.html", ERR_FILE_NOT_FOUND, home},
        {"file:///tmp/dropped.txt", ERR_FAILED, home},
        {"https://corvelant.invalid/x", ERR_ABORTED, nullptr},  // stopped: the page stayed
        {"cvui://default/index.html#/loading", ERR_FILE_NOT_FOUND, nullptr},  // the start itself: no loop
        {"cvui://default/index.html#/main", ERR_FAILED, nullptr},
        {"cvui://default/index.html", ERR_FAILED, nullptr},
    };
    for (const auto& c : cases) {
        const auto back = address_after_failed_load(c.failed, home, c.error);
        EXPECT_EQ(back.has_value(), c.back != nullptr) << c.failed << " " << c.error;
        // EXPECT_EQ does not end the test, so after a mismatch one side may be empty; both are
        // checked before they are dereferenced.
        if (back && c.back) EXPECT_EQ(*back, c.back);
    }
    // An empty start address leaves nowhere to go back to, so there is no result.
    EXPECT_FALSE(address_after_failed_load("https://corvelant.invalid/x", "", ERR_FAILED));
}

// Web addresses come back unchanged or not at all; mail addresses are rebuilt from the parts that
// are accepted. Schemes have to be in lower case in both, so "HTTPS:" and "MAILTO:" are refused.
TEST(NavigationPolicy, OnlyWellFormedWebAndMailAddressesGoToTheDesktop) {
    struct {
        // Trailing punctuation, a space or "<" refuses a web address outright; nothing is trimmed
        // to make it fit.
        const char* target;
        // For mail the result can differ from the target. Subject is written before body whatever
        // their order, other fields and the fragment are dropped, and the first subject wins:
        // "?SUBJECT=a&%73ubject=b&subject=c" becomes "?subject=a". Values keep their percent
        // escapes, since a decoded %26 would turn into "&" and start a new field.
        const char* opened;  // null: not opened
    } cases[] = {
        {"https://example.org/page", "https://example.org/page"},
        {"http://example.org/a?b=c", "http://example.org/a?b=c"},
        {"https://example.org/page.", nullptr},
        {"https://example.org/page,", nullptr},
        {"https://example.org/page:", nullptr},
        {"https://example.org/page;", nullptr},
        {"https://example.org/page\"", nullptr},
        {"https://example.org/page'", nullptr},
        {"https://example.org/page)", nullptr},
        {"https://example.org/page]", nullptr},
        {"https://example.org/a b", nullptr},
        {"https://example.org/a<b", nullptr},
        {"https://x", nullptr},  // the pattern needs two characters after the scheme
        {"https:///path", nullptr},  // no host
        {"HTTPS://example.org/page", nullptr},
        {"ftp://example.org/file", nullptr},
        {"file:///etc/passwd", nullptr},
        {"javascript:alert(1)", nullptr},
        {"javascript:alert(1)//mailto:", nullptr},
        {"cvui://default/index.html", nullptr},
        // Mail: one address, and of the fields only the subject and the body.
        {"mailto:someone@example.org", "mailto:someone@example.org"},
        {"mailto:someone@example.org?subject=notes", "mailto:someone@example.org?subject=notes"},
        {"mailto:someone@example.org?body=hi%20there&subject=notes",
         "mailto:someone@example.org?subject=notes&body=hi%20there"},
        {"mailto:boss@example.org?attach=/root/.ssh/id_rsa&subject=notes", "mailto:boss@example.org?subject=notes"},
        {"mailto:boss@example.org?Attachment=%2Froot%2F.ssh%2Fid_rsa", "mailto:boss@example.org"},
        {"mailto:boss@example.org?cc=other@example.org&bcc=spy@example.org&to=third@example.org",
         "mailto:boss@example.org"},
        {"mailto:boss@example.org?SUBJECT=a&%73ubject=b&subject=c", "mailto:boss@example.org?subject=a"},
        {"mailto:boss@example.org?subject=a%26attach%3D%2Fetc%2Fpasswd",
         "mailto:boss@example.org?subject=a%26attach%3D%2Fetc%2Fpasswd"},  // one field's text, still
        {"mailto:boss@example.org?subject", "mailto:boss@example.org"},
        {"mailto:boss@example.org#x", "mailto:boss@example.org"},
        {"mailto:boss@example.org?&&subject=x&", "mailto:boss@example.org?subject=x"},
        {"mailto:a@example.org,b@example.org", nullptr},  // one address only
        {"mailto:a@example.org%2Cb@example.org", nullptr},
        {"mailto:a@example.org;b@example.org", nullptr},
        {"mailto:?to=a@example.org", nullptr},
        {"mailto:", nullptr},
        {"mailto:nobody", nullptr},
        {"mailto:@example.org", nullptr},
        {"mailto:a@", nullptr},
        {"mailto://a@example.org", nullptr},
        {"mailto:a b@example.org", nullptr},
        {"mailto:a@example.org?subject=a b", nullptr},
        {"mailto:a@example.org?subject=a%0Abcc:x@y", "mailto:a@example.org?subject=a%0Abcc:x@y"},
        {"mailto:a%00@example.org", nullptr},
        {"mailto:a\n@example.org", nullptr},
        {"MAILTO:someone@example.org", nullptr},
    };
    for (const auto& c : cases) {
        const auto address = popup_address_to_open(c.target);
        EXPECT_EQ(address.has_value(), c.opened != nullptr) << c.target;
        // Guards the dereference below, because a failed expectation above lets the loop go on.
        if (address && c.opened) {
            EXPECT_EQ(*address, c.opened) << c.target;
        }
    }
}

// Too long means refused, not shortened. The web addresses here have 20 + 40960 = 40980 and 20 +
// 1000 = 1020 characters, so the test only requires the limit to lie between them and does not fix
// its exact value.
TEST(NavigationPolicy, AnAddressTooLongForTheDesktopIsNotOpened) {
    const std::string body(40 * 1024, 'a');
    EXPECT_FALSE(popup_address_to_open("mailto:a@example.org?body=" + body).has_value());
    EXPECT_FALSE(popup_address_to_open("https://example.org/" + body).has_value());
    EXPECT_TRUE(popup_address_to_open("https://example.org/" + body.substr(0, 1000)).has_value());
}

}  // namespace
}  // namespace com::corvelant::client::ui
