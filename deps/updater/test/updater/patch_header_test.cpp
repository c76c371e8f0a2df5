#include <fstream>
#include <functional>

#include "update_fixture.h"
#include "updater/patch.h"

namespace {

namespace fs = std::filesystem;
using namespace client::updater;
using namespace update_service;
using updater_test::Captured_Log;

constexpr uint8_t HOST_KIND = 1;
constexpr uint8_t USER_CERTIFICATE_KIND = 6;

// "ok", or the Patch_Error's text.
std::string open_patch(const std::string& bytes) {
    std::istringstream in(bytes);
    try {
        Patch patch(in, "/nonexistent");
        return "ok";
    } catch (const Patch_Error& e) {
        return e.what();
    }
}

std::string flipped(std::string bytes, size_t offset) {
    bytes.at(offset) ^= 0x01;
    return bytes;
}

class PatchHeader : public updater_test::Update_Fixture {
protected:
    PatchHeader() {
        make_trees();
        good = builder.build_patch(path("v1"), path("v2"), updater_test::DIFF_1_2);
        payload = good.substr(patch_regions(good).payload);
    }
    std::string with(const Patch_Fields& fields, const std::string& body) const {
        return builder.sign_payload(body, fields);
    }
    std::string signed_by(const chain_issuer::Issued_Chain& chain) const {
        return Release_Builder(chain).sign_payload(payload);
    }
    std::string good, payload;
};

TEST_F(PatchHeader, AcceptsAValidPatchAndStandsAtThePayload) {
    std::istringstream in(good);
    Patch patch(in, path("v1"));
    EXPECT_EQ(patch.header().magic, PATCH_MAGIC);
    EXPECT_EQ(patch.header().total_size, good.size());
    EXPECT_EQ(patch.header().header_size, patch_regions(good).payload);
    EXPECT_EQ(patch.header().signer.key, builder.signer().signer_public);
    char next[6] = {};
    patch.stream().read(next, 6);
    EXPECT_EQ(std::string(next, 6), std::string("\xFD" "7zXZ\0", 6));
}

TEST_F(PatchHeader, Defects) {
    const size_t chain = patch_regions(good).chain;
    const size_t body = patch_regions(good).payload;
    const std::string padded = payload + std::string(2000, 'x');  // room for the longest chain
    chain_issuer::Chain_Issuer other_root;
    const struct {
        const char* name;
        std::string bytes;
        const char* result;
    } cases[] = {
        {"magic", flipped(good, 0), "invalid patch file"},
        {"signature byte", flipped(good, 4), "invalid patch file"},
        {"last signature byte", flipped(good, 67), "invalid patch file"},
        {"version byte", flipped(good, 68), "invalid patch file"},
        {"total size byte", flipped(good, 72), "invalid patch file"},
        {"header size byte", flipped(good, 76), "invalid patch file"},
        {"flags byte", flipped(good, 80), "invalid patch file"},
        {"chain length low byte", flipped(good, 84), "invalid certificate"},
        {"chain length high byte", flipped(good, 87), "invalid patch file"},
        {"chain byte", flipped(good, chain + 20), "invalid certificate"},
        {"payload byte", flipped(good, body + 3), "invalid patch file"},
        {"last byte", flipped(good, good.size() - 1), "invalid patch file"},
        {"version 2, signed", with({.version = 2}, payload), "invalid patch file"},
        {"total size off by one, signed", with({.total_size = uint32_t(good.size() + 1)}, payload),
         "invalid patch file"},
        {"header size off by one, signed", with({.header_size = uint32_t(body + 1)}, payload), "invalid patch file"},
        {"chain length 1937 (eight blocks)", with({.chain_length = 1937}, padded), "invalid certificate"},
        {"chain length 1938", with({.chain_length = 1938}, padded), "invalid patch file"},
        {"chain length beyond the file", with({.chain_length = uint32_t(good.size() - 88 + 1)}, payload),
         "invalid patch file"},
        {"chain length 4 GiB", with({.chain_length = 0xFFFFFFFF}, payload), "invalid patch file"},
        {"host-kind signer", signed_by(Release_Builder::signer_chain(issuer, HOST_KIND)), "invalid patch file"},
        {"user-certificate signer", signed_by(Release_Builder::signer_chain(issuer, USER_CERTIFICATE_KIND)),
         "invalid patch file"},
        {"update signer under another root", signed_by(Release_Builder::signer_chain(other_root)),
         "invalid certificate"},
        {"chain without blocks", signed_by(issuer.issue({})), "invalid patch file"},
        {"update signer whose window has passed", signed_by(Release_Builder::signer_chain(issuer, 16, 1600000000, 1600000100)),
         "ok"},
        {"87 bytes", std::string(87, '\0'), "invalid patch file"},
        {"88 bytes, chain length 0", "CVP0" + std::string(84, '\0'), "invalid certificate"},
        {"not a patch", "hello", "invalid patch file"},
    };
    for (const auto& c : cases) EXPECT_EQ(open_patch(c.bytes), c.result) << c.name;
}

TEST_F(PatchHeader, OnlyASignerIssuedThroughUpdateAuthoritiesSigns) {
    for (const auto& c : updater_test::signer_chain_cases(issuer)) {
        SCOPED_TRACE(c.name);
        const std::string bytes = signed_by(c.chain);
        Captured_Log log;
        EXPECT_EQ(open_patch(bytes), c.may_sign ? "ok" : "invalid patch file");
        std::istringstream in(bytes);
        EXPECT_EQ(validate_patch(in, path("v1"), updater_test::DIFF_1_2), c.may_sign);
        EXPECT_EQ(log.contains("patch signer refused: the update signer is not issued through update authorities alone"),
                  !c.may_sign);
    }
}

TEST_F(PatchHeader, UnknownFlagsAreWarnedAboutOnly) {
    Captured_Log log;
    EXPECT_EQ(open_patch(with({.flags = 4}, payload)), "ok");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"warning unknown flags in patch"});
}

TEST_F(PatchHeader, SizeBoundsOnSparseFiles) {
    // Magic, zeros and a chain length of 0: a file that passes the size test fails at the chain.
    const struct {
        uint64_t size;
        const char* result;
    } cases[] = {{uint64_t(1) << 30, "invalid certificate"}, {(uint64_t(1) << 30) + 1, "invalid patch file"}};
    for (const auto& c : cases) {
        const fs::path file = path("sparse.patch");
        write_file(file, "CVP0" + std::string(84, '\0'));
        fs::resize_file(file, c.size);
        std::ifstream in(file, std::ios::binary);
        std::string result = "ok";
        try {
            Patch patch(in, "/nonexistent");
        } catch (const Patch_Error& e) {
            result = e.what();
        }
        EXPECT_EQ(result, c.result) << c.size;
        fs::remove(file);
    }
}

}  // namespace
