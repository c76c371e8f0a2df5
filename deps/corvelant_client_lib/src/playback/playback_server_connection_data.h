// The playback data of one server connection: its part of the mixing tree (normal and priority
// voices under a voice group, wave files, all under a top mixer), the talkers being heard, the wave
// files playing, the playback settings, priority ducking, the per-talker gain-control registry and
// the 3D listener.
//
// The recursive mutex guards the tree, the sets and the settings; the audio thread holds it while
// rendering (and hands it down so talkers release one level around the application's callback),
// the housekeeping thread while collecting. Talk-status notifications and forced decoder
// retirement happen outside it.
//
// While a render pass runs, its mixers hold plain pointers to the talkers' channels, and a talker
// may be inside the application's callback with the mutex released. So no talker is deleted during
// a pass: collect leaves finished talkers for its next run, and stop retires talkers (they render
// nothing more) and leaves them to the end of the pass, which deletes them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "apm/corve_apm.h"
#include "soundmix/genericsoundchannel.h"

class SoundConnection;

namespace com::corvelant::audio::playback {

class Sender_Data;
class Wave_Play_Data;

using MixedVoiceEditCallback = std::function<void(short* samples, int frames, int channels,
                                                  const uint32_t* channelSpeakers, uint32_t* fillMask)>;
// (connection id, talker key, force) -> removed; the decode manager's retirement of a decoder.
using RemoveClientFunction = std::function<bool(uint64_t connectionId, int talkerKey, bool force)>;

class Server_Connection_Data {
public:
    static constexpr int kMaxWaveFiles = 10;

    Server_Connection_Data(SoundConnection* connection, int32_t mixingRate, RemoveClientFunction removeClient,
                           MixedVoiceEditCallback mixedEdit = nullptr);
    ~Server_Connection_Data();
    Server_Connection_Data(const Server_Connection_Data&) = delete;
    Server_Connection_Data& operator=(const Server_Connection_Data&) = delete;

    void addSender(Sender_Data* sender, bool priority);  // takes ownership
    void renderMix(int16_t* out, int frames, const SpeakerChannelInfo* speakers, uint32_t* fillMask);
    void collect(std::list<Sender_Data*>& finished, std::set<SoundConnection*>& drain);
    [[nodiscard]] uint16_t getValue(const std::string& key, float* value);
    [[nodiscard]] uint16_t setValue(const std::string& key, const std::string& value);
    void dropGainControl(int32_t talkerKey);
    void setPriorityDucking(float factor);
    void setClientPriority(uint16_t clientId, bool priority);
    void setClientVolume(uint16_t clientId, float factor);
    void setClient3DPosition(uint16_t clientId, const Vector3& position);
    void setListener(const Vector3* position, const Vector3* forward, const Vector3* up);
    void set3DSettings(float distanceFactor, float rolloffScale);
    void setDuckingActive(bool active);
    void stop();
    void reopen();
    bool isClosing();
    bool isIdle();

    bool newWaveHandle(bool loop, uint64_t& handle);
    void insertWave(uint64_t handle, std::unique_ptr<Wave_Play_Data> wave);
    void closeWave(uint64_t handle);
    void pauseWave(uint64_t handle, bool pause);
    void setWave3DPosition(uint64_t handle, const Vector3* position);

    // For the talkers and wave files of this connection.
    std::recursive_mutex& mutex() { return m_mutex; }
    SoundConnection* connection() const { return m_connection; }
    GenericSoundChannelMixer& waveMixer() { return m_wave_mixer; }
    int32_t mixingRate() const { return m_mixing_rate; }
    int monoSpeakerDestination() const { return m_normal_mixer.getMonoSpeakerDestination(); }
    bool agcEnabled() const { return m_agc.load(); }
    bool comfortNoiseEnabled() const { return m_comfort_noise_enabled.load(); }
    float comfortNoiseVolumeDb() const { return m_comfort_noise_volume_db.load(); }
    void addFinished(Sender_Data* sender) { m_finished.push_back(sender); }
    bool removeClient(int32_t talkerKey);
    void detachSenderChannel(Sender_Data& sender);

    // For tests.
    GenericSoundChannelMixer& voiceGroupMixer() { return m_voice_group_mixer; }
    GenericSoundChannelMixer& normalMixer() { return m_normal_mixer; }
    const SoundRender3DInfo& listener() const { return m_listener; }
    size_t senderCount() const { return m_sender_count.load(); }
    size_t gainControlCount();
    size_t waveCount();

private:
    void applyVoiceVolume();
    void removePriorityChannel(GenericSoundChannel& channel);
    // Under the mutex: deletes the talker now, or at the end of the running render pass.
    void disposeSender(Sender_Data* sender);

    GenericSoundChannelMixer m_normal_mixer;
    GenericSoundChannelMixer m_priority_mixer;
    GenericSoundChannelMixer m_voice_group_mixer;
    GenericSoundChannelMixer m_wave_mixer;
    GenericSoundChannelMixer m_top_mixer;
    std::atomic<float> m_priority_ducking{1.0f};
    float m_volume_modifier_db = 0.0f;
    float m_ducking_db = 0.0f;
    float m_volume_factor = 1.0f;
    float m_ducking_factor = 1.0f;
    std::atomic<bool> m_agc{true};
    std::recursive_mutex m_mutex;
    SoundRender3DInfo m_listener;
    SoundConnection* m_connection;
    RemoveClientFunction m_remove_client;
    int32_t m_mixing_rate;
    std::set<Sender_Data*> m_senders;
    std::atomic<size_t> m_sender_count{0};
    std::list<Sender_Data*> m_finished;
    int32_t m_render_passes = 0;          // render passes running (the mutex may be released inside)
    std::vector<Sender_Data*> m_retired;  // stopped during a pass; deleted when no pass runs
    std::map<uint64_t, std::unique_ptr<Wave_Play_Data>> m_waves;
    uint64_t m_handle_counter = 0;
    bool m_closing = false;
    int32_t m_number_sending_priority_speakers = 0;
    bool m_ducking_active = false;
    std::atomic<bool> m_comfort_noise_enabled{false};
    std::atomic<float> m_comfort_noise_volume_db{-60.0f};
    std::map<int32_t, std::shared_ptr<I_Corve_Apm>> m_gain_controls;
};

}  // namespace com::corvelant::audio::playback
