// Point-source placement of a mono channel around the listener: distance attenuation (1 dB per unit
// of scaled distance beyond 0.09, silent beyond 20.09, or the application's rolloff), then speaker
// gains from the angle between the source and each speaker, gliding linearly from one fill to the
// next. Runs on the playback device's thread inside a channel's fill.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "soundprims/speakerchannelinfo.h"

namespace com::corvelant::audio {

struct Vector3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

// The listener of a connection.
struct SoundRender3DInfo {
    Vector3 position{0.0f, 0.0f, 0.0f};
    Vector3 forward{0.0f, 0.0f, 1.0f};
    Vector3 up{0.0f, 1.0f, 0.0f};
    float distanceFactor = 1.0f;
    float rolloffScale = 1.0f;
};

using Rolloff3DCallback = std::function<void(float distance, float* volume)>;

struct Render3DState {
    Vector3 position;
    std::vector<float> gains;  // per speaker, as used at the end of the previous fill
    Rolloff3DCallback rolloff;
};

// The source direction seen from the listener (the listener's rotations applied).
Vector3 listenerRelative(const Vector3& source, const SoundRender3DInfo& listener);
// Distance attenuation for distance d and distance factor k, before any rolloff callback.
float distanceAttenuation(float d, float k);
// Speaker gains of a source at `relative` (listener-relative) with attenuation a.
void speakerGains(const Vector3& relative, float a, const SpeakerChannelInfo& layout, std::vector<float>& gains);

// Writes all channels of `frames` frames of `out` from the mono input.
void render3D(Render3DState& state, const int16_t* mono, int16_t* out, int frames, const SoundRender3DInfo& listener,
              const SpeakerChannelInfo& layout);

}  // namespace com::corvelant::audio
