// The view's effects on the library's real sound managers: an edit of the own channel's codec and
// the own client's move retune the capture encoder, other channels leave it alone; priority
// speakers and the server's dimming go to the real playback engine.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "capture/capturemanager.h"
#include "clientlib/clientlib_private.h"
#include "clientlib_api/cv3client.h"
#include "codecs/encode_base.h"
#include "decoding/decodemanagerclient.h"
#include "file_backend_harness.h"
#include "packet/incoming_packet.h"
#include "playback/genericplayback.h"
#include "playback/playback_server_connection_data.h"
#include "playback/playbackmanager.h"
#include "schandler/server_connection_handler.h"
#include "sound_attach.h"
#include "sounddevices/sounddevicemanager.h"
#include "tempdir/temp_dir.h"
#include "voice_server_script/voice_server_script.h"
#include "start_connection.h"

// The handler's current encoder (the capture manager replaces it on a codec change) and the
// playback engine it hands received voice to.
class ServerConnectionHandlerViewPeer {
public:
    static EncodeBase* encoder(ServerConnectionHandler& h) {
        std::lock_guard<std::recursive_mutex> guard(h.m_codecLock);
        return h.m_pEncoder;
    }
    static com::corvelant::audio::playback::GenericPlayback* playback(ServerConnectionHandler& h) {
        std::lock_guard<std::recursive_mutex> guard(h.m_handlerLock);
        return h.m_pPlayBack;
    }
};

namespace {
using Peer = ServerConnectionHandlerViewPeer;
std::mutex g_lock;
std::condition_variable g_changed;
int g_status = 0;

std::string codecName(EncodeBase* encoder) {
    std::string name;
    if (!encoder || encoder->getConfigValue("name", name) != 0) return "none";
    return name;
}

// A voice datagram of `talker` as the transport delivers it: server header, voice header, data.
std::unique_ptr<IncomingPacket> voicePacket(uint16_t talker, uint8_t codec) {
    std::vector<uint8_t> bytes(8, 0);
    bytes.insert(bytes.end(), {0, 1, 0, 0, 7});  // packet id, type voice, flags, voice packet id
    bytes.push_back(static_cast<uint8_t>(talker >> 8));
    bytes.push_back(static_cast<uint8_t>(talker));
    bytes.push_back(codec);
    bytes.insert(bytes.end(), {1, 2, 3});
    return std::make_unique<IncomingPacket>(std::move(bytes), SourceEndpoint{}, 0);
}

// What the playback engine holds for the connection: talkers, and the volume of the voices that
// are not priority speakers (the priority dimming while one talks).
struct PlaybackState {
    size_t talkers = 0;
    float normalVolume = -1.0f;
};
PlaybackState playbackState(ServerConnectionHandler& h) {
    PlaybackState state;
    auto* playback = Peer::playback(h);
    if (!playback) return state;
    (void)playback->withData(&h, [&](com::corvelant::audio::playback::Server_Connection_Data& d) {
        state.talkers = d.senderCount();
        state.normalVolume = d.normalMixer().getVolume();
    });
    return state;
}

// A library connected to the scripted server with the file backend's devices open and attached;
// the own client 7 sits in channel 1, channel 2 exists.
class LibraryViewSound : public ::testing::Test {
protected:
    void start(voice_script::Faults faults = {}) {
        std::filesystem::create_directory(m_resources.file("soundbackends"));
        std::filesystem::create_symlink(cvtest::FileBackendHarness::path(),
                                        m_resources.file("soundbackends/file_linux64.so"));
        ASSERT_EQ(m_plugin.configure("step 1\ndevice mic capture\ndevice spk playback out=" +
                                     m_resources.file("out.wav") + "\ndefault capture mic\ndefault playback spk\n"),
                  0);
        m_factory.script = std::make_shared<voice_script::ServerScript>(faults);
        ClientLibPrivate::setTransportFactory(m_factory.make());
        {
            std::lock_guard<std::mutex> guard(g_lock);
            g_status = 0;
        }
        ClientUIFunctions ui{};
        ui.onConnectStatusChangeEvent = [](uint64_t, int status, unsigned) {
            std::lock_guard<std::mutex> guard(g_lock);
            g_status = status;
            g_changed.notify_all();
        };
        ClientUIFunctionsRare rare{};
        ASSERT_EQ(cv3client_initClientLib(&ui, &rare, 0, nullptr, m_resources.path().c_str()), 0u);
        m_initialised = true;
        ClientLibPrivate& library = *ClientLibPrivate::instance();
        SoundDeviceManager& devices = library.soundDeviceManager();
        const std::string mode = devices.get_default_mode(SoundDeviceManager::MODE_PLAYBACK);
        ASSERT_EQ(cv3client_spawnNewServerConnectionHandler(0, &m_id), 0u);
        ASSERT_EQ(library.getServerConnectionHandler(m_id, m_handler), 0u);
        ASSERT_NO_FATAL_FAILURE(openAndAttachSound(devices, *m_handler, mode));
        m_voice = codecName(Peer::encoder(*m_handler));

        ASSERT_NO_FATAL_FAILURE(startWithNewIdentity(m_id, 9987, "Alice"));
        std::unique_lock<std::mutex> guard(g_lock);
        ASSERT_TRUE(g_changed.wait_for(guard, std::chrono::seconds(20), [] { return g_status == 4; }));
    }
    void TearDown() override {
        if (!m_initialised) return;
        m_handler.reset();
        if (m_id) {
            EXPECT_EQ(cv3client_stopConnection(m_id, ""), 0u);
        }
        EXPECT_EQ(cv3client_destroyClientLib(), 0u);
        ClientLibPrivate::setTransportFactory(nullptr);
    }
    void send(const std::string& text) { m_handler->dispatchCommandText(text.c_str(), nullptr, 0, 0); }
    // Bob (5) enters the own channel as a priority speaker.
    void priorityBobEnters(uint64_t channel) {
        send("notifycliententerview cfid=0 ctid=" + std::to_string(channel) +
             " reasonid=0 clid=5 client_nickname=Bob client_input_hardware=1");
        send("notifyclientupdated clid=5 client_is_priority_speaker=1");
    }

    cvtest::TempDir m_resources;
    cvtest::FileBackendHarness m_plugin;
    voice_script::ScriptTransportFactory m_factory;
    bool m_initialised = false;
    uint64_t m_id = 0;
    std::shared_ptr<ServerConnectionHandler> m_handler;
    std::string m_voice;
};

TEST_F(LibraryViewSound, OwnChannelCodecRetunesTheCaptureEncoder) {
    ASSERT_NO_FATAL_FAILURE(start());
    ServerConnectionHandler& handler = *m_handler;

    // The own channel (1) changes codec: a new encoder of that codec and quality.
    send("notifychanneledited cid=1 reasonid=9 channel_codec=5 channel_codec_quality=3");
    EncodeBase* music = Peer::encoder(handler);
    ASSERT_TRUE(music);
    EXPECT_NE(codecName(music), m_voice);
    EXPECT_EQ(music->quality(), 3u);
    // Another channel's codec leaves it alone.
    send("notifychanneledited cid=2 reasonid=9 channel_codec=4 channel_codec_quality=10");
    EXPECT_EQ(Peer::encoder(handler), music);
    EXPECT_EQ(music->quality(), 3u);
    // The own client's move into that channel takes its codec.
    send("notifyclientmoved ctid=2 reasonid=0 clid=7");
    EXPECT_EQ(codecName(Peer::encoder(handler)), m_voice);
    EXPECT_EQ(Peer::encoder(handler)->quality(), 10u);

    // A priority speaker talks: the real playback engine takes the voice and dims the others by
    // the server's value.
    priorityBobEnters(2);
    send("notifyserveredited invokerid=0 invokername=S virtualserver_priority_speaker_dimm_modificator=-10");
    EXPECT_EQ(playbackState(handler).talkers, 0u);
    handler.onVoicePacket(voicePacket(5, 4));
    const PlaybackState talking = playbackState(handler);
    EXPECT_EQ(talking.talkers, 1u);
    EXPECT_NEAR(talking.normalVolume, 0.3162f, 1e-3f);
    send("notifyclientleftview cfid=2 ctid=0 reasonid=8 reasonmsg=x clid=5");
    EXPECT_EQ(handler.getConnectStatus(), 4);
}

// Infinities and NaNs for the priority dimming, in "initserver" or in a server edit, are refused
// and the dimming before stays; a priority speaker then talks and the connection lives on.
struct DimmingCase {
    const char* initial;             // in "initserver"
    std::vector<const char*> edits;  // then, in "notifyserveredited"
    float dimmedVolume;              // of the other voices while the priority speaker talks
};
class LibraryViewSoundDimming : public LibraryViewSound, public testing::WithParamInterface<DimmingCase> {};

TEST_P(LibraryViewSoundDimming, NonFiniteValuesAreRefused) {
    const DimmingCase& c = GetParam();
    voice_script::Faults faults;
    faults.priorityDimm = c.initial;
    ASSERT_NO_FATAL_FAILURE(start(faults));
    for (const char* value : c.edits)
        send(std::string("notifyserveredited invokerid=0 invokername=S virtualserver_priority_speaker_dimm_modificator=") +
             value);
    priorityBobEnters(1);
    m_handler->onVoicePacket(voicePacket(5, 4));
    const PlaybackState talking = playbackState(*m_handler);
    EXPECT_EQ(talking.talkers, 1u);
    EXPECT_NEAR(talking.normalVolume, c.dimmedVolume, 1e-3f);
    EXPECT_EQ(m_handler->getConnectStatus(), 4);
}

INSTANTIATE_TEST_SUITE_P(Values, LibraryViewSoundDimming,
                         testing::Values(DimmingCase{"nan", {}, 1.0f}, DimmingCase{"inf", {}, 1.0f},
                                         DimmingCase{"-18.0000", {"nan", "inf", "-inf", "-nan", "infinity"}, 0.1259f},
                                         DimmingCase{"-18.0000", {"-6.0206", "nan"}, 0.5f}));
}  // namespace
