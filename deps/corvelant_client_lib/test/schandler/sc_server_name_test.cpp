// The name a server's chain must carry, and the check of a host block against it.
#include "schandler/sc_server_name.h"

#include <gtest/gtest.h>

#include "corvelant_common_lib/src/encryption/cert_chain.h"

namespace {
namespace cert = com::corvelant3::cv3cert;

TEST(ServerName, ExpectedNameFromTheAddressAndTheTypedText) {
    struct Case {
        const char *address, *typed, *name;
        bool numeric;
    };
    const Case cases[] = {
        {"Voice.Example.com", "", "voice.example.com", false},          // resolved on the spot
        {"voice.example.com", "other.example.com", "voice.example.com", false},  // the name resolved
        {"192.0.2.7", "voice.example.com:9987", "voice.example.com", false},     // typed, looked up
        {"192.0.2.7", "voice.example.com", "voice.example.com", false},
        {"192.0.2.7", "", "192.0.2.7", true},
        {"192.0.2.7", "192.0.2.7:9987", "192.0.2.7", true},
        {"[2001:db8::1]", "", "2001:db8::1", true},
        {"2001:db8::1", "[2001:db8::1]:9987", "2001:db8::1", true},
        {"2001:db8::1", "[Voice6.example.com]:9987", "voice6.example.com", false},
    };
    for (const auto& c : cases) {
        const auto e = expectedServerName(c.address, c.typed);
        EXPECT_EQ(e.name, c.name) << c.address << " / " << c.typed;
        EXPECT_EQ(e.numeric, c.numeric) << c.address << " / " << c.typed;
    }
}

TEST(ServerName, HostBlockAgainstTheExpectedName) {
    struct Case {
        uint8_t kind;
        const char* blockName;
        ExpectedServerName expected;
        int status;
    };
    const Case cases[] = {
        {1, "voice.example.com", {"voice.example.com", false}, 0},
        {1, "*.example.com", {"voice.example.com", false}, 0},
        {1, "*.example.com", {"voice.example.org", false}, 111},
        {2, "voice.example.com", {"voice.example.com", false}, 110},
        {1, "192.0.2.7", {"192.0.2.7", true}, 0},
        {1, "2001:db8:0:0::1", {"2001:db8::1", true}, 0},  // another spelling of the address
        {1, "*.0.2.7", {"192.0.2.7", true}, 111},          // no patterns over addresses
        {1, "192.0.2.8", {"192.0.2.7", true}, 111},
        {1, "voice.example.com", {"192.0.2.7", true}, 111},
        {2, "192.0.2.7", {"192.0.2.7", true}, 110},
    };
    for (const auto& c : cases) {
        cert::ChainBlock block;
        block.kind = c.kind;
        block.name = c.blockName;
        EXPECT_EQ(checkServerName(block, c.expected), c.status) << c.blockName << " for " << c.expected.name;
    }
}
}  // namespace
