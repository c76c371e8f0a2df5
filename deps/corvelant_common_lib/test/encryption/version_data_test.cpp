#include <gtest/gtest.h>

#include "corvelant_common_lib/src/encryption/base64.h"
#include "corvelant_common_lib/src/encryption/ed25519.h"
#include "corvelant_common_lib/src/encryption/version_data.h"
#include "test_hex.h"

// The signature text is a valid signature of the version text under the version-signing key
// recorded in docs/certificate-chain.md.
TEST(VersionData, RebuildsTextsWhoseSignatureVerifies) {
    Built_In_Version v = builtInVersionData();
    EXPECT_EQ(v.version, "5.0.0 [Build: 1765929600]");
    EXPECT_EQ(v.platform, "Linux");
    auto sig = corvenative_crypto::base64_decode(v.signature);
    ASSERT_EQ(sig.size(), 64u);
    auto key = from_hex("65ac7228d9f6a5d6a71a42b25b8eef19c20a0ea3c473738bfbbf7c1aa7098711");
    EXPECT_EQ(ed25519_verify_with_key(sig.data(), reinterpret_cast<const uint8_t*>(v.version.data()), v.version.size(),
                                      key.data()),
              0);
}
