/*
 * Checks two families of base64 functions against known texts, malformed texts and size limits.
 * The corvenative_crypto functions report refusal by exception, and the cryptlib_ functions by a
 * libtomcrypt status with the length passed back through a pointer. Each test is independent and
 * keeps no state for the next. The exact split between what is accepted and refused matters as
 * much as the decoded bytes, so a change in leniency shows up here.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <stdexcept>
#include <system_error>

#include "corvelant_common_lib/src/encryption/base64.h"
#include "corvelant_common_lib/src/encryption/cryptlib.h"

using namespace corvenative_crypto;

namespace {
// The char iterators don't convert to uint8_t, so the braces pick the range constructor and not a
// list of two elements.
std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }
}  // namespace

TEST(Base64, Rfc4648VectorsBothWays) {
    // The inputs cover all remainders modulo 3: one byte left over ends in "==", two end in "=",
    // and none needs no padding.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (auto [plain, text] : cases) {
        EXPECT_EQ(base64_encode(bytes_of(plain)), text);
        EXPECT_EQ(base64_decode(text), bytes_of(plain)) << text;
    }
    // Covers each byte value. As 256 leaves a remainder of 1 modulo 3, the text also ends in
    // padding.
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(base64_decode(base64_encode(all)), all);
}

TEST(Base64, StrictDecoderRefusesMalformedText) {
    // Besides wrong lengths, padding and characters, two entries carry stray bits. In "Zh==" the h
    // is 33, binary 100001, whose low four bits belong to no byte and must be zero; "Zg==" is the
    // valid form. "Zm9=" has the same problem in its low two bits. The last entry gives its
    // length, since a plain literal would end at the NUL.
    const std::string_view bad[] = {"Zg",   "Zg=",  "Zm9v\n", " Zm9v", "Zm9v====", "Z===",
                                    "====", "Zg==Zg==", "Z=g=", "Zm-v", "Zm_v", "Zm9v!",
                                    "Zm9\x80", "Zh==", "Zm9=", std::string_view("Zm\0v", 4)};
    for (std::string_view text : bad) {
        try {
            base64_decode(text);
            // Unlike FAIL, this lets the loop go on to the remaining texts.
            ADD_FAILURE() << "accepted " << text;
        } catch (const std::system_error& e) {
            // Searching backwards from position 0 can match just at the start, so this is a prefix
            // test. The rest of the message comes from the error code and isn't pinned down.
            EXPECT_EQ(std::string(e.what()).rfind("Error decoding data", 0), 0u);
        }
    }
}

TEST(Base64, TrailingNulIsNotDecoded) {
    const char text[] = "Zm9v";  // sizeof includes the NUL
    EXPECT_EQ(base64_decode(text, sizeof text), bytes_of("foo"));
    // A lone NUL counts as empty text and gives an empty result, not an error.
    EXPECT_TRUE(base64_decode("", 1).empty());
    // only one NUL is dropped
    EXPECT_THROW(base64_decode("Zm9v\0\0", 6), std::system_error);
}

TEST(Base64, DecodeIntoHonoursTheCapacity) {
    uint8_t out[4] = {9, 9, 9, 9};
    // Capacity equal to the decoded size is enough, with no extra byte for a terminator.
    EXPECT_EQ(base64_decode_into("Zm9v", 4, out, 3), 3u);
    EXPECT_EQ(std::memcmp(out, "foo", 3), 0);
    uint8_t small[2] = {9, 9};
    EXPECT_THROW(base64_decode_into("Zm9v", 4, small, 2), std::system_error);
    // The value from before the call is still there, so the size was checked before the first byte
    // was written.
    EXPECT_EQ(small[0], 9);
    EXPECT_EQ(base64_decode_into("", 0, small, 0), 0u);
}

TEST(Base64, OversizedInputsAreRefusedBeforeReading) {
    const uint8_t one = 0;
    // One more than the largest 32-bit length. The buffer behind it holds a single byte, so the
    // size must be refused before the data is touched. The shift needs a size_t wider than 32
    // bits.
    size_t huge = size_t{1} << 32;
    try {
        base64_encode(&one, huge);
        FAIL();
    } catch (const std::length_error& e) {
        EXPECT_STREQ(e.what(), "Error determining encoded size: Input size too large");
    }
    try {
        // The decoders throw invalid_argument for size, while malformed text gives system_error.
        // The two types are unrelated below std::exception, so a handler for one doesn't catch the
        // other.
        base64_decode("A", huge + 1);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Error decoding data: Input size too large");
    }
    uint8_t out[1];
    EXPECT_THROW(base64_decode_into("A", huge + 1, out, 1), std::invalid_argument);
}

// Which malformed texts the two libtomcrypt decoders refuse: the relaxed one skips characters
// outside the alphabet, the strict one refuses them.
TEST(Base64, LibtomcryptDecodersRefuseWhatTheyShould) {
    struct Case {
        const char* text;
        bool relaxed_ok;
        bool strict_ok;
        const char* decoded;  // when accepted
    };
    // A lone character after the last full group, as in "Zm9vY", carries 6 bits, less than a byte,
    // so even the relaxed decoder refuses it. Two characters carry 12 bits and can stand for one
    // byte, which is why "Zm9vYg" passes there without its padding.
    const Case cases[] = {
        {"Zm9v", true, true, "foo"},
        {"Zm9vYg==", true, true, "foob"},
        {"Zm9v\nYmFy", true, false, "foobar"},
        {"Zm 9v", true, false, "foo"},
        {"Zm9v!", true, false, "foo"},
        {"Zm9vY", false, false, nullptr},       // incomplete last group
        {"Zg==Zg==", false, false, nullptr},    // data after the padding
        {"Zg==A", false, false, nullptr},
        {"Zm9vYg", true, false, "foob"},        // padding left out
        {"Zg==\n", true, false, "f"},
    };
    for (const auto& c : cases) {
        unsigned char out[32];
        unsigned long n = sizeof out;
        int relaxed = cryptlib_base64_decode(reinterpret_cast<const unsigned char*>(c.text), std::strlen(c.text), out, &n);
        EXPECT_EQ(relaxed == CRYPT_OK, c.relaxed_ok) << c.text;
        if (relaxed == CRYPT_OK && c.decoded) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), c.decoded);
        }
        // The first call replaced the capacity with the decoded length, so it is restored before
        // the strict decoder runs.
        n = sizeof out;
        int strict = cryptlib_base64_decode_strict(reinterpret_cast<const unsigned char*>(c.text), std::strlen(c.text), out, &n);
        EXPECT_EQ(strict == CRYPT_OK, c.strict_ok) << c.text;
        if (strict == CRYPT_OK && c.decoded) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), c.decoded);
        }
    }
    // the fixed buffer overflows with an error
    unsigned char tiny[2];
    // "Zm9v" decodes to three bytes, one more than fits.
    unsigned long n = sizeof tiny;
    EXPECT_EQ(cryptlib_base64_decode_strict(reinterpret_cast<const unsigned char*>("Zm9v"), 4, tiny, &n),
              CRYPT_BUFFER_OVERFLOW);
    // encoder round trip
    unsigned char text[16];
    n = sizeof text;
    ASSERT_EQ(cryptlib_base64_encode(reinterpret_cast<const unsigned char*>("fooba"), 5, text, &n), CRYPT_OK);
    // The length reported is that of the eight characters alone, without any terminator.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text), n), "Zm9vYmE=");
}

// A null output or a null input of some length is an error, not the end of the process; an empty
// input may be null (an empty vector's data()).
TEST(Base64, LibtomcryptCallsRefuseNullArguments) {
    using Call = int (*)(const unsigned char*, unsigned long, unsigned char*, unsigned long*);
    // The three functions share one signature, so the same checks run over all of them through a
    // function pointer.
    const std::pair<const char*, Call> calls[] = {{"encode", cryptlib_base64_encode},
                                                  {"decode", cryptlib_base64_decode},
                                                  {"strict", cryptlib_base64_decode_strict}};
    const auto* text = reinterpret_cast<const unsigned char*>("Zm9v");
    for (const auto& [name, call] : calls) {
        unsigned char out[8];
        // With a capacity of 0 in place, the bad pointer must still be reported as an invalid
        // argument and not as a buffer that is too small.
        unsigned long n = 0;
        EXPECT_EQ(call(text, 4, nullptr, &n), CRYPT_INVALID_ARG) << name;
        EXPECT_EQ(call(nullptr, 4, out, &n), CRYPT_INVALID_ARG) << name;
        EXPECT_EQ(call(text, 4, out, nullptr), CRYPT_INVALID_ARG) << name;
        n = sizeof out;
        EXPECT_EQ(call(nullptr, 0, out, &n), CRYPT_OK) << name;
        // The capacity of 8 must be replaced by 0, so a caller that trusts the length reads
        // nothing.
        EXPECT_EQ(n, 0u) << name;
    }
}
