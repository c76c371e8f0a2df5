// One microphone, two server connections (two tabs on two loopback voice servers): the second to
// open the capture takes the microphone over; when it closes its capture, the microphone goes back
// to the first, which tells its server that it has input hardware again and talks there again.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "clientlib_api/cv3client.h"
#include "file_backend_harness.h"
#include "start_connection.h"
#include "tempdir/temp_dir.h"
#include "voice_server_script/peer_server.h"
#include "wav_file.h"

namespace {
constexpr auto kHangBound = std::chrono::seconds(20);
std::mutex g_lock;
std::condition_variable g_changed;
std::vector<std::pair<uint64_t, int>> g_statuses;

bool waitForStatus(uint64_t id, int status) {
    std::unique_lock<std::mutex> guard(g_lock);
    const bool reached = g_changed.wait_for(guard, kHangBound, [&] {
        for (const auto& [h, s] : g_statuses)
            if (h == id && s == status) return true;
        return false;
    });
    if (!reached)
        for (const auto& [h, s] : g_statuses) ADD_FAILURE() << "handler " << h << " status " << s;
    return reached;
}

// How many "clientupdate" commands of `server` carry `part`.
size_t updatesWith(voice_script::PeerServer& server, const std::string& part) {
    size_t n = 0;
    for (const auto& c : server.peer().commands())
        if (c.rfind("clientupdate ", 0) == 0 && c.find(part) != std::string::npos) ++n;
    return n;
}
bool waitForUpdates(voice_script::PeerServer& server, const std::string& part, size_t count) {
    return server.peer().waitFor([&] { return updatesWith(server, part) >= count; }, /*timeout_ms=*/20000);
}
// Waits until `server` has received `more` voice packets beyond `from`.
bool waitForVoice(voice_script::PeerServer& server, size_t from, size_t more) {
    return server.peer().waitFor([&] { return server.peer().voicePackets().size() >= from + more; },
                                 /*timeout_ms=*/20000);
}

TEST(CaptureHandoverOnLoopbackPeers, TheMicrophoneGoesBackToTheFirstConnectionWhenTheSecondClosesIt) {
    cvtest::TempDir resources;
    std::filesystem::create_directory(resources.file("soundbackends"));
    std::filesystem::create_symlink(cvtest::FileBackendHarness::path(), resources.file("soundbackends/file_linux64.so"));
    constexpr int kRate = 48000;
    std::vector<int16_t> tone(kRate);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<int16_t>(std::lround(8000 * std::sin(2 * 3.14159265358979 * 300 * i / kRate)));
    const std::string wave = resources.file("talk.wav");
    ASSERT_TRUE(writeWavFile(wave, WavFormat{kRate, 1, 16, 0}, tone.data(), static_cast<uint32_t>(tone.size())));
    cvtest::FileBackendHarness plugin;
    ASSERT_EQ(plugin.configure("device mic capture in=" + wave + " loop=1\ndevice spk playback channels=1 out=" +
                               resources.file("out.wav") + "\ndefault capture mic\ndefault playback spk\n"),
              0);
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_statuses.clear();
    }
    voice_script::PeerServer first;
    ClientUIFunctions ui{};
    ui.onConnectStatusChangeEvent = [](uint64_t h, int status, unsigned error) {
        std::lock_guard<std::mutex> guard(g_lock);
        if (error != 0) ADD_FAILURE() << "handler " << h << " status " << status << " error " << error;
        g_statuses.emplace_back(h, status);
        g_changed.notify_all();
    };
    ClientUIFunctionsRare rare{};
    LibraryUp library;
    ASSERT_EQ(cv3client_initClientLib(&ui, &rare, 0, nullptr, resources.path().c_str()), 0u);
    uint64_t a = 0, b = 0;
    ASSERT_EQ(cv3client_spawnNewServerConnectionHandler(0, &a), 0u);
    ASSERT_EQ(cv3client_spawnNewServerConnectionHandler(0, &b), 0u);
    ASSERT_NO_FATAL_FAILURE(startWithNewIdentity(a, first.port(), "Tab one"));
    ASSERT_TRUE(waitForStatus(a, 4));
    // Each scripted server installs its own test root: the second starts once the first's
    // handshake is over.
    voice_script::PeerServer second;
    ASSERT_NO_FATAL_FAILURE(startWithNewIdentity(b, second.port(), "Tab two"));
    ASSERT_TRUE(waitForStatus(b, 4));

    char* mode = nullptr;
    ASSERT_EQ(cv3client_getDefaultCaptureMode(&mode), 0u);
    const std::string captureMode = mode;
    cv3client_freeMemory(mode);

    ASSERT_EQ(cv3client_openCaptureDevice(a, captureMode.c_str(), nullptr), 0u);
    ASSERT_TRUE(waitForUpdates(first, "client_input_hardware=1", 1));
    ASSERT_TRUE(waitForVoice(first, 0, 10)) << "the first connection never talked";

    // The second tab opens the microphone: it takes it over.
    ASSERT_EQ(cv3client_openCaptureDevice(b, captureMode.c_str(), nullptr), 0u);
    ASSERT_TRUE(waitForUpdates(first, "client_input_hardware=0", 1));
    ASSERT_TRUE(waitForUpdates(second, "client_input_hardware=1", 1));
    ASSERT_TRUE(waitForVoice(second, 0, 10)) << "the second connection never talked";

    // The second tab closes: the first has the microphone again and talks.
    ASSERT_EQ(cv3client_closeCaptureDevice(b), 0u);
    const size_t before = first.peer().voicePackets().size();
    EXPECT_TRUE(waitForUpdates(first, "client_input_hardware=1", 2)) << "the first connection's server never heard";
    EXPECT_TRUE(waitForVoice(first, before, 10)) << "the first connection does not talk again";
    char* device = nullptr;
    int isDefault = 0;
    ASSERT_EQ(cv3client_getCurrentCaptureDevice(a, &device, &isDefault), 0u);
    cv3client_freeMemory(device);

    ASSERT_EQ(cv3client_stopConnection(a, ""), 0u);
    ASSERT_EQ(cv3client_stopConnection(b, ""), 0u);
    library.up = false;
    EXPECT_EQ(cv3client_destroyClientLib(), 0u);
}
// Choosing another microphone while connected (the capture closes, the new one opens): the
// server hears the input hardware gone and back, and it is back once the change is done.
TEST(CaptureHandoverOnLoopbackPeers, ANewMicrophoneLeavesTheInputHardwareSetOnceItIsOpen) {
    cvtest::TempDir resources;
    std::filesystem::create_directory(resources.file("soundbackends"));
    std::filesystem::create_symlink(cvtest::FileBackendHarness::path(), resources.file("soundbackends/file_linux64.so"));
    cvtest::FileBackendHarness plugin;
    ASSERT_EQ(plugin.configure("device mic capture\ndevice mic2 capture\ndevice spk playback channels=1 out=" +
                               resources.file("out.wav") + "\ndefault capture mic\ndefault playback spk\n"),
              0);
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_statuses.clear();
    }
    voice_script::PeerServer server;
    ClientUIFunctions ui{};
    ui.onConnectStatusChangeEvent = [](uint64_t h, int status, unsigned) {
        std::lock_guard<std::mutex> guard(g_lock);
        g_statuses.emplace_back(h, status);
        g_changed.notify_all();
    };
    ClientUIFunctionsRare rare{};
    LibraryUp library;
    ASSERT_EQ(cv3client_initClientLib(&ui, &rare, 0, nullptr, resources.path().c_str()), 0u);
    uint64_t a = 0;
    ASSERT_EQ(cv3client_spawnNewServerConnectionHandler(0, &a), 0u);
    ASSERT_NO_FATAL_FAILURE(startWithNewIdentity(a, server.port(), "Tab one"));
    ASSERT_TRUE(waitForStatus(a, 4));
    char* mode = nullptr;
    ASSERT_EQ(cv3client_getDefaultCaptureMode(&mode), 0u);
    const std::string captureMode = mode;
    cv3client_freeMemory(mode);
    ASSERT_EQ(cv3client_openCaptureDevice(a, captureMode.c_str(), "mic"), 0u);
    ASSERT_TRUE(waitForUpdates(server, "client_input_hardware=1", 1));

    ASSERT_EQ(cv3client_closeCaptureDevice(a), 0u);
    ASSERT_EQ(cv3client_openCaptureDevice(a, captureMode.c_str(), "mic2"), 0u);
    ASSERT_TRUE(waitForUpdates(server, "client_input_hardware=1", 2));
    const auto commands = server.peer().commands();
    size_t lastFlag = 0;
    for (size_t i = 0; i < commands.size(); ++i)
        if (commands[i].find("client_input_hardware=") != std::string::npos) lastFlag = i;
    EXPECT_NE(commands[lastFlag].find("client_input_hardware=1"), std::string::npos) << commands[lastFlag];
    int flag = 0;
    EXPECT_EQ(cv3client_getClientSelfVariableAsInt(a, 8, &flag), 0u);
    EXPECT_EQ(flag, 1);

    ASSERT_EQ(cv3client_stopConnection(a, ""), 0u);
    library.up = false;
    EXPECT_EQ(cv3client_destroyClientLib(), 0u);
}
}  // namespace
