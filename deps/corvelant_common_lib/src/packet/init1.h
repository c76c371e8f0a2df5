// The INIT1 exchange that opens a connection, and its client puzzle. Payloads of packet type 8
// (sent with flag 0x80: in the clear, authenticated under the default keys):
//   step 0, client: 0x00 | version u32 | client time u32 | client random u32
//   step 1, server: 0x01 | client random u32 | difficulty u8 | challenge[32] | server time u32
//   step 2, client: 0x02 | version u32 | client random u32 | difficulty u8 | challenge[32] |
//                   server time u32 | solution u64 | the "clientinitiv" command text
// The challenge is SHA-256(server secret || client address || client random || server time), so
// the server keeps no state before step 2 and a solution expires with the time it carries. A
// solution s is valid when SHA-256(challenge || s) starts with `difficulty` zero bits. Pure
// functions; any thread.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cvtransport::init1 {

constexpr uint32_t kVersion = 1;
// The largest difficulty a client works on by default (a setting); a server asking more is
// refused. About 2^20 hashes, a fraction of a second.
constexpr uint8_t kDefaultMaxDifficulty = 20;
// How long a server takes a solution after the time in its challenge, by default.
constexpr uint32_t kDefaultSolutionLifetimeSeconds = 30;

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
    uint32_t server_time = 0;  // the server's clock, Unix seconds
};
struct Step2 {
    uint32_t version = kVersion;
    uint32_t random = 0;
    uint8_t difficulty = 0;
    Challenge challenge{};
    uint32_t server_time = 0;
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
// The smallest solution, searched until `cancel` is set or the deadline passes (none then).
std::optional<uint64_t> solveUntil(const Challenge& challenge, uint8_t difficulty, const std::atomic<bool>& cancel,
                                   std::chrono::steady_clock::time_point deadline);
Challenge makeChallenge(const std::array<uint8_t, 32>& server_secret, std::string_view client_address,
                        uint32_t client_random, uint32_t server_time);

// The server's check of a step 2 from `client_address`, in this order.
enum class Step2Check { Ok, WrongDifficulty, WrongChallenge, Stale, Unsolved };
[[nodiscard]] Step2Check checkStep2(const Step2& m, const std::array<uint8_t, 32>& server_secret,
                                    std::string_view client_address, uint8_t difficulty, uint32_t now_s,
                                    uint32_t lifetime_s = kDefaultSolutionLifetimeSeconds);

}  // namespace cvtransport::init1
