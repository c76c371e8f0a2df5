// Wave files, 3D client positions and client volumes of a connection: what is refused without a
// playback device, a connection or a tree, what is stored in the tree, and the volume clamp that
// keeps every modifier within what the playback engine takes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "chanclients/chanclients.h"
#include "chanclients/property_tables.h"
#include "decoding/decodemanagerclient.h"
#include "handler_fixture.h"
#include "playback/genericplayback.h"
#include "corvelant_common_lib/src/errors/error_codes.h"

class ServerConnectionHandlerSoundPeer {
public:
    static void dropTree(ServerConnectionHandler& h) {
        std::lock_guard<std::recursive_mutex> guard(h.m_handlerLock);
        h.m_pChanClients.reset();
    }
};

namespace {
using com::corvelant::audio::playback::GenericPlayback;

class HandlerWave3D : public HandlerConnect {
protected:
    // Connected, with talker 5 in the own channel.
    std::shared_ptr<ServerConnectionHandler> withTalker() {
        auto handler = connected();
        handler->dispatchCommandText("notifycliententerview cfid=0 ctid=1 reasonid=0 clid=5 client_nickname=Bob",
                                     nullptr, 0, 0);
        return handler;
    }
    // A playback engine of the test's own (no housekeeping thread) as the handler's device.
    void attach(ServerConnectionHandler& handler) {
        ASSERT_EQ(m_playback.registerDevice(&handler), 0u);
        handler.attachPlayback(&m_playback, &m_decoder);
        m_attached = &handler;
    }
    void TearDown() override {
        if (m_attached) (void)m_playback.unregisterDevice(m_attached);
        HandlerConnect::TearDown();
    }
    static Vector3D position(ServerConnectionHandler& handler, uint16_t client) {
        SoundPosition3D at;
        static_cast<SoundConnection&>(handler).getInfos3D(at, client);
        return {at.x, at.y, at.z};
    }
    static double volume(ServerConnectionHandler& handler, uint16_t client) {
        std::string text;
        EXPECT_EQ(static_cast<SoundConnection&>(handler).getClientVariableAsString(client, "client_volume_modificator", text),
                  0u);
        return std::stod(text);
    }

    GenericPlayback m_playback{{}, {}, GenericPlayback::Options{monotonicMilliseconds, 10, /*startThread=*/false}};
    DecodeManagerClient m_decoder{&m_playback};
    ServerConnectionHandler* m_attached = nullptr;
};

TEST_F(HandlerWave3D, WithoutPlaybackDeviceWaveCallsAreRefusedAndPositionsStored) {
    auto handler = withTalker();
    uint64_t waveHandle = 77;
    const Vector3D at{1, 2, 3};
    EXPECT_EQ(handler->playWaveFile("/no/such.wav"), 2309u);
    EXPECT_EQ(handler->playWaveFileHandle("/no/such.wav", false, nullptr), 1542u);
    // No output hardware: nothing is played, quietly, and the handle stays the caller's.
    EXPECT_EQ(handler->playWaveFileHandle("/no/such.wav", false, &waveHandle), 0u);
    EXPECT_EQ(waveHandle, 77u);
    ASSERT_EQ(handler->setClientSelfVariableAsString(prop::CLIENT_OUTPUT_HARDWARE, "1"), 0u);
    EXPECT_EQ(handler->playWaveFileHandle("/no/such.wav", false, &waveHandle), 2309u);
    EXPECT_EQ(handler->pauseWaveFileHandle(1, true), 2309u);
    EXPECT_EQ(handler->closeWaveFileHandle(1), 2309u);
    EXPECT_EQ(handler->set3DWaveAttributes(1, &at), 2309u);

    EXPECT_EQ(handler->set3DClientAttributes(5, &at), 2309u);
    EXPECT_EQ(handler->set3DClientAttributes(5, nullptr), 2309u);  // keeps the stored one
    const Vector3D stored = position(*handler, 5);
    EXPECT_EQ(stored.x + stored.y * 10 + stored.z * 100, 321.0f);
    EXPECT_EQ(handler->set3DClientAttributes(9, &at), cverr::invalid_client_id);
    EXPECT_EQ(handler->setClientVolumeModifier(9, 3.0f), cverr::invalid_client_id);
    EXPECT_EQ(handler->setClientVolumeModifier(5, 12.5f), 0u);  // stored for the device to come
    EXPECT_DOUBLE_EQ(volume(*handler, 5), 12.5);
}

TEST_F(HandlerWave3D, ClientVolumeIsClampedToWhatThePlaybackTakes) {
    auto handler = withTalker();
    ASSERT_NO_FATAL_FAILURE(attach(*handler));
    struct Case {
        float given;
        double stored;
    } cases[] = {
        {55.0f, 30.0}, {35.0f, 30.0}, {30.0f, 30.0}, {12.5f, 12.5}, {0.0f, 0.0},
        {-30.0f, -30.0}, {-100.0f, -30.0}, {std::numeric_limits<float>::quiet_NaN(), 30.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(handler->setClientVolumeModifier(5, c.given), 0u) << c.given;
        EXPECT_DOUBLE_EQ(volume(*handler, 5), c.stored) << c.given;
    }
}

TEST_F(HandlerWave3D, WithPlaybackDeviceCallsReachTheEngine) {
    auto handler = withTalker();
    ASSERT_NO_FATAL_FAILURE(attach(*handler));
    ASSERT_EQ(handler->setClientSelfVariableAsString(prop::CLIENT_OUTPUT_HARDWARE, "1"), 0u);
    const Vector3D at{4, 5, 6};
    uint64_t waveHandle = 77;
    EXPECT_EQ(handler->playWaveFile("/no/such.wav"), 2051u);  // the engine's "file not found"
    EXPECT_EQ(handler->playWaveFileHandle("/no/such.wav", true, &waveHandle), 2051u);
    EXPECT_EQ(waveHandle, 77u);
    // Handles the engine never handed out change nothing.
    EXPECT_EQ(handler->pauseWaveFileHandle(12345, true), 0u);
    EXPECT_EQ(handler->set3DWaveAttributes(12345, &at), 0u);
    EXPECT_EQ(handler->set3DWaveAttributes(12345, nullptr), cverr::invalid_parameter);
    EXPECT_EQ(handler->closeWaveFileHandle(12345), 0u);
    EXPECT_EQ(handler->set3DClientAttributes(5, &at), 0u);
    EXPECT_EQ(position(*handler, 5).z, 6.0f);
}

TEST_F(HandlerWave3D, ClientAttributesNeedAnEstablishedConnectionWithItsTree) {
    auto idle = make();
    const Vector3D at{1, 1, 1};
    EXPECT_EQ(idle->set3DClientAttributes(5, &at), cverr::not_connected);
    EXPECT_EQ(idle->setClientVolumeModifier(5, 1.0f), cverr::not_connected);

    auto handler = withTalker();
    ServerConnectionHandlerSoundPeer::dropTree(*handler);
    EXPECT_EQ(handler->set3DClientAttributes(5, &at), cverr::not_connected);
    EXPECT_EQ(handler->setClientVolumeModifier(5, 1.0f), cverr::not_connected);
}
}  // namespace
