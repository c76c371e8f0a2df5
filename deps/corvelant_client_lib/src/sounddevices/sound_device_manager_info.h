// What the sound device manager knows of one device of one mode: which directions it offers, which
// it is the default of, the format of each open direction, and the per-direction states through
// which samples flow while it is open.
//
// The record is changed only under the manager's writer lock. The data paths (fill a playback
// block, deliver a captured block) run on a plug-in's audio thread on copies of the shared state
// pointers taken under the reader lock, so closing a direction never pulls a state from under a
// running data path. One playback state is used by one audio thread at a time.
//
// Playback path: the mix is always 48 kHz 16-bit in the device's speaker layout; it is written
// straight into the block (48 kHz, 16 bits), through a 2048-frame conversion buffer (48 kHz, other
// depth), or through the 2048-frame mix buffer and the resampler (other rates). After sound stops,
// a resampled device keeps getting silence for 480 frames, then "no sound" (2327).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "resampler/polyphase_resampler.h"
#include "soundbackend/cv3_sound_backend.h"
#include "soundconvert/genericchannelconverter.h"
#include "soundconvert/soundbufferconverter.h"
#include "soundprims/speakerchannelinfo.h"

class CaptureDeviceLink;
class PlaybackDeviceLink;

namespace com::corvelant::audio {

// Format of one open direction; immutable.
struct ModeInfoInstance {
    uint32_t m_open_id = 0;
    uint32_t m_sample_rate = 0;
    uint32_t m_channels = 0;  // set bits of the channel mask
    uint32_t m_bit_depth = 0;  // 8, 16, 24 or 32 (float)
    uint32_t m_channel_mask = 0;
};

struct Playback_State {
    static constexpr uint32_t kMixFrames = 2048;
    static constexpr uint32_t kSilenceLimit = 480;

    std::vector<int16_t> m_mix_buffer;  // 48 kHz frames waiting for the resampler
    uint32_t m_mix_frames = 0;
    std::vector<int16_t> m_convert_buffer;
    uint32_t m_resample_capacity = 0;
    std::vector<int16_t> m_resample_buffer;
    std::unique_ptr<PolyphaseResampler> m_resampler;
    std::unique_ptr<SoundBufferConverter> m_converter;  // 16 bits -> device depth
    SpeakerChannelInfo m_speakers;
    uint32_t m_silence_frames = kSilenceLimit;

    explicit Playback_State(uint32_t channel_mask) : m_speakers(channel_mask) {}
};

struct Capture_State {
    std::unique_ptr<SoundBufferConverter> m_converter;               // device depth -> 16 bits
    std::unique_ptr<GenericChannelConverter> m_channel_converter;    // more than 2 channels -> front stereo
};

struct Echo_State {
    uint32_t m_echo_id = 0;
    uint32_t m_sample_rate = 0;
    uint32_t m_channels = 0;
    std::unique_ptr<SoundBufferConverter> m_converter;  // echo depth -> 16 bits

    // Null when the depth is not one of 8, 16, 24, 32 or the channel count is 0.
    static std::shared_ptr<Echo_State> create(uint32_t echo_id, uint32_t channels, uint32_t bits, uint32_t rate);
};

class SoundDeviceManagerInfo {
public:
    static constexpr int MODE_PLAYBACK = 0;
    static constexpr int MODE_CAPTURE = 1;

    SoundDeviceManagerInfo(std::string name, int mode, bool is_default, bool not_enumerated);

    void addMode(int mode, bool is_default);
    bool isSupported(int mode) const { return m_info[mode].m_supported; }
    bool isOpen(int mode) const { return m_info[mode].m_open; }
    bool isDefault(int mode) const { return m_info[mode].m_is_default; }
    void setDefault(int mode, bool value) { m_info[mode].m_is_default = value; }
    bool isNotEnumerated() const { return m_not_enumerated; }
    const std::string& name() const { return m_name; }

    int channels(int mode) const;
    int sampleRate(int mode) const;
    uint32_t openId(int mode) const;

    // Bit depth must be 8, 16, 24 or 32 (the manager refuses others before this).
    void openMode(int mode, uint32_t open_id, uint32_t sample_rate, uint32_t channel_mask, uint32_t bit_depth);
    void closeMode(int mode);
    void setEchoState(std::shared_ptr<Echo_State> state) { m_echo_state = std::move(state); }
    const std::shared_ptr<Echo_State>& echoState() const { return m_echo_state; }

    void getPlaybackStates(std::shared_ptr<const ModeInfoInstance>& instance,
                           std::shared_ptr<Playback_State>& state) const;
    void getCaptureStates(std::shared_ptr<const ModeInfoInstance>& instance, std::shared_ptr<Capture_State>& state,
                          std::shared_ptr<Echo_State>& echo) const;

    // Audio thread: fills the block's frames in the device format. 0 on success (block filled),
    // 2307 for a stale open id or a closed device, 2327 when there is nothing to play, or the
    // playback manager's code.
    static uint32_t acquirePlaybackData(PlaybackDeviceLink& playback, const std::string& mode_id,
                                        const std::string& device_id, SoundBackendBlock& block,
                                        const std::shared_ptr<const ModeInfoInstance>& instance,
                                        const std::shared_ptr<Playback_State>& state);
    // Audio thread: converts the block (and its echo reference) and posts a capture job. 0, or 2318
    // for a stale open id or a closed device (nothing posted).
    static uint32_t deliverCaptureData(CaptureDeviceLink& capture, const std::string& mode_id,
                                       const std::string& device_id, const SoundBackendBlock& captured,
                                       const SoundBackendBlock* echo,
                                       const std::shared_ptr<const ModeInfoInstance>& instance,
                                       const std::shared_ptr<Capture_State>& state,
                                       const std::shared_ptr<Echo_State>& echo_state);

private:
    struct ModeInfo {
        bool m_open = false;
        bool m_is_default = false;
        bool m_supported = false;
        std::shared_ptr<const ModeInfoInstance> m_instance;
    };

    void initPlaybackBuffers(const ModeInfoInstance& instance);

    std::string m_name;
    ModeInfo m_info[2];
    bool m_not_enumerated;
    std::shared_ptr<Playback_State> m_playback_state;
    std::shared_ptr<Capture_State> m_capture_state;
    std::shared_ptr<Echo_State> m_echo_state;
};

// Writes the zero line of the format into every channel not in `filled`, for all frames.
void silenceEmptyChannels(void* samples, int32_t frames, uint32_t channels, uint32_t bit_depth, uint32_t filled);

bool isSupportedBitDepth(uint32_t bits);

}  // namespace com::corvelant::audio
