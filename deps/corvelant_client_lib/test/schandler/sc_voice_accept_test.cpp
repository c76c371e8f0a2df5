// Which received voice is heard and which is silenced, one case per line.
#include <gtest/gtest.h>

#include "schandler/sc_voice_accept.h"

namespace {
VoiceTalkerFacts audibleTalker() {
    VoiceTalkerFacts t;
    t.known = true;
    t.inputHardware = true;
    t.inOwnChannel = true;
    t.talkPower = 10;
    t.neededTalkPower = 10;
    return t;
}

TEST(VoiceSilence, RulesInOrder) {
    using S = VoiceSilence;
    struct Case {
        const char* what;
        void (*change)(VoicePacketFacts&, VoiceTalkerFacts&, VoiceListenerFacts&);
        S expected;
    } cases[] = {
        {"audible talker in the own channel", [](auto&, auto&, auto&) {}, S::Heard},
        {"muted locally", [](auto&, auto& t, auto&) { t.mutedLocally = true; }, S::MutedLocally},
        {"unknown talker muted locally", [](auto&, auto& t, auto&) { t = {}; t.mutedLocally = true; }, S::MutedLocally},
        {"talker input muted", [](auto&, auto& t, auto&) { t.inputMuted = true; }, S::TalkerMuted},
        {"talker away", [](auto&, auto& t, auto&) { t.away = true; }, S::TalkerMuted},
        {"talker output muted", [](auto&, auto& t, auto&) { t.outputMuted = true; }, S::TalkerMuted},
        {"talker without input hardware", [](auto&, auto& t, auto&) { t.inputHardware = false; }, S::TalkerMuted},
        {"own output muted", [](auto&, auto&, auto& l) { l.outputMuted = true; }, S::OwnOutputMuted},
        {"own output-only muted", [](auto&, auto&, auto& l) { l.outputOnlyMuted = true; }, S::OwnOutputMuted},
        {"talker in another channel", [](auto&, auto& t, auto&) { t.inOwnChannel = false; }, S::OtherChannel},
        {"voice of an unknown talker", [](auto&, auto& t, auto&) { t = {}; }, S::OtherChannel},
        {"talk power below the channel's", [](auto&, auto& t, auto&) { t.talkPower = 9; }, S::TalkPowerTooLow},
        {"talker flag beats talk power", [](auto&, auto& t, auto&) { t.talkPower = 0; t.isTalker = true; }, S::Heard},
        {"allowed whisper from another channel",
         [](auto& p, auto& t, auto& l) { p.whisper = true; t.inOwnChannel = false; l.whisperAllowed = true; }, S::Heard},
        {"allowed whisper of an unknown talker",
         [](auto& p, auto& t, auto& l) { p.whisper = true; t = {}; l.whisperAllowed = true; }, S::Heard},
        {"whisper ignores talk power",
         [](auto& p, auto& t, auto& l) { p.whisper = true; t.talkPower = 0; l.whisperAllowed = true; }, S::Heard},
        {"refused whisper", [](auto& p, auto&, auto&) { p.whisper = true; }, S::RefusedWhisper},
        {"muted talker's whisper is silenced as muted", [](auto& p, auto& t, auto&) { p.whisper = true; t.away = true; },
         S::TalkerMuted},
        {"old codec on a new server", [](auto& p, auto&, auto& l) { p.codec = 3; l.serverBuild = 13965; },
         S::OldCodecStream},
        {"old codec, marked stream",
         [](auto& p, auto&, auto& l) { p.codec = 3; p.hasFrameByte = true; p.frameByte = 9; l.serverBuild = 13965; },
         S::Heard},
        {"old codec, mark without flag",
         [](auto& p, auto&, auto& l) { p.codec = 3; p.frameByte = 9; l.serverBuild = 20000; }, S::OldCodecStream},
        {"old codec, other upper bits",
         [](auto& p, auto&, auto& l) { p.codec = 3; p.hasFrameByte = true; p.frameByte = 17; l.serverBuild = 20000; },
         S::OldCodecStream},
        {"old codec on an old server", [](auto& p, auto&, auto& l) { p.codec = 3; l.serverBuild = 13964; }, S::Heard},
        {"old codec, build unknown", [](auto& p, auto&, auto& l) { p.codec = 3; l.serverBuild = ~uint64_t{0}; },
         S::OldCodecStream},
    };
    for (const auto& c : cases) {
        VoicePacketFacts packet;
        packet.codec = 4;
        VoiceTalkerFacts talker = audibleTalker();
        VoiceListenerFacts listener;
        listener.serverBuild = 1;
        c.change(packet, talker, listener);
        EXPECT_EQ(voiceSilenceReason(packet, talker, listener), c.expected) << c.what;
    }
}
}  // namespace
