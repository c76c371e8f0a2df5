#include <cstring>
#include <random>

#include "update_fixture.h"
#include "corvelant_common_lib/src/encryption/base64.h"
#include "updater/archive.h"
#include "updater/patch.h"

namespace {

using namespace client::updater;
using namespace update_service;
using updater_test::Captured_Log;

using Block = std::array<uint8_t, TAR_BLOCK_SIZE>;

Block header_of(const Tar_Member& member) {
    const std::string tar = write_ustar({member}, /*end_blocks=*/false);
    Block b;
    std::memcpy(b.data(), tar.data(), b.size());
    return b;
}

void set_field(Block& b, size_t offset, size_t width, std::string_view text) {
    std::memset(b.data() + offset, 0, width);
    std::memcpy(b.data() + offset, text.data(), std::min(width, text.size()));
}

void fix_checksum(Block& b) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%06o", tar_checksum(b.data()));
    std::memcpy(b.data() + 148, digits, 7);
    b[155] = ' ';
}

std::string as_text(const Block& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

TEST(TarHeader, Parse) {
    const Block good = header_of({"x.dll", std::string(1000, 'a'), "bin"});
    auto edit = [&](auto change) {
        Block b = good;
        change(b);
        return b;
    };
    const struct {
        const char* name;
        Block block;
        int result;
        const char* member;
        uint64_t size;
    } cases[] = {
        {"ustar prefix", good, TAR_OK, "bin/x.dll", 1000},
        {"bad checksum", edit([](Block& b) { b[0] ^= 1; }), TAR_BAD_CHECKSUM, "", 0},
        {"checksum without digits", edit([](Block& b) { set_field(b, 148, 8, "        "); }), TAR_BAD_CHECKSUM, "", 0},
        {"non-octal size", edit([](Block& b) { set_field(b, 124, 12, "00000001792"); fix_checksum(b); }),
         TAR_BAD_SIZE, "", 0},
        {"size without digits", edit([](Block& b) { set_field(b, 124, 12, "abc"); fix_checksum(b); }),
         TAR_BAD_SIZE, "", 0},
        {"size beyond 32 bits kept whole", edit([](Block& b) { set_field(b, 124, 12, "77777777777"); fix_checksum(b); }),
         TAR_OK, "bin/x.dll", (uint64_t(1) << 33) - 1},
        {"null record", edit([](Block& b) { b[148] = 0; }), TAR_NULL_RECORD, "", 0},
        {"end-of-archive block", Block{}, TAR_END_OF_ARCHIVE, "", 0},
        {"GNU magic ignores the prefix", edit([](Block& b) { std::memcpy(b.data() + 257, "ustar  ", 8); fix_checksum(b); }),
         TAR_OK, "x.dll", 1000},
        {"version other than 00 ignores the prefix", edit([](Block& b) { std::memcpy(b.data() + 263, "01", 2); fix_checksum(b); }),
         TAR_OK, "x.dll", 1000},
        {"name of 100 bytes", edit([](Block& b) { set_field(b, 0, 100, std::string(100, 'n')); set_field(b, 345, 155, ""); fix_checksum(b); }),
         TAR_OK, "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn", 1000},
    };
    for (const auto& c : cases) {
        Tar_Header h;
        EXPECT_EQ(tar_parse_header(c.block.data(), h), c.result) << c.name;
        if (c.result == TAR_OK) {
            EXPECT_EQ(h.name, c.member) << c.name;
            EXPECT_EQ(h.size, c.size) << c.name;
            EXPECT_EQ(h.mode, 0644u) << c.name;
        }
    }
}

// "end", a member list "name:size,...", or the exception's text, reading every member.
std::string read_all(const std::string& xz, uint64_t cap = MAX_ARCHIVE_MEMBER_BYTES) {
    std::istringstream in(xz);
    std::string out;
    try {
        Archive archive(in);
        while (auto f = archive.next_file(cap)) out += f->name + ":" + std::to_string(f->data.size()) + ",";
        return out + "end";
    } catch (const std::exception& e) {
        return out + e.what();
    }
}

std::string random_bytes(size_t n) {
    std::mt19937 gen(7);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

TEST(Archive, Streams) {
    const std::string abc = write_ustar({{"a", "1"}, {"empty", ""}, {"c", std::string(513, 'c')}});
    Block huge = header_of({"huge", ""});
    set_field(huge, 124, 12, "10000000001");  // 1 GiB + 1
    fix_checksum(huge);
    Block exact = huge;
    set_field(exact, 124, 12, "10000000000");  // 1 GiB
    fix_checksum(exact);
    Block bad_size = header_of({"s", ""});
    set_field(bad_size, 124, 12, "12x");
    fix_checksum(bad_size);
    Block null_record = header_of({"n", ""});
    null_record[148] = 0;
    const std::string big = xz_compress(write_ustar({{"random", random_bytes(200000)}}));
    const struct {
        const char* name;
        std::string xz;
        uint64_t cap;
        const char* result;
    } cases[] = {
        {"members, an empty one, padding", xz_compress(abc), MAX_ARCHIVE_MEMBER_BYTES, "a:1,empty:0,c:513,end"},
        {"no end blocks", xz_compress(write_ustar({{"a", "1"}}, false)), MAX_ARCHIVE_MEMBER_BYTES, "a:1,end"},
        {"empty payload", "", MAX_ARCHIVE_MEMBER_BYTES, "end"},
        {"empty xz stream", xz_compress(""), MAX_ARCHIVE_MEMBER_BYTES, "end"},
        {"garbage", "this is not xz data at all", MAX_ARCHIVE_MEMBER_BYTES, "end"},
        {"truncated in a member's data", big.substr(0, big.size() / 2), MAX_ARCHIVE_MEMBER_BYTES,
         "failed reading data from archive"},
        {"two streams: only the first is read",
         xz_compress(write_ustar({{"a", "1"}}, false)) + xz_compress(write_ustar({{"b", "2"}})),
         MAX_ARCHIVE_MEMBER_BYTES, "a:1,end"},
        {"bad checksum", xz_compress(write_ustar({{"a", "1"}}) .replace(0, 1, "b")), MAX_ARCHIVE_MEMBER_BYTES,
         "failed reading header from archive"},
        {"non-octal size", xz_compress(as_text(bad_size)), MAX_ARCHIVE_MEMBER_BYTES,
         "failed reading header from archive"},
        {"null record", xz_compress(as_text(null_record)), MAX_ARCHIVE_MEMBER_BYTES,
         "failed reading header from archive"},
        {"member above 1 GiB", xz_compress(as_text(huge)), MAX_ARCHIVE_MEMBER_BYTES,
         "file in archive is larger then maximum of 1073741824 bytes"},
        {"member of exactly 1 GiB passes the limit", xz_compress(as_text(exact)), MAX_ARCHIVE_MEMBER_BYTES,
         "failed reading data from archive"},
        {"caller's cap", xz_compress(write_ustar({{"a", "12345"}})), 4,
         "file in archive is larger then maximum of 4 bytes"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_all(c.xz, c.cap), c.result) << c.name;
}

class Summary : public updater_test::Update_Fixture {
protected:
    // "absent", the entries as "file mode source? destination?;", or the exception's text.
    std::string read(const std::vector<Tar_Member>& members) {
        std::istringstream in(builder.sign_payload(xz_compress(write_ustar(members))));
        Patch patch(in, path("install"));
        Archive archive(patch.stream());
        try {
            auto entries = patch.read_summary(archive);
            if (!entries) return "absent";
            std::string out;
            for (const auto& e : entries.value())
                out += e.file + " " + std::to_string(e.mode) + (e.source ? " s" : "") + (e.destination ? " d" : "") + ";";
            return out;
        } catch (const std::exception& e) {
            return e.what();
        }
    }
};

TEST_F(Summary, Contents) {
    const std::string h = sha512_base64("x");
    const std::string h63 = corvenative_crypto::base64_encode(std::vector<uint8_t>(63, 1));
    const std::string h65 = corvenative_crypto::base64_encode(std::vector<uint8_t>(65, 1));
    auto entry = [](const std::string& mode, const std::string& source, const std::string& destination) {
        return R"([{"file":"a/b.dll","mode":)" + mode + R"(,"source":")" + source + R"(","destination":")" +
               destination + R"(","extra":1}])";
    };
    const struct {
        const char* name;
        std::string summary;
        const char* result;
    } cases[] = {
        {"empty array", "[]", ""},
        {"both hashes", entry("420", h, h), "a/b.dll 420 s d;"},
        {"no hashes", entry("420", "", ""), "a/b.dll 420;"},
        {"only a destination", entry("420", "", h), "a/b.dll 420 d;"},
        {"fractional mode", entry("1.9", "", ""), "a/b.dll 1;"},
        {"63-byte hash", entry("420", h63, ""), "hash is too short"},
        {"65-byte hash", entry("420", "", h65), "Error decoding data: No buffer space available"},
        {"hash not base64", entry("420", "!!!!", ""), "Error decoding data: Invalid argument"},
    };
    for (const auto& c : cases) EXPECT_EQ(read({{"summary.json", c.summary}}), c.result) << c.name;
}

TEST_F(Summary, MalformedSummariesThrow) {
    const char* cases[] = {
        "not json",
        "{}",
        "[1]",
        R"([{"file":"a","mode":"420","source":"","destination":""}])",
        R"([{"file":7,"mode":1,"source":"","destination":""}])",
        R"([{"file":"a","mode":1,"source":""}])",
        R"([{"file":"a","mode":1e300,"source":"","destination":""}])",
        "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
    };
    for (const char* c : cases) {
        std::istringstream in(builder.sign_payload(xz_compress(write_ustar({{"summary.json", c}}))));
        Patch patch(in, path("install"));
        Archive archive(patch.stream());
        EXPECT_ANY_THROW((void)patch.read_summary(archive)) << c;
    }
}

TEST_F(Summary, AbsentWithItsReasonLogged) {
    Block too_big = header_of({"summary.json", ""});
    set_field(too_big, 124, 12, "100000001");  // 16 MiB + 1
    fix_checksum(too_big);
    const struct {
        const char* name;
        std::vector<Tar_Member> members;
        const char* result;
        const char* log;
    } cases[] = {
        {"no members", {}, "absent", "error patch doesn't contains any files"},
        {"prefixed name", {{"summary.json", "[]", "a"}}, "absent", "error patch didn't start with a summary.json"},
        {"other first member", {{"release.json", "{}"}, {"summary.json", "[]"}}, "absent",
         "error patch didn't start with a summary.json"},
    };
    for (const auto& c : cases) {
        Captured_Log log;
        EXPECT_EQ(read(c.members), c.result) << c.name;
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.log}) << c.name;
    }
    std::istringstream in(builder.sign_payload(xz_compress(as_text(too_big))));
    Patch patch(in, path("install"));
    Archive archive(patch.stream());
    EXPECT_THROW((void)patch.read_summary(archive), Patch_Error);
}

}  // namespace
