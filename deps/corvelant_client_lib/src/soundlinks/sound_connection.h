// What the sound side (capture, encoders, decoding, playback) calls on one server connection.
// The server connection handler implements it; tests use the fake in testing/sound_fakes.
// Every call may take the connection's own locks: callers never hold an encoder's or decoder's lock
// across one.
#pragma once

#include <cstdint>
#include <string>

struct SoundCaptureState {
    int32_t testMode = 0;        // the connection's local test mode, 0 when off
    bool blockedByMute = false;  // the own input mute is the only reason not to send
    bool restart = false;        // voice targets changed; reported once
    bool allowed = false;        // voice may be sent now
};

struct SoundPosition3D {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

class SoundConnection {
public:
    virtual ~SoundConnection() = default;

    virtual uint64_t getServerConnectionHandlerID() const = 0;

    // One encoded voice frame (codec 0..5); no data with length 0 ends a talk period.
    // Returns a voice error code, which the encoders ignore.
    virtual uint16_t sendVoicePacket(const uint8_t* data, uint32_t length, int codec) = 0;

    virtual SoundCaptureState getCaptureState(bool transmitting) = 0;
    virtual void captureDeviceLost() = 0;
    virtual void setCaptureTalkState(int32_t state) = 0;  // 0 idle, 1 transmitting, 2 blocked by mute
    virtual uint16_t getClientID() const = 0;

    // Voice error codes: 0, 1794 not connected, 512 unknown client.
    [[nodiscard]] virtual uint16_t getClientVariableAsInt(uint16_t clientId, const std::string& property,
                                                          int& value) const = 0;
    [[nodiscard]] virtual uint16_t getClientVariableAsString(uint16_t clientId, const std::string& property,
                                                             std::string& value) const = 0;
    [[nodiscard]] virtual uint16_t getConnectionVariableAsDouble(uint16_t clientId, const std::string& property,
                                                                 double& value) const = 0;

    virtual bool isLocalTestOnly() const = 0;
    // Monotonic milliseconds at which a graceful stop began, 0 while none is under way.
    virtual uint64_t getConnectionInfoValue() const = 0;
    virtual void finishGracefulStop() = 0;
    [[nodiscard]] virtual uint16_t getConnectStatus(int& status) const = 0;
    virtual void getInfos3D(SoundPosition3D& position, uint16_t clientId) const = 0;

    virtual void onTalkStarted(uint16_t clientId, bool whisper) = 0;
    virtual void onTalkStatusChanged(uint16_t clientId, bool whisper) = 0;

    virtual void setClientSelfVariableAsInt(const std::string& property, int value) = 0;
    virtual void flushClientSelfUpdates() = 0;
    virtual uint16_t activateCaptureDevice() = 0;
    virtual uint16_t playbackDeviceLost() = 0;
    virtual uint16_t playbackDeviceRestored() = 0;
};
