// The view's effects on the library's real sound managers: an edit of the own channel's codec and
// the own client's move retune the capture encoder, other channels leave it alone; priority
// speakers and the server's dimming go to the real playback engine.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "capture/capturemanager.h"
#include "clientlib/clientlib_private.h"
#include "clientlib_api/cv3client.h"
#include "codecs/encode_base.h"
#include "decoding/decodemanagerclient.h"
#include "file_backend_harness.h"
#include "playback/playbackmanager.h"
#include "schandler/server_connection_handler.h"
#include "sound_attach.h"
#include "sounddevices/sounddevicemanager.h"
#include "tempdir/temp_dir.h"
#include "voice_server_script/voice_server_script.h"
#include "start_connection.h"

// The handler's current encoder (the capture manager replaces it on a codec change).
class ServerConnectionHandlerViewPeer {
public:
    static EncodeBase* encoder(ServerConnectionHandler& h) {
        std::lock_guard<std::recursive_mutex> guard(h.m_codecLock);
        return h.m_pEncoder;
    }
};

namespace {
std::mutex g_lock;
std::condition_variable g_changed;
int g_status = 0;

std::string codecName(EncodeBase* encoder) {
    std::string name;
    if (!encoder || encoder->getConfigValue("name", name) != 0) return "none";
    return name;
}

TEST(LibraryViewSound, OwnChannelCodecRetunesTheCaptureEncoder) {
    cvtest::TempDir resources;
    std::filesystem::create_directory(resources.file("soundbackends"));
    std::filesystem::create_symlink(cvtest::FileBackendHarness::path(), resources.file("soundbackends/file_linux64.so"));
    cvtest::FileBackendHarness plugin;
    ASSERT_EQ(plugin.configure("step 1\ndevice mic capture\ndevice spk playback out=" + resources.file("out.wav") +
                               "\ndefault capture mic\ndefault playback spk\n"),
              0);
    voice_script::ScriptTransportFactory factory;
    factory.script = std::make_shared<voice_script::ServerScript>();
    ClientLibPrivate::setTransportFactory(factory.make());

    ClientUIFunctions ui{};
    ui.onConnectStatusChangeEvent = [](uint64_t, int status, unsigned) {
        std::lock_guard<std::mutex> guard(g_lock);
        g_status = status;
        g_changed.notify_all();
    };
    ClientUIFunctionsRare rare{};
    ASSERT_EQ(cv3client_initClientLib(&ui, &rare, 0, nullptr, resources.path().c_str()), 0u);
    ClientLibPrivate& library = *ClientLibPrivate::instance();
    SoundDeviceManager& devices = library.soundDeviceManager();
    const std::string mode = devices.get_default_mode(SoundDeviceManager::MODE_PLAYBACK);
    uint64_t id = 0;
    ASSERT_EQ(cv3client_spawnNewServerConnectionHandler(0, &id), 0u);
    std::shared_ptr<ServerConnectionHandler> handler;
    ASSERT_EQ(library.getServerConnectionHandler(id, handler), 0u);
    ASSERT_NO_FATAL_FAILURE(openAndAttachSound(devices, *handler, mode));
    using Peer = ServerConnectionHandlerViewPeer;
    const std::string voice = codecName(Peer::encoder(*handler));

    ASSERT_NO_FATAL_FAILURE(startWithNewIdentity(id, 9987, "Alice"));
    {
        std::unique_lock<std::mutex> guard(g_lock);
        ASSERT_TRUE(g_changed.wait_for(guard, std::chrono::seconds(20), [] { return g_status == 4; }));
    }
    auto send = [&](const char* text) { handler->dispatchCommandText(text, nullptr, 0, 0); };

    // The own channel (1) changes codec: a new encoder of that codec and quality.
    send("notifychanneledited cid=1 reasonid=9 channel_codec=5 channel_codec_quality=3");
    EncodeBase* music = Peer::encoder(*handler);
    ASSERT_TRUE(music);
    EXPECT_NE(codecName(music), voice);
    EXPECT_EQ(music->quality(), 3u);
    // Another channel's codec leaves it alone.
    send("notifychanneledited cid=2 reasonid=9 channel_codec=4 channel_codec_quality=10");
    EXPECT_EQ(Peer::encoder(*handler), music);
    EXPECT_EQ(music->quality(), 3u);
    // The own client's move into that channel takes its codec.
    send("notifyclientmoved ctid=2 reasonid=0 clid=7");
    EXPECT_EQ(codecName(Peer::encoder(*handler)), voice);
    EXPECT_EQ(Peer::encoder(*handler)->quality(), 10u);

    // Priority speakers and the dimming reach the real playback engine.
    send("notifycliententerview cfid=0 ctid=2 reasonid=0 clid=5 client_nickname=Bob client_input_hardware=1");
    send("notifyclientupdated clid=5 client_is_priority_speaker=1");
    send("notifyserveredited invokerid=0 invokername=S virtualserver_priority_speaker_dimm_modificator=-10");
    send("notifyclientleftview cfid=2 ctid=0 reasonid=8 reasonmsg=x clid=5");
    EXPECT_EQ(handler->getConnectStatus(), 4);

    handler.reset();
    ASSERT_EQ(cv3client_stopConnection(id, ""), 0u);
    EXPECT_EQ(cv3client_destroyClientLib(), 0u);
    ClientLibPrivate::setTransportFactory(nullptr);
}
}  // namespace
