// Command bodies on the wire: splitting a command text into packet payloads with the fragment
// flag on the first and last packet, and compression with zlib (flag 0x20 on every packet of a
// compressed command). Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cvtransport {

struct CommandPiece {
    uint8_t flags = 0;
    std::vector<uint8_t> payload;
};

// Splits `text` into payloads of at most `max_payload` bytes. When `compress` is set and the
// text exceeds one payload, it is deflated first if that makes it smaller, on its own (no
// dictionary shared with other commands), and never when it carries a secret.
std::vector<CommandPiece> splitCommand(std::string_view text, size_t max_payload, bool compress);

// True when a parameter of the command text names a secret: a name ending in "password" or
// "pw" (not a flag's), or containing "token", "privilegekey", "keypair" or "authsign" (any
// case). Such a
// command compressed with text a peer chose would give the secret away through its size.
bool carriesSecret(std::string_view text);

// Inflates zlib data; false when it is malformed or would exceed `limit` bytes.
[[nodiscard]] bool inflateBounded(const uint8_t* data, size_t size, size_t limit, std::string& out);

}  // namespace cvtransport
