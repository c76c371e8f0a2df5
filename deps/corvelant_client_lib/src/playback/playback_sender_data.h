// One talker heard on a server connection: the leaf channel of the talker in the connection's
// mixing tree and its fill callback. Each fill pulls decoded periods from the talker's decoder
// (after a short pre-buffer), runs the optional per-talker gain control, resamples to the mixing
// rate, offers the samples to the application and converts them into the device's speaker layout;
// when the talk is over it asks for deactivation and enters the owner's finished list.
// Runs on the playback device's audio thread under the owner's recursive playback lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "apm/corve_apm.h"
#include "playback/playback_sample_buffer_data.h"
#include "soundmix/genericsoundchannel.h"

class DecodeBase;
class GenericChannelConverter;

namespace com::corvelant::audio::playback {

class Server_Connection_Data;

using VoiceDataCallback = std::function<void(short* samples, int frames, int channels)>;

class Sender_Data {
public:
    static constexpr int32_t kMaxFillFrames = 81920;

    Sender_Data(Server_Connection_Data* owner, std::shared_ptr<DecodeBase> decoder, int32_t talkerKey, bool priority,
                float volume, int32_t mixingRate, int32_t prebufferMs);
    ~Sender_Data();
    Sender_Data(const Sender_Data&) = delete;
    Sender_Data& operator=(const Sender_Data&) = delete;

    void setVoiceDataCallback(VoiceDataCallback callback) { m_voice_callback.swap(callback); }
    void render(int16_t* out, int frames, int outChannels, const uint32_t* channelSpeakers, uint32_t* fillMask,
                const SoundRender3DInfo* listener, const SpeakerChannelInfo* speakers, PlaybackLock* lock);
    bool fillbuffer(int16_t* buffer, int frames, RunList& blocks, int maxChannels);
    void detachChannel();
    void notifyTalkStopped();

    GenericComplexSoundChannelContent& channel() { return *m_channel; }
    int32_t talkerKey() const { return m_talker_key; }
    bool priority() const { return m_priority; }
    void setPriority(bool priority) { m_priority = priority; }
    int32_t prebufferTarget() const { return m_prebuffer_target; }
    void setDropGainControl(bool drop) { m_drop_gain_control = drop; }
    bool dropGainControl() const { return m_drop_gain_control; }
    void setGainControl(std::weak_ptr<I_Corve_Apm> apm) { m_gain_control = std::move(apm); }
    // Under the owner's mutex: taken out of the connection during a render pass; renders nothing more.
    void retire() { m_retired = true; }

private:
    bool convertChannels(int frames, const int16_t* samples, int channels, int16_t* out,
                         const SpeakerChannelInfo* speakers, uint32_t* fillMask);
    void gainControl(int16_t* samples, int frames, int rate);

    Server_Connection_Data* m_owner;
    std::shared_ptr<DecodeBase> p_decoder;
    Sample_Buffer_Data m_sample_buffer;
    int32_t m_talker_key;
    uint64_t m_activity = 0;
    bool m_priority;
    std::unique_ptr<GenericComplexSoundChannelContent> m_channel;
    int32_t m_mixing_rate;
    int32_t m_prebuffer_target;
    int32_t m_prebuffer_waited = 0;
    VoiceDataCallback m_voice_callback;
    std::unique_ptr<GenericChannelConverter> m_converter;
    bool m_drop_gain_control = false;
    bool m_retired = false;  // under the owner's mutex
    std::weak_ptr<I_Corve_Apm> m_gain_control;
    std::vector<int16_t> m_work;       // frames x 2 of the current fill
    std::vector<float> m_gain_scratch;  // one decode step as float
    RunList m_blocks;
};

}  // namespace com::corvelant::audio::playback
