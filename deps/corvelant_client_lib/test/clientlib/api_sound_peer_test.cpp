// The library with the file sound plug-in, connected over UDP to the loopback voice peer: opening
// both devices through the API tells the server about the hardware, a wave file played on the
// connection lands in the playback WAV, and the graceful end of playback closes the device,
// reports it and tells the server that the output is gone.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "clientlib/clientlib_private.h"
#include "clientlib_api/cv3client.h"
#include "file_backend_harness.h"
#include "playback/playbackmanager.h"
#include "schandler/server_connection_handler.h"
#include "start_connection.h"
#include "tempdir/temp_dir.h"
#include "voice_server_script/peer_server.h"
#include "wav_file.h"

namespace {
constexpr auto kHangBound = std::chrono::seconds(20);
std::mutex g_lock;
std::condition_variable g_changed;
int g_status = 0;
int g_shutdownsFinished = 0;

template <typename Pred>
bool waitFor(Pred pred) {
    std::unique_lock<std::mutex> guard(g_lock);
    return g_changed.wait_for(guard, kHangBound, pred);
}

bool peerSaw(voice_script::PeerServer& server, const std::string& command, const std::string& part) {
    return server.peer().waitFor([&] {
        for (const auto& c : server.peer().commands())
            if (c.rfind(command + " ", 0) == 0 && c.find(part) != std::string::npos) return true;
        return false;
    }, /*timeout_ms=*/20000);
}

TEST(LibrarySoundOnLoopbackPeer, DevicesWaveFileAndGracefulShutdownReachTheServerAndTheDevice) {
    cvtest::TempDir resources;
    std::filesystem::create_directory(resources.file("soundbackends"));
    std::filesystem::create_symlink(cvtest::FileBackendHarness::path(), resources.file("soundbackends/file_linux64.so"));
    cvtest::FileBackendHarness plugin;
    const std::string out = resources.file("out.wav");
    ASSERT_EQ(plugin.configure("step 1\ndevice mic capture\ndevice spk playback channels=1 out=" + out +
                               "\ndefault capture mic\ndefault playback spk\n"),
              0);
    // A quarter second of a 1 kHz tone.
    constexpr int kRate = 48000;
    std::vector<int16_t> tone(kRate / 4);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<int16_t>(std::lround(8000 * std::sin(2 * 3.14159265358979 * 1000 * i / kRate)));
    const std::string wave = resources.file("tone.wav");
    ASSERT_TRUE(writeWavFile(wave, WavFormat{kRate, 1, 16, 0}, tone.data(), static_cast<uint32_t>(tone.size())));

    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_status = 0;
        g_shutdownsFinished = 0;
    }
    voice_script::PeerServer server;
    ClientUIFunctions ui{};
    ui.onConnectStatusChangeEvent = [](uint64_t, int status, unsigned) {
        std::lock_guard<std::mutex> guard(g_lock);
        g_status = status;
        g_changed.notify_all();
    };
    ui.onPlaybackShutdownFinishedEvent = [](uint64_t) {
        std::lock_guard<std::mutex> guard(g_lock);
        ++g_shutdownsFinished;
        g_changed.notify_all();
    };
    ClientUIFunctionsRare rare{};
    ASSERT_EQ(cv3client_initClientLib(&ui, &rare, 0, nullptr, resources.path().c_str()), 0u);
    uint64_t id = 0;
    ASSERT_EQ(cv3client_spawnNewServerConnectionHandler(0, &id), 0u);
    ASSERT_NO_FATAL_FAILURE(startWithNewIdentity(id, server.port(), "Dora", "pw"));
    ASSERT_TRUE(waitFor([] { return g_status == 4; }));

    char* mode = nullptr;
    ASSERT_EQ(cv3client_getDefaultPlaybackMode(&mode), 0u);
    ASSERT_EQ(cv3client_openCaptureDevice(id, mode, nullptr), 0u);
    ASSERT_EQ(cv3client_openPlaybackDevice(id, mode, nullptr), 0u);
    cv3client_freeMemory(mode);
    EXPECT_TRUE(peerSaw(server, "clientupdate", "client_input_hardware=1"));
    EXPECT_TRUE(peerSaw(server, "clientupdate", "client_output_hardware=1"));

    // The wave plays as the device asks for blocks, until the connection has nothing left.
    std::shared_ptr<ServerConnectionHandler> handler;
    ClientLibPrivate& library = *ClientLibPrivate::instance();
    ASSERT_EQ(library.getServerConnectionHandler(id, handler), 0u);
    ASSERT_EQ(handler->playWaveFile(wave), 0u);
    const auto deadline = std::chrono::steady_clock::now() + kHangBound;
    while (!library.playbackManager().playback().isPlaybackFinished(handler.get())) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the wave never played out";
        ASSERT_EQ(plugin.control("step playback"), 0);
    }
    handler.reset();

    ASSERT_EQ(cv3client_beginGracefulPlaybackShutdown(id), 0u);
    ASSERT_TRUE(waitFor([] { return g_shutdownsFinished == 1; }));
    EXPECT_TRUE(peerSaw(server, "clientupdate", "client_output_hardware=0"));
    char* device = nullptr;
    EXPECT_EQ(cv3client_getCurrentPlaybackDevice(id, &device, nullptr), 2309u);

    // The device is closed: its WAV is complete and holds the tone.
    WavData played;
    std::string error;
    ASSERT_TRUE(readWavFile(out, played, error)) << error;
    ASSERT_EQ(played.format.bits, 16u);
    ASSERT_EQ(played.format.channels, 1u);
    const auto* samples = reinterpret_cast<const int16_t*>(played.bytes.data());
    size_t loud = 0;
    for (uint32_t i = 0; i < played.frames(); ++i)
        if (std::abs(samples[i]) > 1000) ++loud;
    // A 1 kHz sine is above a eighth of its peak for most of its samples.
    EXPECT_GT(loud, tone.size() / 2);

    ASSERT_EQ(cv3client_stopConnection(id, ""), 0u);
    EXPECT_EQ(cv3client_destroyClientLib(), 0u);
}
}  // namespace
