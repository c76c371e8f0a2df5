// The one check every received voice packet passes before it reaches a decoder: the datagram must
// hold its voice header, name a known codec, and carry at least one byte per announced frame.
// Dropped packets are counted by reason.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

class IncomingPacket;

enum class VoiceDropReason : int {
    TooShortForHeader = 0,
    UnknownCodec,
    NoFrames,
    DataShorterThanFrames,
    TooLate,  // behind the playout point (counted by the decoder only)
    TooManyTalkers,  // a new talker past the connection's cap (counted by the decode manager)
};
constexpr int kVoiceDropReasonCount = 6;

std::optional<VoiceDropReason> checkVoicePacket(const IncomingPacket& packet);
const char* voiceDropReasonText(VoiceDropReason reason);

class VoiceDropCounter {
public:
    void count(VoiceDropReason reason) { m_counts[static_cast<size_t>(reason)].fetch_add(1, std::memory_order_relaxed); }
    uint64_t get(VoiceDropReason reason) const { return m_counts[static_cast<size_t>(reason)].load(std::memory_order_relaxed); }

private:
    std::array<std::atomic<uint64_t>, kVoiceDropReasonCount> m_counts{};
};
