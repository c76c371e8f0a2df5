// Opens the default playback and capture devices of the library's sound manager for a handler and
// attaches them, as the library does once a connection is set up.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "capture/capturemanager.h"
#include "decoding/decodemanagerclient.h"
#include "playback/playbackmanager.h"
#include "schandler/server_connection_handler.h"
#include "sounddevices/sounddevicemanager.h"

// Call through ASSERT_NO_FATAL_FAILURE: a device that does not open fails the test.
inline void openAndAttachSound(SoundDeviceManager& devices, ServerConnectionHandler& handler, const std::string& mode) {
    PlaybackObjects playback;
    CaptureObjects capture;
    devices.lock_backends();
    const uint32_t playbackOpened = devices.open_playback_device(&handler, mode, "", &playback);
    const uint32_t captureOpened = devices.open_capture_device(&handler, 4, 7, mode, "", &capture);
    devices.unlock_backends();
    ASSERT_EQ(playbackOpened, 0u);
    ASSERT_EQ(captureOpened, 0u);
    handler.attachPlayback(playback.playback, playback.decode_manager);
    handler.attachCapture(capture.preprocessor, capture.encoder);
}
