// The pulled tree of playback sound channels. A fill request travels from a device's root mixer
// down to the leaves (talkers, wave files); every node applies its volume with fades, its optional
// edit callback, its optional 3D placement and its optional DSP, and reports the speaker channels it
// wrote in a fill mask so that silent channels cost nothing.
//
// Threads: a tree is filled on the thread serving the playback device. Structure changes never
// overlap a fill of the same tree; the owner of a subtree holds its recursive playback lock while it
// fills it and hands it down, and a channel releases one level of it only around the application's
// edit and post-process callbacks.
//
// Activity: only active channels are filled. A leaf that runs dry asks for deactivation during the
// fill and leaves the active set when the owner calls endFill() on the root after the pass, so the
// active set never changes in the middle of a pass. Auto-deactivating mixers follow their children.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "soundmix/render3d.h"
#include "soundprims/speakerchannelinfo.h"

namespace com::corvelant::audio {

using PlaybackLock = std::unique_lock<std::recursive_mutex>;

namespace playback {
// The signal-processing hook of a channel, run on the final result of each fill.
class I_Dsp {
public:
    virtual ~I_Dsp() = default;
    virtual void process(size_t count, int16_t* samples, int channelCount, uint32_t* fillMask) = 0;
    [[nodiscard]] virtual uint16_t setValue(const std::string& key, const std::string& value) = 0;
};
}  // namespace playback

using FillComplexCallback =
    std::function<void(int16_t* buffer, int frames, int channelCount, const uint32_t* channelSpeakers, uint32_t* fillMask,
                       const SoundRender3DInfo* listener, const SpeakerChannelInfo* speakers, PlaybackLock* lock)>;
using ChannelEditCallback = std::function<void(int16_t* buffer, int frames, int channelCount,
                                               const uint32_t* channelSpeakers, int sampleRate, uint32_t* fillMask)>;

class GenericSoundChannelMixer;

class GenericSoundChannel {
public:
    GenericSoundChannel(int sampleRate, int fadeTimeMs, bool autoDeactivate);
    virtual ~GenericSoundChannel();
    GenericSoundChannel(const GenericSoundChannel&) = delete;
    GenericSoundChannel& operator=(const GenericSoundChannel&) = delete;

    // False (nothing written, mask untouched) when inactive. `out` holds frames x layout channels.
    bool fill(int16_t* out, int frames, const SoundRender3DInfo* listener, const SpeakerChannelInfo* speakers,
              uint32_t* fillMask, bool fillSilence, PlaybackLock* lock = nullptr);

    // |volume| < 32. Fades over the fade time unless immediate.
    void setVolume(float volume, bool immediate);
    float getVolume() const { return m_TargetVolume; }
    float currentVolume() const { return m_CurrentVolume; }
    float volumeRate() const { return m_VolumeRate; }

    void setActive(bool active);
    bool isActive() const { return m_Active; }
    void requestDeactivate();
    virtual void endFill();

    // Position (0,0,0) removes the 3D placement. Returns 0.
    [[nodiscard]] uint16_t set3DPosition(const Vector3& position);
    void set3DRolloffCallback(Rolloff3DCallback callback);
    const Render3DState* render3D() const { return m_Render3D.get(); }

    void setEditCallback(ChannelEditCallback callback) { m_EditCallback.swap(callback); }
    void setPostProcessCallback(ChannelEditCallback callback) { m_PostProcessCallback.swap(callback); }
    void swapDsp(std::unique_ptr<playback::I_Dsp>& dsp) { m_Dsp.swap(dsp); }
    [[nodiscard]] uint16_t setDspValue(const std::string& key, const std::string& value) {
        return m_Dsp->setValue(key, value);
    }

    GenericSoundChannelMixer* parent() const { return p_Parent; }

protected:
    friend class GenericSoundChannelMixer;

    // Walks up the auto-deactivating ancestors after this channel changed to `active`.
    void propagate(bool active);

    float m_TargetVolume = 1.0f;
    float m_CurrentVolume = 1.0f;
    float m_VolumeRate = 0.0f;
    int32_t m_FadeTimeMs;
    int32_t m_SampleRate;
    std::unique_ptr<Render3DState> m_Render3D;
    bool m_Active = false;
    bool m_AutoDeactivate;
    bool m_DeactivatePending = false;
    FillComplexCallback m_FillComplexCallback;
    ChannelEditCallback m_EditCallback;
    ChannelEditCallback m_PostProcessCallback;
    Rolloff3DCallback m_Rolloff3DCallback;
    std::vector<int16_t> m_scratch;
    std::unique_ptr<playback::I_Dsp> m_Dsp;
    GenericSoundChannelMixer* p_Parent = nullptr;
};

class GenericSoundChannelMixer : public GenericSoundChannel {
public:
    // A mixer without auto-deactivation is active from the start and stays active.
    GenericSoundChannelMixer(int sampleRate, int fadeTimeMs, bool autoDeactivate);
    ~GenericSoundChannelMixer() override;

    bool addChannel(GenericSoundChannel* channel);
    bool removeChannel(GenericSoundChannel* channel);
    bool hasChannels() const { return !m_children.empty(); }
    bool hasActiveChild() const;

    void setMonoSpeakerDestination(int destination) { m_mono_speaker_destination = destination; }
    int getMonoSpeakerDestination() const { return m_mono_speaker_destination; }

    void endFill() override;

private:
    void mixChildren(int16_t* out, int frames, int channelCount, const uint32_t* channelSpeakers, uint32_t* fillMask,
                     const SoundRender3DInfo* listener, const SpeakerChannelInfo* speakers, PlaybackLock* lock);

    std::set<GenericSoundChannel*> m_children;
    std::vector<GenericSoundChannel*> m_active_children;
    std::vector<int16_t> m_mix;
    std::vector<int32_t> m_accumulator;
    std::vector<int32_t> m_writers;  // per output channel: children that wrote it so far
    int m_mono_speaker_destination = 2;
};

class GenericComplexSoundChannelContent : public GenericSoundChannel {
public:
    GenericComplexSoundChannelContent(FillComplexCallback fill, int sampleRate, int fadeTimeMs);
};

// Gain routines on interleaved blocks, exposed for tests. `channels` lists the written channels.
void applyConstantGain(int16_t* samples, int frames, int stride, const std::vector<int>& channels, float gain);
void applyRampedGain(int16_t* samples, int frames, int stride, const std::vector<int>& channels, float start,
                     float stepPerFrame);

}  // namespace com::corvelant::audio
