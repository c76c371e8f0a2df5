/*
 * Feeds hand-built voice datagrams to a DecodeManagerClient and checks which talkers get a
 * decoder, with what volume, priority and buffering time, and how decoders go away. The fixture's
 * send builds the packet, attaches the settings recorded by knowClient and passes both to
 * on_voice_packet; what the manager then offers to the engine is read back from FakePlaybackBase,
 * and the decoder itself from get_decoder. A talker is keyed by its client id, a whisper stream by
 * the negated id, so one client can hold two decoders. The last test runs feeding and pulling on
 * two threads.
 */
#include "decoding/decodemanagerclient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <thread>

#include "fake_playback_base.h"
#include "fake_sound_connection.h"
#include "voice_packets.h"

using sound_fakes::FakePlaybackBase;
using sound_fakes::FakeSoundConnection;
using test_voice::build;
using test_voice::Datagram;

namespace {

constexpr uint64_t kSchid = 1;

// The default three bytes are a payload to be queued, not encoded speech; the test that decodes
// passes real Opus frames, and an empty vector makes an end-of-talk packet.
Datagram packetFrom(uint16_t clientId, uint16_t id = 1, uint8_t type = 0, std::vector<uint8_t> voice = {1, 2, 3}) {
    Datagram d;
    d.clientId = clientId;
    d.packetId = id;
    d.type = type;
    d.voice = std::move(voice);
    return d;
}

constexpr uint16_t kOwnClient = 1;

class DecodeManagerTest : public ::testing::Test {
protected:
    // The connection knows client `id` with these variables from now on.
    void knowClient(uint16_t id, std::optional<float> modifierDb, int priority = 0) {
        VoiceTalkerSettings& t = talkers[id];
        t.known = true;
        t.priority = priority != 0;
        t.volumeModifierDb = modifierDb;
    }
    // Sent with what the connection knows of its talker, as the connection hands it in.
    void send(const Datagram& d) {
        // count is asked first because operator[] would insert the client. With the talkers
        // entered beforehand this only reads the map, so a second thread can call it while the
        // main thread leaves the map alone.
        VoiceTalkerSettings t = talkers.count(d.clientId) ? talkers[d.clientId] : VoiceTalkerSettings{};
        t.own = d.clientId == kOwnClient;
        manager.on_voice_packet(kSchid, &connection, build(d), t);
    }

    std::map<uint16_t, VoiceTalkerSettings> talkers;
    FakeSoundConnection connection{kSchid, kOwnClient};
    FakePlaybackBase playback;
    // Declared last, so it is destroyed first, while the playback it was given a pointer to still
    // exists.
    DecodeManagerClient manager{&playback};
};

}  // namespace

TEST_F(DecodeManagerTest, VoiceAndWhisperAreTwoStreams) {
    knowClient(5, 0.0f);
    send(packetFrom(5));
    send(packetFrom(5, 1, /*type=*/1));
    ASSERT_EQ(playback.started().size(), 2u);
    EXPECT_EQ(playback.started()[0].talkerKey, 5);
    EXPECT_EQ(playback.started()[1].talkerKey, -5);
    EXPECT_TRUE(manager.get_decoder(kSchid, 5));
    EXPECT_TRUE(manager.get_decoder(kSchid, -5));
    EXPECT_TRUE(manager.has_both_streams(kSchid, 5));

    send(packetFrom(5, 2));  // an existing talker: fed, not offered again
    EXPECT_EQ(playback.offeredCount(), 2u);
    // The span covers voice packets 1 and 2; the whisper packet sits in the decoder for -5 and
    // does not count here.
    EXPECT_EQ(manager.get_decoder(kSchid, 5)->get_buffered_span(), 120);
}

TEST_F(DecodeManagerTest, AcceptTable) {
    struct Row {
        const char* what;
        // Each row needs a client id of its own: a talker that already has a decoder is fed
        // without being offered, and started() would stay empty.
        uint16_t client;
        uint8_t type;
        bool known;  // the client is known to the connection
        std::optional<float> modifier;  // none: its modifier could not be read
        int priority;
        bool accepted;
        float volumeDb;
        bool priorityOut;
    } rows[] = {
        {"unknown client, voice", 10, 0, false, {}, 0, false, 0, false},
        {"unknown client, whisper", 11, 1, false, {}, 0, true, 1.0f, false},
        {"modifier within range", 12, 0, true, -6.5f, 1, true, -6.5f, true},
        {"modifier 50 is limited", 13, 0, true, 50.0f, 0, true, 30.0f, false},
        {"modifier 35 is limited to what playback accepts", 14, 0, true, 35.0f, 0, true, 30.0f, false},
        {"modifier -45 is limited", 15, 0, true, -45.0f, 0, true, -30.0f, false},
        {"modifier unreadable", 16, 0, true, {}, 0, true, 1.0f, false},
        {"own voice looped back", 1, 0, false, {}, 0, true, 1.0f, false},
        {"loop-back client 0", 0, 0, false, {}, 0, true, 1.0f, false},
        {"whisper from a known client: its modifier and priority", 18, 1, true, -6.5f, 1, true, -6.5f, true},
    };
    for (const Row& r : rows) {
        if (r.known) knowClient(r.client, r.modifier, r.priority);
        playback.clear();
        send(packetFrom(r.client, 1, r.type));
        const int key = r.type ? -r.client : r.client;
        EXPECT_EQ(static_cast<bool>(manager.get_decoder(kSchid, key)), r.accepted) << r.what;
        if (!r.accepted) {
            // A refused talker is not offered to the engine, so the volume and priority in its row
            // are not compared.
            EXPECT_EQ(playback.offeredCount(), 0u) << r.what;
            continue;
        }
        ASSERT_EQ(playback.started().size(), 1u) << r.what;
        EXPECT_FLOAT_EQ(playback.started()[0].volumeDb, r.volumeDb) << r.what;
        EXPECT_EQ(playback.started()[0].priority, r.priorityOut) << r.what;
    }
}

TEST_F(DecodeManagerTest, BufferingTimeFromJitter) {
    struct Row {
        const char* what;
        uint16_t client;
        int trailer;
        // Negative marks unreadable because 0 is a real deviation: it is the value the local test
        // row gets.
        double ownDeviation;  // < 0: unreadable
        double talkerDeviation;
        bool localTest;
        int bufferingMs;
        bool whisper;
    } rows[] = {
        {"sender's jitter byte", 20, 30, 2.5, -1, false, 40, false},
        {"nothing readable", 21, -1, -1, -1, false, 64, false},
        {"talker deviation known", 22, -1, 1.0, 12.0, false, 48, false},
        {"large deviations", 23, -1, 100.0, 300.0, false, 250, false},
        {"local test mode ignores own", 24, 3, 99.0, -1, true, 4, false},
        {"whisper talker's deviation", 25, -1, 1.0, 12.0, false, 48, true},
    };
    for (const Row& r : rows) {
        VoiceTalkerSettings t;
        t.known = true;
        t.volumeModifierDb = 0.0f;
        // The local test's own connection adds no jitter, whatever its statistics say.
        if (r.localTest) t.ownPingDeviationMs = 0.0;
        else if (r.ownDeviation >= 0) t.ownPingDeviationMs = r.ownDeviation;
        if (r.talkerDeviation >= 0) t.talkerPingDeviationMs = r.talkerDeviation;
        Datagram d = packetFrom(r.client, 1, r.whisper ? 1 : 0);
        d.trailer = r.trailer;
        float volume;
        int buffering = -1;
        bool priority;
        const int key = r.whisper ? -r.client : r.client;
        // Asked directly, since the buffering time comes back through a reference. Clients 22 and
        // 25 have the same deviations, 1.0 and 12.0, and both must get 48, one under key 22 and
        // the other under -25.
        ASSERT_TRUE(manager.accept_talker(key, *build(d), t, volume, buffering, priority)) << r.what;
        EXPECT_EQ(buffering, r.bufferingMs) << r.what;
    }
}

TEST_F(DecodeManagerTest, EndOfTalkFromUnknownTalkerLeavesNothing) {
    knowClient(5, 0.0f);
    // No voice bytes means end of talk. Client 5 has no decoder yet, so the packet is dropped
    // before the engine is asked.
    send(packetFrom(5, 1, 0, {}));
    EXPECT_FALSE(manager.get_decoder(kSchid, 5));
    EXPECT_EQ(playback.offeredCount(), 0u);

    playback.setAccept(false);  // refused by the engine: nothing kept either
    send(packetFrom(5, 2));
    EXPECT_FALSE(manager.get_decoder(kSchid, 5));
    EXPECT_EQ(playback.offeredCount(), 1u);
}

TEST_F(DecodeManagerTest, RemoveAndClose) {
    knowClient(5, 0.0f);
    knowClient(6, 0.0f);
    send(packetFrom(5));
    send(packetFrom(6));
    EXPECT_FALSE(manager.remove_client(kSchid, 5, /*force=*/false)) << "still holds a packet";
    EXPECT_TRUE(manager.get_decoder(kSchid, 5));
    EXPECT_TRUE(manager.remove_client(kSchid, 5, /*force=*/true));
    EXPECT_FALSE(manager.get_decoder(kSchid, 5));
    EXPECT_TRUE(manager.remove_client(kSchid, 5, false)) << "an unknown key is reported, not fatal";
    EXPECT_FALSE(manager.has_both_streams(kSchid, 6));

    // Closing empties the decoder but leaves it registered; being empty, it can then be removed
    // without force, unlike client 5 above.
    manager.update_client(kSchid, 6, /*alsoWhisper=*/true);
    auto closed = manager.get_decoder(kSchid, 6);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->get_buffered_span(), 0);
    EXPECT_TRUE(manager.remove_client(kSchid, 6, false));

    send(packetFrom(7, 1, 1));
    manager.clear_clients(kSchid);
    EXPECT_EQ(manager.get_decoder(kSchid, -7)->get_buffered_span(), 0);
    // Each talker that goes is released in the engine, so its gain-control state goes with it.
    EXPECT_EQ(playback.released(), (std::vector<int>{6, -6, -7}));
}

TEST_F(DecodeManagerTest, MalformedPacketsAreCountedBeforeAnyDecoderExists) {
    knowClient(5, 0.0f);
    Datagram badCodec = packetFrom(5);
    badCodec.codec = 6;
    Datagram noFrames = packetFrom(5);
    noFrames.frameCount = 0;
    Datagram shortData = packetFrom(5, 1, 0, {1, 2});
    shortData.frameCount = 5;
    send(badCodec);
    send(noFrames);
    send(shortData);
    // One byte less than the shortest packet build writes: the codec sits at offset 15, so this
    // packet ends just before it and has to be passed in by hand.
    const uint8_t header[15] = {};
    manager.on_voice_packet(kSchid, &connection, std::make_unique<IncomingPacket>(header, sizeof header), talkers[5]);
    EXPECT_FALSE(manager.get_decoder(kSchid, 5));
    EXPECT_EQ(playback.offeredCount(), 0u);
    EXPECT_EQ(manager.dropped(VoiceDropReason::UnknownCodec), 1u);
    EXPECT_EQ(manager.dropped(VoiceDropReason::NoFrames), 1u);
    EXPECT_EQ(manager.dropped(VoiceDropReason::DataShorterThanFrames), 1u);
    EXPECT_EQ(manager.dropped(VoiceDropReason::TooShortForHeader), 1u);
}

// A server that names a new talker in every packet gets decoders up to the cap; the others are
// dropped and counted, and a talker that ends makes room for the next.
TEST_F(DecodeManagerTest, TalkersPerConnectionAreCapped) {
    const size_t cap = DecodeManager::kMaxTalkersPerConnection;
    // Starts at 2 to keep clear of client 0 and the own client, which are accepted even when
    // unknown. Twice the cap is sent: with a cap of 3, ids 2 to 7 would arrive, 2 to 4 get
    // decoders and 5 to 7 be dropped, so 2 + cap is the first one refused.
    for (uint16_t id = 2; id < 2 + 2 * cap; ++id) {
        knowClient(id, 0.0f);
        send(packetFrom(id));
    }
    EXPECT_EQ(playback.started().size(), cap);
    EXPECT_TRUE(manager.get_decoder(kSchid, 2));
    EXPECT_FALSE(manager.get_decoder(kSchid, static_cast<int>(2 + cap)));
    EXPECT_EQ(manager.dropped(VoiceDropReason::TooManyTalkers), cap);
    send(packetFrom(2, 2));  // a known talker still plays
    EXPECT_EQ(manager.get_decoder(kSchid, 2)->get_buffered_span(), 120);

    ASSERT_TRUE(manager.remove_client(kSchid, 3, /*force=*/true));
    send(packetFrom(static_cast<uint16_t>(2 + cap)));
    EXPECT_TRUE(manager.get_decoder(kSchid, static_cast<int>(2 + cap)));
    EXPECT_EQ(manager.dropped(VoiceDropReason::TooManyTalkers), cap);
}

TEST_F(DecodeManagerTest, ReceivingAndPlaybackThreadsShareDecoders) {
    // The network thread feeds three talkers while the audio thread pulls them and drops one now
    // and then; a decoder must never be destroyed under either thread.
    for (uint16_t id = 5; id < 8; ++id) knowClient(id, 0.0f);
    test_voice::OpusTalker talker(1);
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < 20; ++i) frames.push_back(talker.next());
    std::atomic<bool> done{false};
    std::thread network([&] {
        for (int i = 0; i < 300; ++i) {
            // i % 3 picks the client and i / 3 numbers its packets, so every client gets
            // consecutive ids: i = 7 is packet 2 of client 6.
            send(packetFrom(static_cast<uint16_t>(5 + i % 3), static_cast<uint16_t>(i / 3), 0, frames[static_cast<size_t>(i % 20)]));
        }
        done = true;
    });
    int pulls = 0, removed = 0;
    int64_t voiced = 0;
    auto pullAll = [&] {
        for (int key = 5; key < 8; ++key) {
            // The handle stays in this local while decode runs and the samples are read;
            // remove_client comes only afterwards.
            auto decoder = manager.get_decoder(kSchid, key);
            if (!decoder) continue;
            bool noVoice, bufferEmpty, waiting, talkEnded;
            int periods = 0, channels = 1;
            const int16_t* samples = decoder->decode(noVoice, bufferEmpty, waiting, talkEnded, periods, channels);
            EXPECT_GE(periods, 1);
            if (!noVoice) {
                for (int i = 0; i < periods * decoder->m_PeriodSizeInSamples * channels; ++i) voiced += samples[i] != 0;
            }
            // Drops the talker just pulled at every 40th pull. 40 is no multiple of 3, so the
            // drops move through the clients: pull 40 hits 5 and pull 80 hits 6, as long as no key
            // was skipped.
            if (++pulls % 40 == 0 && manager.remove_client(kSchid, key, /*force=*/true)) ++removed;
        }
    };
    while (!done) {
        pullAll();
        std::this_thread::yield();
    }
    // Guarantees a removal even if the network thread finished before the loop above ran once: 13
    // rounds of three make 39 pulls, and the next one is the 40th.
    for (int i = 0; i < 20; ++i) pullAll();
    network.join();
    // Both threads did their part: talkers were offered, decoded into sound and dropped meanwhile,
    // and every talker left is still served.
    EXPECT_GE(playback.offeredCount(), 3u);
    EXPECT_GT(pulls, 0);
    EXPECT_GT(voiced, 0) << "decoded voice came out";
    EXPECT_EQ(manager.dropped(VoiceDropReason::UnknownCodec), 0u);
    EXPECT_GE(removed, 1);
    for (int key = 5; key < 8; ++key) {
        if (auto decoder = manager.get_decoder(kSchid, key)) {
            EXPECT_EQ(decoder->m_SampleRate, 48000);
        }
    }
    playback.clear();
}
