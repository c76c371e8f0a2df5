// A scriptable stand-in for a server connection: tests set the client variables, ping deviations and
// modes it answers with, and read back what the sound side sent or reported. Thread-safe.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "soundlinks/sound_connection.h"
#include "corvelant_common_lib/src/errors/error_codes.h"

namespace sound_fakes {

// Read length rather than data.size(): with payloads switched off, data holds nothing while length
// and codec are still kept.
struct SentVoicePacket {
    std::vector<uint8_t> data;  // empty for an end-of-talk marker
    uint32_t length = 0;
    int codec = -1;
};

// The test scripts and reads from its own thread while the sound side may call the overrides from
// others, so both sides work on the same recorded state and one mutex guards it.
class FakeSoundConnection : public SoundConnection {
public:

    // Both ids default to 1 and stay fixed for the object's life. A test that runs several
    // connections side by side has to pass different ids to tell them apart.
    explicit FakeSoundConnection(uint64_t id = 1, uint16_t ownClientId = 1) : m_id(id), m_own_client_id(ownClientId) {}

    // --- scripting ---
    void setClientInt(uint16_t clientId, const std::string& property, int value);
    void setClientString(uint16_t clientId, const std::string& property, std::string value);
    void setConnectionDouble(uint16_t clientId, const std::string& property, double value);
    void setLocalTestOnly(bool on);
    void setCaptureState(SoundCaptureState state);
    void setConnectStatus(int status);
    void setPosition(uint16_t clientId, SoundPosition3D position);
    // When false, only lengths and codecs of sent packets are kept (no copy of the payload).
    void setKeepPayloads(bool keep);

    // --- observations ---
    std::vector<SentVoicePacket> sentPackets() const;
    // Returns a plain number, so a test that polls for progress need not copy the packet list.
    size_t sentCount() const;
    // The lists come back by value: the caller holds a snapshot that later callbacks do not
    // change.
    std::vector<int32_t> talkStates() const;
    std::vector<std::pair<uint16_t, bool>> talkStarts() const;
    std::vector<std::pair<uint16_t, bool>> talkStops() const;
    // A map holds one value per property name, so repeated reports of the same property cannot be
    // counted from it.
    std::map<std::string, int> selfVariables() const;
    int flushCount() const;
    int gracefulStopsFinished() const;

    // --- SoundConnection ---
    uint64_t getServerConnectionHandlerID() const override { return m_id; }
    uint16_t sendVoicePacket(const uint8_t* data, uint32_t length, int codec) override;
    SoundCaptureState getCaptureState(bool transmitting) override;
    void captureDeviceLost() override;
    void setCaptureTalkState(int32_t state) override;
    uint16_t getClientID() const override { return m_own_client_id; }
    uint16_t getClientVariableAsInt(uint16_t clientId, const std::string& property, int& value) const override;
    uint16_t getClientVariableAsString(uint16_t clientId, const std::string& property,
                                       std::string& value) const override;
    uint16_t getConnectionVariableAsDouble(uint16_t clientId, const std::string& property,
                                           double& value) const override;
    bool isLocalTestOnly() const override;
    uint64_t getConnectionInfoValue() const override;
    void finishGracefulStop() override;
    uint16_t getConnectStatus(int& status) const override;
    void getInfos3D(SoundPosition3D& position, uint16_t clientId) const override;
    void onTalkStarted(uint16_t clientId, bool whisper) override;
    void onTalkStatusChanged(uint16_t clientId, bool whisper) override;
    void setClientSelfVariableAsInt(const std::string& property, int value) override;
    void flushClientSelfUpdates() override;
    uint16_t activateCaptureDevice() override;
    uint16_t playbackDeviceLost() override;
    uint16_t playbackDeviceRestored() override;

    // Graceful-stop time answered by getConnectionInfoValue.
    void setGracefulStopTime(uint64_t ms);

private:
    using Key = std::pair<uint16_t, std::string>;

    // The two ids are const, which is why their getters can read them without taking the mutex.
    const uint64_t m_id;
    const uint16_t m_own_client_id;
    // Mutable so that the const observers and const getters can lock it too.
    mutable std::mutex m_mutex;
    // Values are keyed by client id and property name together, in one map per type. The same name
    // may therefore carry different values for different clients.
    std::map<Key, int> m_ints;
    std::map<Key, std::string> m_strings;
    std::map<Key, double> m_doubles;
    std::map<uint16_t, SoundPosition3D> m_positions;
    bool m_local_test_only = false;
    bool m_keep_payloads = true;
    SoundCaptureState m_capture_state;
    int m_connect_status = 4;
    uint64_t m_graceful_stop_ms = 0;
    // No method is declared for clearing the records, so a test with several phases notes a count
    // beforehand and compares with it.
    std::vector<SentVoicePacket> m_sent;
    size_t m_sent_count = 0;
    std::vector<int32_t> m_talk_states;
    // The pair has the types of onTalkStarted's parameters, the client id and then the whisper
    // flag.
    std::vector<std::pair<uint16_t, bool>> m_talk_starts;
    std::vector<std::pair<uint16_t, bool>> m_talk_stops;
    std::map<std::string, int> m_self_variables;
    int m_flushes = 0;
    int m_graceful_finished = 0;
};

}  // namespace sound_fakes
