/*
 * Checks three helpers through real files and a fake library: the MD5 of a file, the hex spelling
 * of bytes, and the avatar name. The last one runs in two steps, reading the client's unique
 * identifier from the connection and passing it to the library's file name function. If either
 * step fails, its code comes back.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "fake_voice_lib.h"
#include "tempdir/temp_dir.h"
#include "voice_lib/bind_helpers.h"

namespace {

namespace bh = com::corvelant::client::ui::bind_helpers;

TEST(FileDigest, IsTheDigestOfTheWholeFileReadInPieces) {
    cvtest::TempDir folder;
    const auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(folder.file(name), std::ios::binary) << bytes;
        return folder.file(name);
    };
    std::string large(200 * 1024 + 17, '\0');  // more than three reads
    // i * 7 alone repeats every 256 bytes, which could make equal pieces look alike. The i / 1000
    // term shifts the pattern, so a piece read twice or out of order changes the digest.
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + i / 1000);
    const struct {
        std::string path;
        std::string digest;
    } cases[] = {
        {write("abc", "abc"), "900150983cd24fb0d6963f7d28e17f72"},
        {write("large", large), bh::md5_hex(large.data(), large.size())},
        {write("empty", ""), ""},
        {folder.file("missing"), ""},
        {folder.path(), ""},  // a folder has no bytes to digest
    };
    for (const auto& c : cases) EXPECT_EQ(bh::md5_hex_of_file(c.path), c.digest) << c.path;
}

TEST(ServerFolder, IsEveryByteAsTwoLowerCaseHexDigits) {
    EXPECT_EQ(bh::hex_of_bytes("AB"), "4142");
    EXPECT_EQ(bh::hex_of_bytes("ab="), "61623d");
    // The explicit length keeps the zero byte, which a plain C string would end at.
    EXPECT_EQ(bh::hex_of_bytes(std::string("\xff\x00", 2)), "ff00");
    EXPECT_EQ(bh::hex_of_bytes(""), "");
}

TEST(AvatarIdentifier, IsTheLibrarysFileNameOfTheUniqueIdentifier) {
    cv_testing::FakeVoiceLib lib;
    lib.set_initialised(true);
    lib.add_handler(1, 4);
    lib.set_client_variable(1, 5, 0, "AB");
    const auto name = bh::get_avatar_identifier(cv_testing::FakeVoiceLib::api(), 1, 5);
    EXPECT_EQ(name.error, 0u);
    EXPECT_EQ(name.text, "ebec");  // the fake's letters for the bytes 0x41 0x42
    EXPECT_EQ(lib.outstanding(), 0u);

    const auto missing = bh::get_avatar_identifier(cv_testing::FakeVoiceLib::api(), 2, 5);
    // Connection 2 was never added, so the first step already fails.
    EXPECT_EQ(missing.error, 1799u);
    lib.set_result("uniqueIdentifierToFileName", 1540);
    const auto refused = bh::get_avatar_identifier(cv_testing::FakeVoiceLib::api(), 1, 5);
    EXPECT_EQ(refused.error, 1540u);
    EXPECT_EQ(refused.text, "");
}

}  // namespace
