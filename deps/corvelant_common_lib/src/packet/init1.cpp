/*
 * Turns the three handshake steps into bytes and back, and makes, solves and checks the puzzle
 * they carry. solve() and solveUntil() search for the number that a Step2 brings back along with
 * the echoed challenge. checkStep2() rebuilds that challenge from the secret, the address and the
 * echoed random and time instead of looking it up. The search and the check both judge a solution
 * through solves(), so a change there affects both sides at once.
 */
#include "packet/init1.h"

#include <cstring>

#include "corvelant_common_lib/src/encryption/sha.h"
#include "packet/packet_header.h"

namespace cvtransport::init1 {
namespace {

void put64(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t b[4];
    putU32(b, v);
    out.insert(out.end(), b, b + 4);
}

}  // namespace

std::vector<uint8_t> encode(const Step0& m) {
    // The braces make a vector of one byte with value 0, the step number; parentheses would make
    // an empty vector.
    std::vector<uint8_t> out{0};
    put32(out, m.version);
    put32(out, m.time);
    put32(out, m.random);
    return out;
}

std::vector<uint8_t> encode(const Step1& m) {
    std::vector<uint8_t> out{1};
    put32(out, m.random);
    out.push_back(m.difficulty);
    out.insert(out.end(), m.challenge.begin(), m.challenge.end());
    put32(out, m.server_time);
    return out;
}

std::vector<uint8_t> encode(const Step2& m) {
    std::vector<uint8_t> out{2};
    put32(out, m.version);
    put32(out, m.random);
    out.push_back(m.difficulty);
    out.insert(out.end(), m.challenge.begin(), m.challenge.end());
    put32(out, m.server_time);
    put64(out, m.solution);
    // The command has no length field and runs to the end of the payload, so it must stay last.
    out.insert(out.end(), m.command.begin(), m.command.end());
    return out;
}

std::optional<uint8_t> stepOf(const uint8_t* payload, size_t size) {
    if (size == 0) return std::nullopt;
    return payload[0];
}

bool decode(const uint8_t* p, size_t size, Step0& out) {
    if (size != 13 || p[0] != 0) return false;
    out.version = getU32(p + 1);
    out.time = getU32(p + 5);
    out.random = getU32(p + 9);
    return true;
}

bool decode(const uint8_t* p, size_t size, Step1& out) {
    // 1 step + 4 random + 1 difficulty + 32 challenge + 4 time = 42 bytes; a longer payload is
    // refused as well as a shorter one.
    if (size != 42 || p[0] != 1) return false;
    out.random = getU32(p + 1);
    out.difficulty = p[5];
    std::memcpy(out.challenge.data(), p + 6, 32);
    out.server_time = getU32(p + 38);
    return true;
}

bool decode(const uint8_t* p, size_t size, Step2& out, size_t max_command) {
    constexpr size_t kFixed = 1 + 4 + 4 + 1 + 32 + 4 + 8;
    // The lower bound is tested first, so size - kFixed cannot wrap below zero.
    if (size < kFixed || p[0] != 2 || size - kFixed > max_command) return false;
    out.version = getU32(p + 1);
    out.random = getU32(p + 5);
    out.difficulty = p[9];
    std::memcpy(out.challenge.data(), p + 10, 32);
    out.server_time = getU32(p + 42);
    // The high half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined.
    out.solution = (uint64_t{getU32(p + 46)} << 32) | getU32(p + 50);
    out.command.assign(reinterpret_cast<const char*>(p + kFixed), size - kFixed);
    return true;
}

bool solves(const Challenge& challenge, uint8_t difficulty, uint64_t solution) {
    if (difficulty > 64) return false;
    uint8_t input[40];
    std::memcpy(input, challenge.data(), 32);
    // The solution is hashed as eight big-endian bytes, so the result does not depend on the
    // machine's byte order.
    for (int i = 0; i < 8; ++i) input[32 + i] = static_cast<uint8_t>(solution >> (56 - 8 * i));
    corvenative_crypto::Sha<256> sha;
    sha.update(input, sizeof input);
    const auto digest = sha.finish();
    unsigned bits = difficulty;
    for (size_t i = 0; bits > 0; ++i) {
        const unsigned take = bits >= 8 ? 8 : bits;
        // Difficulty 20 tests the first three digest bytes with masks 0xFF, 0xFF and 0xF0.
        // Difficulty 0 never enters the loop, so any solution passes.
        const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - take));
        if (digest[i] & mask) return false;
        bits -= take;
    }
    return true;
}

// Needs a difficulty of at most 64: solves() refuses every candidate above that, so the search
// would have no end.
uint64_t solve(const Challenge& challenge, uint8_t difficulty) {
    uint64_t s = 0;
    while (!solves(challenge, difficulty, s)) ++s;
    return s;
}

std::optional<uint64_t> solveUntil(const Challenge& challenge, uint8_t difficulty, const std::atomic<bool>& cancel,
                                   std::chrono::steady_clock::time_point deadline) {
    // Zero also matches the 4096 test below, so a set flag or a passed deadline returns none
    // before the first hash.
    for (uint64_t s = 0;; ++s) {
        // A look at the flag and the clock every few thousand hashes (well under a millisecond).
        if ((s & 4095) == 0 &&
            (cancel.load(std::memory_order_relaxed) || std::chrono::steady_clock::now() >= deadline))
            return std::nullopt;
        if (solves(challenge, difficulty, s)) return s;
    }
}

Challenge makeChallenge(const std::array<uint8_t, 32>& server_secret, std::string_view client_address,
                        uint32_t client_random, uint32_t server_time) {
    corvenative_crypto::Sha<256> sha;
    sha.update(server_secret.data(), server_secret.size());
    // The address is the only part of variable length, between 32 bytes in front and 8 behind, so
    // it needs no length prefix.
    sha.update(client_address);
    uint8_t r[8];
    putU32(r, client_random);
    putU32(r + 4, server_time);
    sha.update(r, 8);
    Challenge c;
    sha.finish(c.data());
    return c;
}

Step2Check checkStep2(const Step2& m, const std::array<uint8_t, 32>& server_secret, std::string_view client_address,
                      uint8_t difficulty, uint32_t now_s, uint32_t lifetime_s) {
    if (m.difficulty != difficulty) return Step2Check::WrongDifficulty;
    // This comes before the time check because server_time is the sender's claim until the rebuilt
    // challenge matches. An age equal to lifetime_s still passes: with 30, a solution 30 seconds
    // old is taken and one of 31 is stale.
    if (m.challenge != makeChallenge(server_secret, client_address, m.random, m.server_time))
        return Step2Check::WrongChallenge;
    // The time is the server's own (the challenge proves it): one from the future is a broken
    // clock, one older than the lifetime a stored solution.
    if (m.server_time > now_s || now_s - m.server_time > lifetime_s) return Step2Check::Stale;
    if (!solves(m.challenge, m.difficulty, m.solution)) return Step2Check::Unsolved;
    return Step2Check::Ok;
}

}  // namespace cvtransport::init1
