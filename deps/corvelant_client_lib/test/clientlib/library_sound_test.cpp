// The library's sound managers: built from the resources folder at initialisation, shared by the
// handlers, and released again by a handler's destruction and the library's.
#include <gtest/gtest.h>

#include <filesystem>

#include "clientlib/clientlib_private.h"
#include "clientlib_api/cv3client.h"
#include "decoding/decodemanagerclient.h"
#include "file_backend_harness.h"
#include "capture/capturemanager.h"
#include "playback/playbackmanager.h"
#include "schandler/server_connection_handler.h"
#include "sound_attach.h"
#include "sounddevices/sounddevicemanager.h"
#include "tempdir/temp_dir.h"

namespace {
// Follows the sound managers from the library's initialisation to the release of its devices,
// first with no plug-in and then with the file plug-in linked into the resources folder. Each test
// initialises the library itself and destroys it at the end, so the next initialisation starts
// afresh. The state of the shared managers is read directly, before and after a handler is
// destroyed through the flat API.
TEST(LibrarySound, WithoutPluginsThereAreNoDevices) {
    cvtest::TempDir resources;
    std::filesystem::create_directory(resources.file("soundbackends"));
    for (const char* folder : {resources.path().c_str(), static_cast<const char*>(nullptr)}) {
        ClientUIFunctions ui{};
        ClientUIFunctionsRare rare{};
        ASSERT_EQ(cv3client_initClientLib(&ui, &rare, 0, nullptr, folder), 0u);
        ClientLibPrivate* library = ClientLibPrivate::instance();
        ASSERT_NE(library, nullptr);
        for (int direction : {SoundDeviceManager::MODE_PLAYBACK, SoundDeviceManager::MODE_CAPTURE})
            EXPECT_TRUE(library->soundDeviceManager().get_mode_list(direction).empty());
        uint64_t id = 0;
        ASSERT_EQ(cv3client_spawnNewServerConnectionHandler(0, &id), 0u);  // destroyed with the library
        EXPECT_EQ(cv3client_destroyClientLib(), 0u);
    }
}

// The managers belong to the library and outlive the handler, so they can be asked afterwards what
// it left behind.
TEST(LibrarySound, DestroyingAHandlerClosesItsDevices) {
    cvtest::TempDir resources;
    std::filesystem::create_directory(resources.file("soundbackends"));
    // The link must exist before the initialisation, which loads the backends from this folder.
    std::filesystem::create_symlink(cvtest::FileBackendHarness::path(), resources.file("soundbackends/file_linux64.so"));
    cvtest::FileBackendHarness plugin;
    ASSERT_EQ(plugin.configure("step 1\ndevice mic capture\ndevice spk playback out=" + resources.file("out.wav") +
                               "\ndefault capture mic\ndefault playback spk\n"),
              0);

    ClientUIFunctions ui{};
    ClientUIFunctionsRare rare{};
    ASSERT_EQ(cv3client_initClientLib(&ui, &rare, 0, nullptr, resources.path().c_str()), 0u);
    ClientLibPrivate& library = *ClientLibPrivate::instance();
    SoundDeviceManager& devices = library.soundDeviceManager();
    // The file backend serves both directions, so its playback mode also names the capture side
    // below.
    const std::string mode = devices.get_default_mode(SoundDeviceManager::MODE_PLAYBACK);
    ASSERT_FALSE(mode.empty());

    uint64_t id = 0;
    ASSERT_EQ(cv3client_spawnNewServerConnectionHandler(0, &id), 0u);
    {
        // Scoped so that the test's reference is gone before the destruction, which could
        // otherwise not end the handler.
        std::shared_ptr<ServerConnectionHandler> handler;
        ASSERT_EQ(library.getServerConnectionHandler(id, handler), 0u);
        ASSERT_NO_FATAL_FAILURE(openAndAttachSound(devices, *handler, mode));
    }
    // One open id for the microphone and one for the speaker; the checks that follow show that
    // both are really in use.
    EXPECT_EQ(devices.used_open_ids().size(), 2u);
    EXPECT_TRUE(library.playbackManager().hasMixer(mode, "spk"));
    EXPECT_TRUE(library.captureManager().is_device_used(mode, "mic"));

    ASSERT_EQ(cv3client_destroyServerConnectionHandler(id), 0u);
    EXPECT_TRUE(devices.used_open_ids().empty());
    EXPECT_FALSE(library.playbackManager().hasMixer(mode, "spk"));
    EXPECT_FALSE(library.captureManager().is_device_used(mode, "mic"));
    EXPECT_EQ(cv3client_destroyClientLib(), 0u);
}
}  // namespace
