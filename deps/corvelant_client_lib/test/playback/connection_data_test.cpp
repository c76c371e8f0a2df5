#include "playback/playback_server_connection_data.h"

#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <set>
#include <utility>

#include "fake_decoder.h"
#include "fake_sound_connection.h"
#include "playback/playback_sender_data.h"
#include "playback/playback_wave_file_data.h"

namespace com::corvelant::audio::playback {
namespace {

using sound_fakes::FakeSoundConnection;

TEST(ServerConnectionData, KeysTable) {
    FakeSoundConnection connection;
    Server_Connection_Data data(&connection, 48000, nullptr);
    struct Row {
        const char* key;
        const char* value;  // null: read only
        uint16_t code;
        float readBack;
    };
    const Row rows[] = {
        {"volume_factor_wave", nullptr, 0, 0.0f},
        {"volume_modifier", "6", 0, 6.0f},
        {"volume_modifier", "31", 1541, 6.0f},
        {"volume_modifier", "abc", 1540, 6.0f},
        {"echo_reduction_ducking", "-10", 0, -10.0f},
        {"volume_factor_wave", "-6", 0, -6.0f},
        {"volume_factor_wave", "x", 1540, -6.0f},
        {"mono_speaker_destination", nullptr, 0, 2.0f},
        {"mono_speaker_destination", "1", 0, 1.0f},
        {"mono_speaker_destination", "3", 1538, 1.0f},
    };
    for (const Row& row : rows) {
        if (row.value) {
            EXPECT_EQ(data.setValue(row.key, row.value), row.code) << row.key << "=" << row.value;
        }
        float value = 99.0f;
        ASSERT_EQ(data.getValue(row.key, &value), 0) << row.key;
        EXPECT_NEAR(value, row.readBack, 1e-3f) << row.key;
    }
    EXPECT_NEAR(data.voiceGroupMixer().getVolume(), 1.9953f, 1e-3f);
    data.setDuckingActive(true);
    EXPECT_NEAR(data.voiceGroupMixer().getVolume(), 1.9953f * 0.31623f, 1e-3f);
    data.setDuckingActive(false);
    ASSERT_EQ(data.setValue("volume_modifier", "0"), 0);
    ASSERT_EQ(data.setValue("echo_reduction_ducking", "-4"), 0);
    data.setDuckingActive(true);
    EXPECT_NEAR(data.voiceGroupMixer().getVolume(), 0.631f, 1e-3f);

    EXPECT_EQ(data.setValue("agc", "yes"), 0);
    EXPECT_FALSE(data.agcEnabled());
    EXPECT_EQ(data.setValue("agc", "1"), 0);
    EXPECT_TRUE(data.agcEnabled());
    EXPECT_EQ(data.setValue("comfort_noise_volume_db", "-40"), 0);
    EXPECT_EQ(data.comfortNoiseVolumeDb(), -40.0f);
    EXPECT_EQ(data.setValue("comfort_noise_volume_db", "quiet"), 1540);
    float v = 0.0f;
    EXPECT_EQ(data.getValue("agc", &v), 1538);
    EXPECT_EQ(data.setValue("nonsense", "1"), 1538);
}

TEST(ServerConnectionData, ListenerVectorsAreNormalised) {
    FakeSoundConnection connection;
    Server_Connection_Data data(&connection, 48000, nullptr);
    const Vector3 zero{0, 0, 0}, five{0, 0, 5}, slanted{3, 0, 4};
    data.setListener(nullptr, &zero, nullptr);
    EXPECT_EQ(data.listener().forward.z, 1.0f);
    data.setListener(nullptr, &five, nullptr);
    EXPECT_EQ(data.listener().forward.z, 1.0f);
    data.setListener(nullptr, &slanted, &zero);
    EXPECT_NEAR(data.listener().forward.x, 0.6f, 1e-6f);
    EXPECT_NEAR(data.listener().forward.z, 0.8f, 1e-6f);
    EXPECT_EQ(data.listener().up.y, 1.0f);
}

TEST(ServerConnectionData, PriorityDuckingFollowsTheCount) {
    FakeSoundConnection connection;
    Server_Connection_Data data(&connection, 48000, nullptr);
    data.setPriorityDucking(0.25f);
    auto* a = new Sender_Data(&data, std::make_shared<FakeDecoder>(), 5, false, 1.0f, 48000, 0);
    auto* b = new Sender_Data(&data, std::make_shared<FakeDecoder>(), 6, false, 1.0f, 48000, 0);
    data.addSender(a, false);
    data.addSender(b, false);
    EXPECT_EQ(data.normalMixer().getVolume(), 1.0f);
    data.setClientPriority(5, true);
    EXPECT_EQ(data.normalMixer().getVolume(), 0.25f);
    data.setClientPriority(6, true);
    data.setClientPriority(5, false);
    EXPECT_EQ(data.normalMixer().getVolume(), 0.25f);  // one priority speaker still talks
    data.setClientPriority(6, false);
    EXPECT_EQ(data.normalMixer().getVolume(), 1.0f);
    EXPECT_EQ(data.gainControlCount(), 2u);
    data.stop();
    EXPECT_EQ(data.senderCount(), 0u);
    EXPECT_EQ(connection.talkStops().size(), 2u);
    EXPECT_TRUE(data.isClosing());
}

TEST(ServerConnectionData, WaveHandleLimit) {
    FakeSoundConnection connection;
    Server_Connection_Data data(&connection, 48000, nullptr);
    uint64_t handle = 0;
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(data.newWaveHandle(false, handle));
        data.insertWave(handle, nullptr);
    }
    EXPECT_EQ(handle, 10u);
    EXPECT_FALSE(data.newWaveHandle(false, handle));
    EXPECT_TRUE(data.newWaveHandle(true, handle));
    EXPECT_EQ(handle, 11u);
    for (uint64_t h = 1; h <= 10; ++h) data.closeWave(h);
}

// The connection stops while the playback's housekeeping collects a talker whose talk has just
// ended: stop() reports the talk's end with its lock released, and the collection runs in between
// (here from inside that report). The talker is ended once: one report of its end, one delete
// (ASan sees a second otherwise).
TEST(ServerConnectionData, ATalkerCollectedWhileTheConnectionStopsIsEndedOnce) {
    struct CollectingConnection : FakeSoundConnection {
        std::function<void()> on_talk_end;
        void onTalkStatusChanged(uint16_t clientId, bool whisper) override {
            FakeSoundConnection::onTalkStatusChanged(clientId, whisper);
            if (auto run = std::exchange(on_talk_end, nullptr)) run();
        }
    } connection;
    Server_Connection_Data data(&connection, 48000, nullptr);
    auto* ended = new Sender_Data(&data, std::make_shared<FakeDecoder>(), 5, false, 1.0f, 48000, 0);
    data.addSender(ended, false);
    data.addFinished(ended);  // as a render pass does when a talk ends

    std::list<Sender_Data*> finished;
    std::set<SoundConnection*> drain;
    connection.on_talk_end = [&] { data.collect(finished, drain); };
    data.stop();
    for (Sender_Data* sender : finished) {  // as the housekeeping does with what it collected
        sender->notifyTalkStopped();
        delete sender;
    }
    EXPECT_EQ(connection.talkStops().size(), 1u);
    EXPECT_EQ(data.senderCount(), 0u);
    EXPECT_TRUE(data.isClosing());
}

// A talker's pre-buffer and the end of its talk.
struct TalkerRig {
    FakeSoundConnection connection;
    std::vector<int> removed;
    Server_Connection_Data data{&connection, 48000, [this](uint64_t, int key, bool) {
                                    removed.push_back(key);
                                    return true;
                                }};
    std::shared_ptr<FakeDecoder> decoder = std::make_shared<FakeDecoder>();
    Sender_Data* sender;
    const SpeakerChannelInfo stereo{speaker::MASK_STEREO};

    explicit TalkerRig(int prebufferMs) {
        sender = new Sender_Data(&data, decoder, -7, false, 1.0f, 48000, prebufferMs);
        (void)data.setValue("agc", "false");
        data.addSender(sender, false);
    }
    ~TalkerRig() { data.stop(); }  // as the engine does before it drops a connection
    std::vector<int16_t> fill(uint32_t& mask) {
        std::vector<int16_t> out(960, -1);
        mask = 0;
        data.renderMix(out.data(), 480, &stereo, &mask);
        return out;
    }
};

TEST(SenderData, PrebufferWaitsForTheTargetOrItsLength) {
    TalkerRig rig(10);
    EXPECT_EQ(rig.sender->prebufferTarget(), 1440);  // raised to 30 ms
    rig.decoder->buffered = 60;                       // nothing beyond the frame in hand
    uint32_t mask = 0;
    for (int i = 0; i < 3; ++i) {
        auto out = rig.fill(mask);
        EXPECT_EQ(out[0], 0) << i;  // silence while waiting
    }
    EXPECT_EQ(rig.sender->prebufferTarget(), 0);  // waited as long as the target
    EXPECT_EQ(rig.decoder->decodes, 0);
    auto out = rig.fill(mask);
    EXPECT_EQ(out[0], 1000);
    EXPECT_EQ(out[1], 1000);
    EXPECT_EQ(mask, 0x3u);
}

TEST(SenderData, EndOfTalkAfterAnEndPacketOrSixQuietSteps) {
    {
        TalkerRig rig(30);
        rig.decoder->buffered = 3000;
        uint32_t mask = 0;
        rig.fill(mask);
        rig.decoder->steps.push_back({false, true, true});
        rig.fill(mask);
        rig.fill(mask);
        EXPECT_EQ(rig.removed, std::vector<int>{-7});
        std::list<Sender_Data*> finished;
        std::set<SoundConnection*> drain;
        rig.data.collect(finished, drain);
        ASSERT_EQ(finished.size(), 1u);
        finished.front()->notifyTalkStopped();
        delete finished.front();
        EXPECT_EQ(rig.connection.talkStops(), (std::vector<std::pair<uint16_t, bool>>{{7, true}}));
    }
    {
        TalkerRig rig(30);
        rig.decoder->steps = {{false, false, false}, {false, true, false}};  // two steps of voice
        rig.decoder->defaultStep = {true, true, false};  // then concealment with an empty buffer
        uint32_t mask = 0;
        int fills = 0;
        while (rig.removed.empty() && fills < 20) {
            rig.fill(mask);
            ++fills;
        }
        EXPECT_EQ(rig.decoder->decodes, 2 + 6);
    }
}

// The application's voice-data callback runs with the playback mutex released; stopping the
// connection or collecting its finished talkers meanwhile must not delete a talker the render pass
// still uses (ASan sees the use otherwise). Here the callback itself stops the connection, and a
// finished second talker is collected from inside the callback.
TEST(SenderData, TalkersStoppedOrCollectedDuringTheVoiceCallbackLiveUntilThePassEnds) {
    TalkerRig rig(0);
    auto* second = new Sender_Data(&rig.data, std::make_shared<FakeDecoder>(), 8, false, 1.0f, 48000, 0);
    rig.data.addSender(second, false);
    std::list<Sender_Data*> finished;
    std::set<SoundConnection*> drain;
    int calls = 0;
    rig.sender->setVoiceDataCallback([&](short*, int, int) {
        ++calls;
        rig.data.addFinished(second);      // as if its talk had ended in this pass
        rig.data.collect(finished, drain);  // too early: the pass may still reach it
        rig.data.stop();
    });
    second->setVoiceDataCallback([&](short*, int, int) { ++calls; });
    uint32_t mask = 0;
    rig.fill(mask);
    EXPECT_GE(calls, 1);
    EXPECT_TRUE(finished.empty()) << "collected during the pass";
    EXPECT_EQ(rig.data.senderCount(), 0u);
    EXPECT_EQ(rig.connection.talkStops().size(), 2u);
    rig.fill(mask);  // the next pass finds no talker
    EXPECT_EQ(mask, 0u);
}

}  // namespace
}  // namespace com::corvelant::audio::playback
