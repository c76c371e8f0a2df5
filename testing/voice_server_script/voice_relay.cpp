#include "voice_server_script/voice_relay.h"

#include <algorithm>
#include <set>

namespace voice_script {
namespace {
constexpr uint8_t kFlagFrameByte = 0x10;
constexpr uint8_t kFlagGroup = 0x20;
constexpr uint8_t kFlagQuality = 0x40;

uint64_t readBig(const std::vector<uint8_t>& b, size_t at, size_t bytes) {
    uint64_t v = 0;
    for (size_t i = 0; i < bytes; ++i) v = (v << 8) | b[at + i];
    return v;
}
}  // namespace

std::vector<RelayedVoice> relayVoice(const ClientVoice& voice, const RelayClient& sender,
                                     const std::vector<RelayClient>& clients) {
    const std::vector<uint8_t>& p = voice.payload;
    if (voice.type > 1) return {};
    const bool frameByte = (voice.flags & kFlagFrameByte) != 0;
    const bool quality = (voice.flags & kFlagQuality) != 0;
    size_t at = 3 + (frameByte ? 1 : 0);
    size_t end = p.size();
    if (quality) {
        if (end == 0) return {};
        --end;
    }
    if (at > end) return {};

    std::set<uint32_t> targets;
    auto addIf = [&](auto pick) {
        for (const auto& c : clients)
            if (c.connection != sender.connection && pick(c)) targets.insert(c.connection);
    };
    if (voice.type == 0) {
        addIf([&](const RelayClient& c) { return c.channelId == sender.channelId; });
    } else if (voice.flags & kFlagGroup) {
        if (at + 10 > end) return {};
        const uint8_t type = p[at], mode = p[at + 1];
        const uint64_t target = readBig(p, at + 2, 8);
        at += 10;
        if (mode == kGroupWhisperTargetMode && type == kGroupWhisperChannel)
            addIf([&](const RelayClient& c) { return c.channelId == target; });
        else if (mode == kGroupWhisperTargetMode && type == kGroupWhisperAllClients)
            addIf([](const RelayClient&) { return true; });
    } else {
        if (at + 2 > end) return {};
        const size_t channelCount = p[at], clientCount = p[at + 1];
        at += 2;
        if (at + channelCount * 8 + clientCount * 2 > end) return {};
        std::set<uint64_t> channels;
        std::set<uint16_t> ids;
        for (size_t i = 0; i < channelCount; ++i, at += 8) channels.insert(readBig(p, at, 8));
        for (size_t i = 0; i < clientCount; ++i, at += 2) ids.insert(static_cast<uint16_t>(readBig(p, at, 2)));
        addIf([&](const RelayClient& c) { return channels.count(c.channelId) || ids.count(c.clientId); });
    }

    std::vector<uint8_t> out{p[0], p[1], static_cast<uint8_t>(sender.clientId >> 8),
                             static_cast<uint8_t>(sender.clientId), p[2]};
    if (frameByte) out.push_back(p[3]);
    out.insert(out.end(), p.begin() + static_cast<std::ptrdiff_t>(at), p.begin() + static_cast<std::ptrdiff_t>(end));
    if (quality) out.push_back(p.back());
    const auto flags = static_cast<uint8_t>((frameByte ? kFlagFrameByte : 0) | (quality ? kFlagQuality : 0));

    std::vector<RelayedVoice> relayed;
    for (uint32_t connection : targets) relayed.push_back({connection, voice.type, flags, out});
    return relayed;
}

}  // namespace voice_script
