// Packet ids with generations. Every packet type numbers its packets with its own 16-bit id; the
// generation counts the wraps, so (generation << 16 | id) is a 32-bit absolute sequence number.
// A receiver infers the generation of an id from the nearest absolute number to a reference.
#pragma once

#include <array>
#include <cstdint>

namespace cvtransport {

inline uint16_t idOf(uint32_t absolute) { return static_cast<uint16_t>(absolute); }
inline uint32_t generationOf(uint32_t absolute) { return absolute >> 16; }

// The absolute number closest to `reference` whose low 16 bits are `id` (never below 0).
inline uint32_t inferAbsolute(uint32_t reference, uint16_t id) {
    const int16_t delta = static_cast<int16_t>(static_cast<uint16_t>(id - idOf(reference)));
    if (delta < 0 && static_cast<uint32_t>(-delta) > reference) return id;
    return reference + static_cast<uint32_t>(static_cast<int32_t>(delta));
}

// Replay check for the unreliable types: remembers the last kSize numbers below the highest seen.
class ReplayWindow {
public:
    static constexpr uint32_t kSize = 256;
    enum class Verdict { Fresh, Replayed, TooOld };

    uint32_t reference() const { return m_started ? m_highest : 0; }

    Verdict check(uint32_t absolute) const {
        if (!m_started || absolute > m_highest) return Verdict::Fresh;
        const uint32_t behind = m_highest - absolute;
        if (behind >= kSize) return Verdict::TooOld;
        return bit(absolute) ? Verdict::Replayed : Verdict::Fresh;
    }

    void accept(uint32_t absolute) {
        if (!m_started) {
            m_started = true;
            m_highest = absolute;
            m_bits.fill(0);
        } else if (absolute > m_highest) {
            const uint32_t advance = absolute - m_highest;
            if (advance >= kSize) {
                m_bits.fill(0);
            } else {
                for (uint32_t n = m_highest + 1; n < absolute; ++n) clear(n);
            }
            m_highest = absolute;
        }
        set(absolute);
    }

private:
    bool bit(uint32_t n) const { return (m_bits[(n % kSize) / 64] >> (n % 64)) & 1; }
    void set(uint32_t n) { m_bits[(n % kSize) / 64] |= uint64_t{1} << (n % 64); }
    void clear(uint32_t n) { m_bits[(n % kSize) / 64] &= ~(uint64_t{1} << (n % 64)); }

    bool m_started = false;
    uint32_t m_highest = 0;
    std::array<uint64_t, kSize / 64> m_bits{};
};

}  // namespace cvtransport
