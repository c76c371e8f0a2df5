#include "soundmix/render3d.h"

#include <algorithm>
#include <cmath>

namespace com::corvelant::audio {

namespace {
constexpr float kPi = 3.14159265358979f;

float sideOf(float b) {
    if (b == 0.0f) return std::atan2(0.0f, 0.0f);
    return std::atan2(0.0f, b / std::fabs(b));
}

int16_t toSample(float value, bool clip) {
    float v = value + 0.5f;
    if (clip) v = std::clamp(v, -32768.0f, 32767.0f);
    return static_cast<int16_t>(v);
}
}  // namespace

Vector3 listenerRelative(const Vector3& source, const SoundRender3DInfo& listener) {
    float x = source.x - listener.position.x;
    float y = source.y - listener.position.y;
    float z = source.z - listener.position.z;
    const Vector3& F = listener.forward;
    const Vector3& U = listener.up;

    float b1 = 1.0f;
    float lxz = std::sqrt(F.x * F.x + F.z * F.z);
    if (lxz != 0.0f) {
        float theta = std::atan2(F.z / lxz, F.x / lxz) - std::atan2(1.0f, 0.0f);
        if (theta != 0.0f) {
            float s = std::sin(theta), c = std::cos(theta);
            float nz = z * c - x * s;
            float nx = x * c + z * s;
            z = nz;
            x = nx;
            b1 = c;
        }
    }
    float b2 = 1.0f;
    float phi1 = sideOf(b1);
    float lyz = std::sqrt(F.y * F.y + F.z * F.z);
    if (lyz != 0.0f) {
        float theta = std::atan2(F.y / lyz, F.z / lyz) - phi1;
        if (theta != 0.0f) {
            float s = std::sin(theta), c = std::cos(theta);
            float ny = y * c - z * s;
            float nz = z * c + y * s;
            y = ny;
            z = nz;
            b2 = c;
        }
    }
    float phi2 = sideOf(b2);
    float lxy = std::sqrt(U.x * U.x + U.y * U.y);
    if (lxy != 0.0f) {
        float theta = std::atan2(U.x / lxy, U.y / lxy) - phi2;
        if (theta != 0.0f) {
            float s = std::sin(theta), c = std::cos(theta);
            float ny = y * c - x * s;
            float nx = x * c + y * s;
            y = ny;
            x = nx;
        }
    }
    return {x, y, z};
}

float distanceAttenuation(float d, float k) {
    if (d == 0.0f) return 1.0f;
    const double x = static_cast<double>(k) * static_cast<double>(d);
    if (x <= 0.09) return 1.0f;
    if (x > 20.09) return 0.0f;
    const float a = std::sqrt(std::pow(10.0f, -0.1f * k * d)) / std::sqrt(std::pow(10.0f, -0.009f));
    return std::max(0.01f, a);
}

void speakerGains(const Vector3& v, float a, const SpeakerChannelInfo& layout, std::vector<float>& gains) {
    const int n = layout.channelCount();
    gains.assign(static_cast<size_t>(n), 0.0f);
    const float d = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    const auto& bits = layout.channels();
    const auto& directions = layout.positions();
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) {
        if (bits[i] == speaker::LOW_FREQUENCY) continue;
        float g = 1.0f;
        if (d != 0.0f) {
            const SpeakerPosition& s = directions[i];
            const float length = std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z);
            float dot = length == 0.0f ? 0.0f : (s.x * v.x + s.y * v.y + s.z * v.z) / (length * d);
            dot = std::clamp(dot, -1.0f, 1.0f);
            const float alpha = std::acos(dot);
            g = std::pow((kPi - alpha) / kPi, layout.directivityExponent());
        }
        gains[i] = g;
        sum += g;
    }
    // A source opposite every speaker would divide by zero: it is silent instead.
    const float h = sum * 0.5f;
    for (int i = 0; i < n; ++i) {
        if (bits[i] == speaker::LOW_FREQUENCY) continue;
        gains[i] = h > 0.0f ? gains[i] / h * a : 0.0f;
    }
}

void render3D(Render3DState& state, const int16_t* mono, int16_t* out, int frames, const SoundRender3DInfo& listener,
              const SpeakerChannelInfo& layout) {
    const int n = layout.channelCount();
    const Vector3 v = listenerRelative(state.position, listener);
    const float d = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    float a = distanceAttenuation(d, listener.distanceFactor);
    if (state.rolloff) state.rolloff(d, &a);

    thread_local std::vector<float> gains;
    speakerGains(v, a, layout, gains);
    if (state.gains.size() != static_cast<size_t>(n)) state.gains.assign(static_cast<size_t>(n), 0.0f);

    for (int i = 0; i < n; ++i) {
        const float previous = state.gains[i];
        const float target = gains[i];
        if (previous == target) {
            const bool clip = target > 1.0f;
            for (int j = 0; j < frames; ++j) out[j * n + i] = toSample(mono[j] * target, clip);
        } else {
            const bool clip = previous > 1.0f || target > 1.0f;
            const float step = (target - previous) / static_cast<float>(frames);
            float g = previous;
            for (int j = 0; j < frames; ++j) {
                out[j * n + i] = toSample(mono[j] * g, clip);
                g += step;
            }
        }
        state.gains[i] = target;
    }
}

}  // namespace com::corvelant::audio
