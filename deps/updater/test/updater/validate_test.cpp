/*
 * Feeds signed patches held in memory to validate_patch and checks its verdict and, in some tests,
 * the lines it logs. The base fixture makes the test root the process's root key record, and the
 * folders v1 and v2 are written before each test body runs. A test either lets the release builder
 * make a complete patch from those folders, or packs its own summary and release record and signs
 * the result. Both kinds go through check(), which compares the patch with an installation folder
 * and an expected release.
 */
#include "update_fixture.h"
#include "updater/patch.h"

namespace {

namespace fs = std::filesystem;
using namespace client::updater;
using namespace update_service;
using updater_test::Captured_Log;
using updater_test::DIFF_1_2;
using updater_test::FULL_2;

class Validate : public updater_test::Update_Fixture {
protected:
    // GoogleTest constructs a new fixture for each test, so the folders start out the same every
    // time and a test may change its copies freely.
    Validate() { make_trees(); }

    // Each call wraps the bytes in a new stream, so one patch string can be checked again and
    // again from its first byte.
    bool check(const std::string& patch, const fs::path& install, const Release_Expectation& expected = DIFF_1_2) {
        std::istringstream in(patch);
        return validate_patch(in, install, expected);
    }
    // A signed patch of a summary of the caller's and a release record.
    std::string patch_of(const std::string& summary, const Release_Record& record = DIFF_1_2) {
        // Built from the inside out: tar, then xz, then the signature. The summary must come first
        // and the release record second. As the signature is a real one, a refusal in these tests
        // comes from the content.
        return builder.sign_payload(xz_compress(write_ustar({{"summary.json", summary}, {"release.json", release_json(record)}})));
    }
    // The texts are pasted in unescaped, so a caller must pass them already escaped for JSON. Mode
    // 420 is octal 0644 (6*64 + 4*8 + 4).
    std::string entry(const std::string& file, const std::string& source, const std::string& destination) {
        return R"({"file":")" + file + R"(","mode":420,"source":")" + source + R"(","destination":")" + destination +
               R"("})";
    }
    void copy_tree(const std::string& from, const std::string& to) {
        fs::copy(path(from), path(to), fs::copy_options::recursive);
    }
};

TEST_F(Validate, BuiltPatchesAgainstInstallations) {
    const std::string diff = builder.build_patch(path("v1"), path("v2"), DIFF_1_2);
    const std::string full = builder.build_patch({}, path("v2"), FULL_2);
    copy_tree("v1", "installed");
    copy_tree("v1", "partly");
    write_file(path("partly/program.bin"), "new program");  // already patched
    copy_tree("v1", "changed");
    write_file(path("changed/program.bin"), "tampered");
    write_file(path("changed/build.json"), "{\"build\":7}");

    // Captured only from here on, so the counts below cover validation and not the building of the
    // patches.
    Captured_Log log;
    EXPECT_TRUE(check(diff, path("installed")));
    // Each file may hold its old or its new content: "installed" has the old ones, v2 the new ones
    // and "partly" a mix.
    EXPECT_TRUE(check(diff, path("v2")));
    EXPECT_TRUE(check(diff, path("partly")));
    EXPECT_TRUE(check(full, path("nothing-installed"), FULL_2));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(check(diff, path("changed")));
    EXPECT_EQ(log.count("error invalid hash program.bin"), 1u);
    EXPECT_EQ(log.count("error invalid hash build.json"), 1u);
    // Two altered files give exactly two lines: the untouched ones are not reported, and the four
    // passing calls before added nothing.
    EXPECT_EQ(log.lines().size(), 2u);
}

TEST_F(Validate, InstalledFileChecks) {
    const std::string a = sha512_base64("a"), b = sha512_base64("b"), empty = sha512_base64("");
    write_file(path("inst/f"), "a");
    // Lies beside inst and holds "a", the content the escaping entries name as their source. Its
    // hash would match, so those cases can fail only because of their path.
    write_file(path("outside"), "a");
    // The file f holds "a". With entry("f", b, a) the source hash differs but the destination hash
    // matches, so the result is true; with (b, b) neither matches and it is false. A missing file
    // counts as empty content: it passes when the source is the hash of "" and fails when it is
    // the hash of "a".
    const struct {
        const char* name;
        std::string summary;
        bool result;
    } cases[] = {
        {"empty summary", "[]", true},
        {"matches its source", "[" + entry("f", a, b) + "]", true},
        {"matches its destination", "[" + entry("f", b, a) + "]", true},
        {"matches neither", "[" + entry("f", b, b) + "]", false},
        {"only a destination is not checked", "[" + entry("f", "", b) + "]", true},
        {"only a source is not checked", "[" + entry("f", b, "") + "]", true},
        {"missing file, source of empty content", "[" + entry("missing", empty, b) + "]", true},
        {"missing file, other hashes", "[" + entry("missing", a, b) + "]", false},
        {"parent component", "[" + entry("../outside", a, b) + "]", false},
        {"absolute path", "[" + entry(path("outside").string(), a, b) + "]", false},
        {"inner parent component", "[" + entry("x/../f", a, b) + "]", false},
        {"dot component", "[" + entry("./f", a, b) + "]", false},
        {"empty component", "[" + entry("x//f", a, b) + "]", false},
        {"trailing separator", "[" + entry("f/", a, b) + "]", false},
        {"empty text", "[" + entry("", empty, b) + "]", false},
        {"backslash", "[" + entry("x\\\\..\\\\f", a, b) + "]", false},
        {"escape checked even after a good entry", "[" + entry("f", a, b) + "," + entry("../outside", a, b) + "]",
         false},
        {"not JSON", "not json", false},
    };
    for (const auto& c : cases) EXPECT_EQ(check(patch_of(c.summary), path("inst")), c.result) << c.name;
}

TEST_F(Validate, EveryMismatchIsLogged) {
    write_file(path("inst/one"), "1");
    write_file(path("inst/two"), "2");
    // Neither file holds "x", so both entries fail on source and destination alike. Two logged
    // names show that checking goes on after the first mismatch.
    const std::string x = sha512_base64("x");
    Captured_Log log;
    EXPECT_FALSE(check(patch_of("[" + entry("one", x, x) + "," + entry("two", x, x) + "]"), path("inst")));
    EXPECT_EQ(log.count("error invalid hash one"), 1u);
    EXPECT_EQ(log.count("error invalid hash two"), 1u);
}

TEST_F(Validate, ReleaseRecordMustBeTheExpectedOne) {
    const std::string diff = builder.build_patch(path("v1"), path("v2"), DIFF_1_2);
    // Copies the matching expectation and alters one field, so each row differs from the signed
    // record in that field alone.
    auto expect = [](auto change) {
        Release_Expectation e = DIFF_1_2;
        change(e);
        return e;
    };
    const struct {
        const char* name;
        Release_Expectation expected;
    } cases[] = {
        {"os", expect([](auto& e) { e.os = "windows"; })},
        {"arch", expect([](auto& e) { e.arch = "arm64"; })},
        {"channel", expect([](auto& e) { e.channel = "beta"; })},
        {"from (a differential patch served as a full one)", expect([](auto& e) { e.from = 0; })},
        {"to (an older build served under a newer name)", expect([](auto& e) { e.to = 3; })},
    };
    for (const auto& c : cases) EXPECT_FALSE(check(diff, path("v1"), c.expected)) << c.name;
    // The same patch and folder pass with the unaltered expectation, which ties the refusals above
    // to the changed field.
    EXPECT_TRUE(check(diff, path("v1"), DIFF_1_2));
}

TEST_F(Validate, MissingOrUnusableReleaseRecord) {
    const struct {
        const char* name;
        // The summary "[]" is acceptable in each row, so the refusal is due to the second member.
        // In the last row the padding is 65536 spaces, which JSON allows after a value, so only
        // the size is wrong.
        std::vector<Tar_Member> members;
    } cases[] = {
        {"no second member", {{"summary.json", "[]"}}},
        {"second member of another name", {{"summary.json", "[]"}, {"other.json", release_json(DIFF_1_2)}}},
        {"not JSON", {{"summary.json", "[]"}, {"release.json", "{"}}},
        {"\"to\" as text", {{"summary.json", "[]"}, {"release.json", R"({"os":"linux","arch":"x64","channel":"latest","from":1,"to":"2"})"}}},
        {"negative \"from\"", {{"summary.json", "[]"}, {"release.json", R"({"os":"linux","arch":"x64","channel":"latest","from":-1,"to":2})"}}},
        {"over 64 KiB", {{"summary.json", "[]"}, {"release.json", release_json(DIFF_1_2) + std::string(65536, ' ')}}},
    };
    for (const auto& c : cases) {
        // A new log for each row; otherwise a line from an earlier row would satisfy the check
        // that something was logged.
        Captured_Log log;
        EXPECT_FALSE(check(builder.sign_payload(xz_compress(write_ustar(c.members))), path("v1"))) << c.name;
        EXPECT_FALSE(log.lines().empty()) << c.name;
    }
}

TEST_F(Validate, NothingThrowsOnHostileInput) {
    const std::string diff = builder.build_patch(path("v1"), path("v2"), DIFF_1_2);
    // The inputs get further one after another: no patch at all, a patch short of its last byte, a
    // signed payload that is not an archive, and a well-formed archive whose summary has a text as
    // its mode.
    const std::string inputs[] = {"", "not a patch", diff.substr(0, diff.size() - 1),
                                  builder.sign_payload("garbage payload"),
                                  patch_of(R"([{"file":"a","mode":"x","source":"","destination":""}])")};
    // An exception that escaped check() would fail the test too, so this line tests for a plain
    // false.
    for (const auto& bytes : inputs) EXPECT_FALSE(check(bytes, path("v1")));
}

}  // namespace
