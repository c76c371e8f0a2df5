// The INIT1 exchange that opens a connection, and its client puzzle. Payloads of packet type 8
// (sent with flag 0x80: in the clear, authenticated under the default keys):
//   step 0, client: 0x00 | version u32 | client time u32 | client random u32
//   step 1, server: 0x01 | client random u32 | difficulty u8 | challenge[32]
//   step 2, client: 0x02 | version u32 | client random u32 | difficulty u8 | challenge[32] |
//                   solution u64 | the "clientinitiv" command text
// The challenge is SHA-256(server secret || client address || client random), so the server
// keeps no state before step 2. A solution s is valid when SHA-256(challenge || s) starts with
// `difficulty` zero bits. Pure functions; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cvtransport::init1 {

constexpr uint32_t kVersion = 1;
// The largest difficulty a client works on; a server asking more is refused.
constexpr uint8_t kMaxDifficulty = 24;

using Challenge = std::array<uint8_t, 32>;

struct Step0 {
    uint32_t version = kVersion;
    uint32_t time = 0;
    uint32_t random = 0;
};
struct Step1 {
    uint32_t random = 0;
    uint8_t difficulty = 0;
    Challenge challenge{};
};
struct Step2 {
    uint32_t version = kVersion;
    uint32_t random = 0;
    uint8_t difficulty = 0;
    Challenge challenge{};
    uint64_t solution = 0;
    std::string command;
};

std::vector<uint8_t> encode(const Step0& m);
std::vector<uint8_t> encode(const Step1& m);
std::vector<uint8_t> encode(const Step2& m);
// The step byte of a payload, none when empty.
std::optional<uint8_t> stepOf(const uint8_t* payload, size_t size);
[[nodiscard]] bool decode(const uint8_t* payload, size_t size, Step0& out);
[[nodiscard]] bool decode(const uint8_t* payload, size_t size, Step1& out);
// The command text is limited to `max_command` bytes.
[[nodiscard]] bool decode(const uint8_t* payload, size_t size, Step2& out, size_t max_command = 4096);

bool solves(const Challenge& challenge, uint8_t difficulty, uint64_t solution);
// The smallest solution; about 2^difficulty hashes.
uint64_t solve(const Challenge& challenge, uint8_t difficulty);
Challenge makeChallenge(const std::array<uint8_t, 32>& server_secret, std::string_view client_address,
                        uint32_t client_random);

}  // namespace cvtransport::init1
