/*
 * Feeds signed revocation lists to Get_Revocation_List_HTTP and checks which ones it accepts and
 * which reload interval it reports. A Signer supplies the trusted root together with signatures
 * and certificates that fit it, and handle() passes a finished reply straight to on_reply() and
 * records what the callback got. A refused reply must still run the callback, with a null set and
 * the default interval. Host matching, the validity window and max-age parsing are tested by
 * calling verify_list() and parse_max_age() directly. One test goes through get_list() with a
 * scripted getter, whose pending callback the test runs itself.
 */
#include <gtest/gtest.h>

#include "revocation/get_revocation_list_http.h"
#include "signed_list.h"

using namespace com::corvelant3::cv_common;
using namespace revocation_test;
using std::chrono::seconds;

namespace {

// Differs from each max-age result the tests expect, such as 600, 420, 300 and 86400, so an
// interval of 3600 shows that the default was used.
constexpr seconds kDefault{3600};
const std::string kUrl = "https://lists.example.com/revocation-mycorvelantid";

// `called` is kept apart from `set` because a null set is a valid report of failure, while called
// == false means that the callback never ran. The interval starts at 0 so that an unreported one
// can't pass for kDefault.
struct Outcome {
    bool called = false;
    std::shared_ptr<const Revoked_Set> set;
    seconds interval{0};
};

Outcome handle(const std::string& url, const Signer& signer, const native_http::Http_Reply& reply) {
    // No getter is needed, as on_reply() is called directly. The root comes from `signer`, so a
    // reply signed by another Signer has a chain that this fetcher must not accept.
    Get_Revocation_List_HTTP fetcher(url, nullptr, signer.issuer.root());
    Outcome out;
    // The callback writes to the local `out`, so this relies on on_reply() running it before it
    // returns.
    fetcher.on_reply(
        reply,
        [&](std::shared_ptr<const Revoked_Set> set, seconds interval) {
            out.called = true;
            out.set = std::move(set);
            out.interval = interval;
        },
        kDefault);
    return out;
}

// The headers are a map with case-sensitive keys, so one name can't occur twice. A repeated
// signature header is therefore built from two names, such as x-a-cv3-signature and
// x-b-cv3-signature.
native_http::Http_Reply_Impl make_reply(int status, const std::string& body, std::map<std::string, std::string> headers) {
    native_http::Response r;
    r.status = status;
    r.body = body;
    r.headers = std::move(headers);
    return native_http::Http_Reply_Impl(native_http::Error{}, r);
}

}  // namespace

TEST(GetRevocationListHttp, VerifiedReplyGivesTheWholeKeysAndTheMaxAge) {
    Signer signer("lists.example.com");
    // Keys of 31 and 33 bytes are dropped without refusing the rest of the list, and the repeated
    // key 1 falls together in the set, so four entries leave one key.
    const std::string body = list_body({key_bytes(1), key_bytes(2, 31), key_bytes(3, 33), key_bytes(1)});
    Outcome out = handle(kUrl, signer, signer.reply(body, "public, max-age=600"));
    ASSERT_TRUE(out.called);
    ASSERT_TRUE(out.set);
    EXPECT_EQ(*out.set, Revoked_Set{key_of(1)});
    EXPECT_EQ(out.interval, seconds(600));

    // an empty list verifies too and replaces whatever was there
    out = handle(kUrl, signer, signer.reply(""));
    // An empty set is not a null one: empty means that nothing is revoked, null means that the
    // list could not be had. This reply names no max-age, so the interval is the default.
    ASSERT_TRUE(out.set);
    EXPECT_TRUE(out.set->empty());
    EXPECT_EQ(out.interval, kDefault);
}

TEST(GetRevocationListHttp, RefusedRepliesReportFailureWithTheDefault) {
    Signer signer("lists.example.com");
    // Same host name but a root of its own, so only the chain is wrong.
    Signer other_root("lists.example.com");
    Signer not_host("lists.example.com", /*last_kind=*/0);
    // The two numbers are offsets from now: -7200 to -10 is a window that is already over, and 60
    // to 7200 below is one that has not begun.
    Signer expired("lists.example.com", 1, -7200, -10);
    Signer not_yet("lists.example.com", 1, 60, 7200);
    const std::string body = list_body({key_bytes(7)});
    // Signature and certificate are made once and shared, so that most cases differ from the
    // accepted reply at the end in a single point.
    const std::string sig = signer.signature(body);
    const std::string cert = signer.certificate();

    struct Case {
        const char* name;
        int status;
        std::map<std::string, std::string> headers;
        std::string body;
    };
    // Two matching signature headers are refused rather than one being picked, and a joined value
    // "sig, sig" is not a single signature. The decoded signature must have its exact length: one
    // byte less or more than 64 is refused. Names are matched by case, so "X-a-cv3-signature" is
    // not seen as a signature header at all.
    const std::vector<Case> cases = {
        {"status 404", 404, {{"x-a-cv3-signature", sig}, {"x-a-cv3-certificate", cert}}, body},
        {"signature header twice", 200,
         {{"x-a-cv3-signature", sig}, {"x-b-cv3-signature", sig}, {"x-a-cv3-certificate", cert}}, body},
        {"repeated header joined by the client", 200,
         {{"x-a-cv3-signature", sig + ", " + sig}, {"x-a-cv3-certificate", cert}}, body},
        {"no signature", 200, {{"x-a-cv3-certificate", cert}}, body},
        {"no certificate", 200, {{"x-a-cv3-signature", sig}}, body},
        {"63-byte signature", 200, {{"x-a-cv3-signature", signer.signature(body, 63)}, {"x-a-cv3-certificate", cert}}, body},
        {"65-byte signature", 200, {{"x-a-cv3-signature", signer.signature(body, 65)}, {"x-a-cv3-certificate", cert}}, body},
        {"signature not base64", 200, {{"x-a-cv3-signature", "not base64!"}, {"x-a-cv3-certificate", cert}}, body},
        {"header name case differs", 200, {{"X-a-cv3-signature", sig}, {"x-a-cv3-certificate", cert}}, body},
        {"body changed after signing", 200, {{"x-a-cv3-signature", sig}, {"x-a-cv3-certificate", cert}},
         list_body({key_bytes(8)})},
        {"chain of another root", 200,
         {{"x-a-cv3-signature", other_root.signature(body)}, {"x-a-cv3-certificate", other_root.certificate()}}, body},
        {"last block not a host block", 200,
         {{"x-a-cv3-signature", not_host.signature(body)}, {"x-a-cv3-certificate", not_host.certificate()}}, body},
        {"last block expired", 200,
         {{"x-a-cv3-signature", expired.signature(body)}, {"x-a-cv3-certificate", expired.certificate()}}, body},
        {"last block not yet valid", 200,
         {{"x-a-cv3-signature", not_yet.signature(body)}, {"x-a-cv3-certificate", not_yet.certificate()}}, body},
    };
    for (const auto& c : cases) {
        Outcome out = handle(kUrl, signer, make_reply(c.status, c.body, c.headers));
        // The callback has to run for a refused reply too; it is how the caller gets the interval
        // to go on with.
        EXPECT_TRUE(out.called) << c.name;
        EXPECT_FALSE(out.set) << c.name;
        EXPECT_EQ(out.interval, kDefault) << c.name;
    }
    // the same headers under one name each pass, so the cases above fail for their own reason
    Outcome good = handle(kUrl, signer, make_reply(200, body, {{"x-a-cv3-signature", sig}, {"x-a-cv3-certificate", cert}}));
    EXPECT_TRUE(good.set);
}

// Header names come from whoever answers on the list's address and are read before the
// signature is checked: long ones are read in one pass, in every build type.
TEST(GetRevocationListHttp, LongHeadersAreReadWithoutRecursion) {
    Signer signer("lists.example.com");
    const std::string body = list_body({key_bytes(7)});
    const std::string sig = signer.signature(body);
    const std::string cert = signer.certificate();
    // A matcher that recurses once per character could run out of stack at 100000 characters.
    const std::string word(100000, 'a');
    const std::string dashes(100000, '-');
    struct Case {
        const char* name;
        std::map<std::string, std::string> headers;
        bool verified;
    };
    // A long name counts like a short one if it fits the pattern, so a second matching header
    // makes the reply fail, and one that is the only signature header is used. Names that miss the
    // pattern, by the last letter or by the dot in the middle, are ignored, and the reply passes
    // on its other headers.
    const std::vector<Case> cases = {
        {"a second signature header with a long name",
         {{"x-a-cv3-signature", sig}, {"x-" + word + "-cv3-signature", sig}, {"x-a-cv3-certificate", cert}}, false},
        {"a second certificate header with a long name",
         {{"x-a-cv3-signature", sig}, {"x-a-cv3-certificate", cert}, {"x-" + dashes + "-cv3-certificate", cert}}, false},
        {"the only signature header has a long name",
         {{"x-" + word + "-cv3-signature", sig}, {"x-a-cv3-certificate", cert}}, true},
        {"a long name that is almost a signature header",
         {{"x-a-cv3-signature", sig}, {"x-" + word + "-cv3-signaturf", sig}, {"x-a-cv3-certificate", cert}}, true},
        {"a long name with a character outside the pattern",
         {{"x-a-cv3-signature", sig}, {"x-" + word + ".-cv3-signature", sig}, {"x-a-cv3-certificate", cert}}, true},
        {"a long signature value", {{"x-a-cv3-signature", word}, {"x-a-cv3-certificate", cert}}, false},
        {"a long cache-control",
         {{"x-a-cv3-signature", sig}, {"x-a-cv3-certificate", cert}, {"cache-control", dashes + "max-age=600"}}, true},
    };
    for (const auto& c : cases) {
        Outcome out = handle(kUrl, signer, make_reply(200, body, c.headers));
        EXPECT_TRUE(out.called) << c.name;
        EXPECT_EQ(out.set != nullptr, c.verified) << c.name;
        // Holds for the long cache-control as well: its only piece starts with dashes, not with
        // "max-age=", so the 600 in it is not taken.
        EXPECT_EQ(out.interval, kDefault) << c.name;
    }
}

TEST(GetRevocationListHttp, HostOfTheUrlMustBeNamedByTheLastBlock) {
    Signer wildcard("*.example.com");
    Signer exact("lists.example.com");
    Signer with_port("lists.example.com:8443");
    struct Case {
        const Signer* signer;
        std::string url;
        bool verified;
    };
    // "*.example.com" covers names at any depth below example.com, but the dot must be there,
    // which rules out example.com and badexample.com. The host is whatever stands between "://"
    // and the next slash, port included, and is compared by case. The scheme must be http or
    // https, and a line break in the path is refused even though the host matches.
    const std::vector<Case> cases = {
        {&wildcard, "https://lists.example.com/revocation-mycorvelantid", true},
        {&wildcard, "https://a.b.example.com/x", true},
        {&wildcard, "https://example.com/revocation-mycorvelantid", false},      // the parent itself
        {&wildcard, "https://badexample.com/revocation-mycorvelantid", false},   // same letters, no dot
        {&exact, "https://lists.example.com/revocation-mycorvelantid", true},
        {&exact, "http://lists.example.com", true},
        {&exact, "https://LISTS.example.com/x", false},
        {&exact, "https://lists.example.com:443/revocation-mycorvelantid", false},  // the port is part of the host
        {&with_port, "https://lists.example.com:8443/x", true},
        {&exact, "ftp://lists.example.com/x", false},
        {&exact, "https://lists.example.com/x\ny", false},
    };
    const std::string body = list_body({key_bytes(5)});
    for (const auto& c : cases) {
        // The root, signature and certificate come from the same signer, so the chain and the
        // signature are good in each case and only the URL decides.
        Get_Revocation_List_HTTP fetcher(c.url, nullptr, c.signer->issuer.root());
        EXPECT_EQ(fetcher.verify_list(c.signer->signature(body), c.signer->certificate(), body), c.verified) << c.url;
    }
}

TEST(GetRevocationListHttp, ValidityWindowHasNoMargin) {
    Signer signer("lists.example.com", 1, -100, 100);
    const std::string body = list_body({});
    Get_Revocation_List_HTTP fetcher(kUrl, nullptr, signer.issuer.root());
    // Passes the time in as an argument, so the edges can be hit exactly, whatever the clock says.
    const auto at = [&](uint64_t t) { return fetcher.verify_list(signer.signature(body), signer.certificate(), body, t); };
    // The window is half-open: valid_from itself is accepted and valid_until is refused, with
    // valid_until - 1 the last moment that passes.
    EXPECT_FALSE(at(signer.valid_from - 1));
    EXPECT_TRUE(at(signer.valid_from));
    EXPECT_TRUE(at(signer.valid_until - 1));
    EXPECT_FALSE(at(signer.valid_until));
}

TEST(GetRevocationListHttp, ParseMaxAge) {
    struct Case {
        std::string header;
        int64_t seconds;
    };
    // The header is split at commas and trimmed, and the first piece that begins with exactly
    // "max-age=" decides. "  max-age=420  ,max-age=700" gives 420. What follows must be digits
    // only, so "-5", "1=2" and nothing at all give the default. 18446744073709551615 still fits in
    // 64 bits and is cut to 86400, but one more overflows and gives 3600. A number out of range is
    // moved to the nearest limit, not replaced by the default.
    const std::vector<Case> cases = {
        {"public, max-age=600", 600},
        {"  max-age=420  ,max-age=700", 420},          // the first piece decides
        {"no-cache, max-age=abc, max-age=500", 3600},  // even when it is not a number
        // Honoured only within [5 minutes, 24 hours]: a responder can neither force back-to-back
        // downloads nor put the next one off for longer than a day.
        {"max-age=0", 300},
        {"max-age=299", 300},
        {"max-age=300", 300},
        {"max-age=86400", 86400},
        {"max-age=86401", 86400},
        {"MAX-AGE=600", 3600},
        {"max-age =600", 3600},
        {"max-age=", 3600},
        {"max-age=1=2", 3600},
        {"max-age=-5", 3600},
        {"max-age=99999999", 86400},
        {"max-age=18446744073709551615", 86400},
        {"max-age=18446744073709551616", 3600},       // overflow
        {"s-maxage=10", 3600},
        {"", 3600},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Get_Revocation_List_HTTP::parse_max_age(c.header, kDefault).count(), c.seconds) << c.header;
}

TEST(GetRevocationListHttp, GetListGoesThroughTheGetterOnce) {
    Signer signer("lists.example.com");
    // The fetcher takes ownership of the getter, so the test keeps this shared state to see the
    // requested URLs and to answer them later.
    auto state = std::make_shared<Scripted_Getter::State>();
    Get_Revocation_List_HTTP fetcher(kUrl, std::make_unique<Scripted_Getter>(state), signer.issuer.root());
    int calls = 0;
    std::shared_ptr<const Revoked_Set> got;
    fetcher.get_list(
        [&](std::shared_ptr<const Revoked_Set> set, seconds) {
            ++calls;
            got = std::move(set);
        },
        kDefault);
    ASSERT_EQ(state->urls, std::vector<std::string>{kUrl});
    ASSERT_EQ(state->pending.size(), 1u);
    // The getter only stores the reply callback; running it here plays the part of the arriving
    // answer.
    state->pending[0](signer.reply(list_body({key_bytes(9)})));
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->count(key_of(9)));

    // a request that cannot start reports nothing
    state->accept = false;
    // `calls` stays at 1: the callback is not run even with a null set, unlike for a reply that
    // arrives and is refused.
    fetcher.get_list([&](std::shared_ptr<const Revoked_Set>, seconds) { ++calls; }, kDefault);
    EXPECT_EQ(calls, 1);
    fetcher.cancel();
    // cancel() is passed on to the getter, even though the last request never started.
    EXPECT_EQ(state->cancels, 1);
}

TEST(GetRevocationListHttp, ExceptionWhileReadingTheReplyIsAFailure) {
    // Status 200 and no transport error, so neither of these is a reason to refuse the reply.
    struct Throwing_Reply : native_http::Http_Reply_Impl {
        // The base class wants a finished Response, so a lambda that is called on the spot builds
        // one inside the initialiser.
        Throwing_Reply() : Http_Reply_Impl({}, [] {
              native_http::Response r;
              r.status = 200;
              return r;
          }()) {}
        std::string body() const override { throw std::runtime_error("connection reset"); }
    };
    Signer signer("lists.example.com");
    // An exception that left on_reply() would pass through handle() and fail the test, so it has
    // to be turned into the usual failure report: callback run, null set, default interval.
    Outcome out = handle(kUrl, signer, Throwing_Reply());
    EXPECT_TRUE(out.called);
    EXPECT_FALSE(out.set);
    EXPECT_EQ(out.interval, kDefault);
}
