// Which name a voice server's certificate chain must carry, and the check of its last block
// against it. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace com::corvelant3::cv3cert {
class ChainBlock;
}

struct ExpectedServerName {
    std::string name;      // lower-case ASCII letters, no brackets, no port
    bool numeric = false;  // an address literal, matched as an address and never by a pattern
};

// The name the user asked for: `address` as passed when it is a host name (the name that was
// resolved); else the host of the typed address (`enteredAddress`, "host", "host:port",
// "[v6]:port") when that is a name; else the numeric address itself.
ExpectedServerName expectedServerName(std::string_view address, std::string_view enteredAddress);

// 0 when the block is a host block naming the server: a name by ChainBlock::checkHost, a literal
// by its address (any textual form of it). Else 110 (not a host block) or 111 (another name).
[[nodiscard]] int checkServerName(const com::corvelant3::cv3cert::ChainBlock& block, const ExpectedServerName& expected);
